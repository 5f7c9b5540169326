// Where the App finds a window to update.
//
// The window module keeps the table (windows taken out for their own update
// are missing from it meanwhile); the App reaches it only through this seam,
// so the App's window update exists before the windows themselves do.
#pragma once

#include "base/result.hpp"
#include "glint/callback.hpp"
#include "glint/effect.hpp"

namespace glint {

class App;
class Window;

class WindowTable {
public:
    virtual ~WindowTable() = default;
    // Runs `step` on the window inside the App's current update; the error
    // "window not found" when the window is absent or taken out.
    virtual base::Result<void> update(App& app, WindowId window,
                                      Callback<void(Window&, App&)>& step) = 0;
};

}  // namespace glint

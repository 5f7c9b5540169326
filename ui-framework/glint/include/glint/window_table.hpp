// Where the App finds a window to update.
//
// The window module keeps the table (windows taken out for their own update
// are missing from it meanwhile); the App reaches it only through this seam,
// so the App's window update exists before the windows themselves do.
#pragma once

#include <vector>

#include "base/result.hpp"
#include "glint/callback.hpp"
#include "glint/effect.hpp"
#include "glint/window_handle.hpp"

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

    // The open windows in slot order; one out for its own update counts.
    virtual std::vector<AnyWindowHandle> handles() const { return {}; }
    // Frees every slot, destroying the windows, and forgets their handles.
    // No window-closed observer runs.
    virtual void remove_all(App& app) { (void)app; }
};

}  // namespace glint

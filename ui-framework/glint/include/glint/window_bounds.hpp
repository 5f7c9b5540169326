// The bounds a window opens with.
#pragma once

#include <variant>

#include "glint/geometry.hpp"

namespace glint {

class App;

struct WindowBounds {
    struct Windowed {
        Bounds bounds;
        friend bool operator==(const Windowed&, const Windowed&) = default;
    };
    struct Maximized {
        Bounds restore;
        friend bool operator==(const Maximized&, const Maximized&) = default;
    };
    struct Fullscreen {
        Bounds restore;
        friend bool operator==(const Fullscreen&, const Fullscreen&) = default;
    };
    std::variant<Windowed, Maximized, Fullscreen> value;

    // Windowed bounds of `size` centred on the primary display; at the
    // origin when there is none.
    static WindowBounds centered(Size size, App& app);

    friend bool operator==(const WindowBounds&, const WindowBounds&) = default;
};

}  // namespace glint

// The framework's default colour set, and the global that shares it.
#pragma once

#include <memory>

namespace glint {

struct Rgba {
    float r = 0;
    float g = 0;
    float b = 0;
    float a = 0;
    friend bool operator==(Rgba, Rgba) = default;
};

struct Colors {
    Rgba text;
    Rgba selected_text;
    Rgba background;
    Rgba disabled;
    Rgba selected;
    Rgba border;
    Rgba separator;
    Rgba container;

    // #252525, #FFFFFF, #FFFFFF, #B0B0B0, #2A63D9, #D9D9D9, #E6E6E6 and
    // #F4F5F5, all opaque.
    static Colors get_default() {
        return Colors{
            {0.145098f, 0.145098f, 0.145098f, 1.0f},
            {1.0f, 1.0f, 1.0f, 1.0f},
            {1.0f, 1.0f, 1.0f, 1.0f},
            {0.690196f, 0.690196f, 0.690196f, 1.0f},
            {0.164706f, 0.388235f, 0.850980f, 1.0f},
            {0.850980f, 0.850980f, 0.850980f, 1.0f},
            {0.901961f, 0.901961f, 0.901961f, 1.0f},
            {0.956863f, 0.960784f, 0.960784f, 1.0f},
        };
    }
};

struct GlobalColors {
    std::shared_ptr<Colors> colors = std::make_shared<Colors>(Colors::get_default());
};

}  // namespace glint

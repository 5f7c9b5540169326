// The least geometry the core needs: points, sizes and rectangles in
// logical pixels. The style and layout module grows these.
#pragma once

namespace glint {

struct Point {
    float x = 0;
    float y = 0;
    friend bool operator==(Point, Point) = default;
};

struct Size {
    float width = 0;
    float height = 0;
    friend bool operator==(Size, Size) = default;
};

struct Bounds {
    Point origin;
    Size size;
    friend bool operator==(Bounds, Bounds) = default;
};

}  // namespace glint

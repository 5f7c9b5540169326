// Grid coordinates. Line 0 is the top screen line, lines -1, -2, ... are
// history (-1 the newest), and columns count from 0 at the left.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>

namespace kestrel_terminal {

using Line = int32_t;
using Column = size_t;

// Points order by line, then column.
struct Point {
    Line line = 0;
    Column column = 0;

    friend auto operator<=>(const Point&, const Point&) = default;
};

}  // namespace kestrel_terminal

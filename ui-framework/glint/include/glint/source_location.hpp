// The file, line and column of a call, for messages that name where a task
// was spawned. clang 14 with the system's C++ library has no usable
// std::source_location, so the compiler's built-ins fill this one.
#pragma once

#include <cstdint>

namespace glint {

struct SourceLocation {
    const char* file = "";
    uint32_t line = 0;
    uint32_t column = 0;

    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            uint32_t line = __builtin_LINE(),
                                            uint32_t column = __builtin_COLUMN()) {
        return SourceLocation{file, line, column};
    }
};

}  // namespace glint

// Stopping the program on a broken invariant.
//
// A broken invariant of the framework must not unwind through caller code,
// so it is never an exception: the message is logged (target "glint::app",
// level error) and written to standard error, then the process aborts.
#pragma once

#include <string_view>

#include "glint/export.hpp"

namespace glint {

[[noreturn]] GLINT_EXPORT void fatal(std::string_view message);

}  // namespace glint

// A text backtrace of the calling thread, one frame a line (platform code).
#pragma once

#include <string>

namespace glint::util {

std::string capture_backtrace();

}  // namespace glint::util

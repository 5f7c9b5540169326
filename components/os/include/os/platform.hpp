// What this build of the programs runs on, in the words a hello's machine
// facts use.
#pragma once

#include <string_view>

namespace brisel_mux::os::platform {

// "windows", "macos", "linux", or "unknown" for any other system.
std::string_view os_name();

// "x86_64", "aarch64", "x86", or "unknown" for any other processor.
std::string_view arch_name();

}  // namespace brisel_mux::os::platform

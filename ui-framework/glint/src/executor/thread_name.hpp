// Names the calling thread for debuggers and `top` (platform code).
#pragma once

#include <string>

namespace glint::executor_os {

void name_this_thread(const std::string& name);

}  // namespace glint::executor_os

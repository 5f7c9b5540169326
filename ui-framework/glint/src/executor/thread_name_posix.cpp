#include <pthread.h>

#include "thread_name.hpp"

namespace glint::executor_os {

void name_this_thread(const std::string& name) {
    // The kernel keeps 15 bytes of a name.
    ::pthread_setname_np(::pthread_self(), name.substr(0, 15).c_str());
}

}  // namespace glint::executor_os

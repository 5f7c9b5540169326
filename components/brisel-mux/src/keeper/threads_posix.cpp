// POSIX: the kernel keeps at most 15 bytes of a thread's name.
#include <pthread.h>

#include <string>

#include "brisel_mux/keeper/threads.hpp"

namespace brisel_mux::keeper::detail {

void set_system_thread_name(std::string_view name) {
    const std::string cut(name.substr(0, 15));
    pthread_setname_np(pthread_self(), cut.c_str());
}

}  // namespace brisel_mux::keeper::detail

// The pidfd system calls, the one place this layer makes them. Through
// syscall(): this C library's declarations of them lack C linkage. Both are
// async-signal-safe, for a start made in a forked child.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

namespace brisel_mux::os::detail {

inline int pidfd_open(pid_t pid) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

inline int pidfd_send_signal(int pidfd, int sig) noexcept {
    return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace brisel_mux::os::detail

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include "os/event.hpp"

namespace brisel_mux::os {

base::Result<Event> Event::make() {
    auto fd = Fd::check(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK), "eventfd");
    if (!fd) return base::fail(fd.error());
    return Event(std::move(*fd));
}

void Event::set() {
    uint64_t one = 1;
    // The counter only fails to take a value when it is near overflow, and
    // then it is already set.
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::reset() {
    uint64_t value = 0;
    while (::read(fd_.get(), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::is_set() const {
    return wait(std::chrono::milliseconds(0));
}

bool Event::wait(std::optional<std::chrono::milliseconds> timeout) const {
    pollfd p{fd_.get(), POLLIN, 0};
    int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    for (;;) {
        int n = ::poll(&p, 1, ms);
        if (n >= 0) return n > 0;
        if (errno != EINTR) return false;
    }
}

Woken wait_readable_or_set(int fd, const Event& event,
                           std::optional<std::chrono::milliseconds> timeout) {
    pollfd fds[2] = {{fd, POLLIN, 0}, {event.fd(), POLLIN, 0}};
    const int ms = timeout ? static_cast<int>(timeout->count()) : -1;
    if (::poll(fds, 2, ms) <= 0) return Woken::Nothing;
    if (fds[1].revents != 0) return Woken::Set;
    return (fds[0].revents & POLLIN) != 0 ? Woken::Readable : Woken::Nothing;
}

}  // namespace brisel_mux::os

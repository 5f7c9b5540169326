#include <algorithm>
#include <fstream>

#include <fmt/format.h>

#include "base/log.hpp"
#include "handoff/take_handed.hpp"

namespace brisel_mux::keeper::handoff::take {

namespace kh = mux_proto::kh;
using base::log::Level;
using handoff::Received;

namespace {

constexpr std::string_view LOG_TARGET = "brisel_mux::keeper";

tl::unexpected<std::string> failure(std::string text) {
    return base::fail_with(std::move(text));
}

base::Result<os::Fd, std::string> take_named(const Received& got, uint64_t index,
                                             std::string_view what) {
    auto fd = got.take(index);
    if (!fd) return failure(fmt::format("{}: {}", what, fd.error().message()));
    if (!*fd) return failure(fmt::format("the keeper handing over sent no {}", what));
    return std::move(**fd);
}

bool has_ended(int pidfd) {
    return os::wait_readable(pidfd, std::chrono::milliseconds(0));
}

// The brain, watched through a pidfd of our own. It is opened by pid while
// the handed pidfd shows the process still running, so the pid cannot have
// been given to another process in between.
base::Result<std::optional<os::process::Process>, std::string> handed_brain(
    const Received& got, const kh::Manifest& manifest) {
    using Out = std::optional<os::process::Process>;
    auto fd = got.take(manifest.brain_process);
    if (!fd) return failure("the brain's process: " + fd.error().message());
    if (!*fd) return Out();
    const int pidfd = (*fd)->get();
    auto pid = os::process::pid_of_pidfd(pidfd);
    if (!pid) return failure("the brain's process descriptor names no process");
    if (*pid != -1 && *pid != static_cast<pid_t>(manifest.brain_pid)) {
        return failure(fmt::format("the brain's process descriptor names pid {}, not {}", *pid,
                                   manifest.brain_pid));
    }
    std::optional<os::process::Process> brain;
    if (*pid != -1) {
        if (auto opened = os::process::open(*pid)) brain.emplace(std::move(*opened));
    }
    if (!brain || has_ended(pidfd)) {
        BRISEL_LOG(Level::Info, LOG_TARGET,
                   "the brain the keeper before ran (pid {}) has ended; the next one starts here",
                   manifest.brain_pid);
        return Out();
    }
    return brain;
}

// The last three descriptors of the Manifest's frame, after every one its
// fields name.
base::Result<os::listen_fds::Listeners, std::string> handed_listeners(
    const Received& got, const kh::Manifest& manifest, const os::net::Endpoints& places) {
    uint64_t named = 0;
    for (uint64_t index : {manifest.mutex, manifest.listener, manifest.brain_process}) {
        if (kh::handle_present(index)) named = std::max(named, index);
    }
    const uint64_t count = got.fds.size();
    if (count < named + 3) {
        return failure(fmt::format(
            "the clients' listeners did not all come: {} descriptors with the Manifest, {} of "
            "them named",
            count, named));
    }
    std::array<os::Fd, 3> fds;
    for (uint64_t i = 0; i < 3; ++i) {
        auto fd = take_named(got, count - 2 + i, "listener of the clients");
        if (!fd) return failure(fd.error());
        fds[i] = std::move(*fd);
    }
    auto listeners = os::listen_fds::adopt_fds(std::move(fds), places);
    if (!listeners) return failure("the clients' listeners: " + listeners.error().message());
    return std::move(*listeners);
}

}  // namespace

base::Result<Handed, std::string> take_handed(const Received& got, const kh::Manifest& manifest,
                                              const os::net::Endpoints& places) {
    auto lock_fd = take_named(got, manifest.mutex, "instance lock");
    if (!lock_fd) return failure(lock_fd.error());
    auto lock = os::InstanceLock::adopt(std::move(*lock_fd), places.lock);
    if (!lock) return failure("the keeper's mutex: " + lock.error().message());
    auto brain = handed_brain(got, manifest);
    if (!brain) return failure(brain.error());
    auto listeners = handed_listeners(got, manifest, places);
    if (!listeners) return failure(listeners.error());
    auto listener = got.take(manifest.listener);
    if (!listener) return failure("the keeper's listener: " + listener.error().message());
    return Handed{std::move(*lock), std::move(*brain), std::move(*listeners),
                  *listener ? std::move(**listener) : os::Fd()};
}

}  // namespace brisel_mux::keeper::handoff::take

#include <fcntl.h>

#include <string>

#include "brisel_mux/keeper/candidate_launch.hpp"

namespace brisel_mux::keeper::candidate {

namespace {

// Above the standard streams and the listeners' numbers.
constexpr int EXEC_FD_FLOOR = 10;

}  // namespace

base::Result<ExecFile> exec_file(const os::exec_fd::Program& program) {
    // The child runs the file through its own copy of this descriptor, so
    // the file that runs is the one that was hashed, whatever is on disk by
    // then. The copy is close-on-exec: the brain does not keep it.
    auto fd = os::Fd::check(::fcntl(program.fd(), F_DUPFD_CLOEXEC, EXEC_FD_FLOOR),
                            "cannot copy the descriptor of " + program.path().string());
    if (!fd) return base::fail(fd.error());
    std::filesystem::path path = "/proc/self/fd/" + std::to_string(fd->get());
    return ExecFile{std::move(*fd), std::move(path)};
}

}  // namespace brisel_mux::keeper::candidate

#include <string>

#include "brisel_mux/keeper/upgrade/candidate_launch.hpp"

namespace brisel_mux::keeper::candidate {

RunFrom run_from(const os::exec_fd::Program& program) {
    return RunFrom{os::Inherited{program.fd(), PROGRAM_FD},
                   "/proc/self/fd/" + std::to_string(PROGRAM_FD)};
}

}  // namespace brisel_mux::keeper::candidate

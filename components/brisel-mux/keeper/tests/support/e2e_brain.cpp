// The brain role of this test program. A keeper under test starts the test
// program as its brain with BRISEL_E2E_ROLE=brain; then, before any test
// runs, the program greets its keeper the way a brain does, records the
// answer and its own environment, and stays until the keeper is gone.
#include <cstdlib>
#include <fstream>

#include "mux_proto/frame.hpp"
#include "os/pipe.hpp"
#include "support/e2e_support.hpp"

namespace brisel_mux::keeper::e2e {
namespace {

namespace kp = mux_proto::kp;

std::string env_or_empty(const char* name) {
    const char* v = std::getenv(name);
    return v == nullptr ? std::string("<unset>") : std::string(v);
}

int play_brain() {
    const std::string state_dir = env_or_empty("BRISEL_MUX_STATE_DIR");
    std::ofstream out(std::filesystem::path(state_dir) / BRAIN_OUT);
    out << "instance=" << env_or_empty("BRISEL_MUX_INSTANCE") << "\n"
        << "pipe=" << env_or_empty("BRISEL_MUX_KEEPER_PIPE") << "\n"
        << "candidate=" << env_or_empty("BRISEL_MUX_CANDIDATE") << "\n"
        << "claudecode=" << env_or_empty("CLAUDECODE") << "\n";
    auto token = read_token(state_dir);
    if (!token) {
        out << "answer=no token: " << token.error().message() << "\n";
        return 1;
    }
    auto answer = greet_and_hold(env_or_empty("BRISEL_MUX_KEEPER_PIPE"), hello_with(*token),
                                 [&](const kp::Record& record, os::pipe::PipeConn& conn) {
                                     out << "answer=" << describe(record) << "\n";
                                     out.flush();
                                     // Stay attached until the keeper goes.
                                     uint8_t buf[256];
                                     while (conn.read(buf).value_or(0) > 0) {
                                     }
                                 });
    if (!answer) out << "answer=" << answer.error() << "\n";
    return 0;
}

[[maybe_unused]] const int ROLE = [] {
    const char* role = std::getenv(std::string(ROLE_VAR).c_str());
    if (role != nullptr && std::string_view(role) == "brain") std::_Exit(play_brain());
    return 0;
}();

}  // namespace
}  // namespace brisel_mux::keeper::e2e

// The compat endpoint of a brain under a real keeper: a hook client on the
// instance's compat.sock is answered by the brain.
#include <gtest/gtest.h>

#include "e2e/launched.hpp"

namespace brisel_mux::serve::e2e {
namespace {

using namespace std::chrono_literals;

TEST(CompatEndpointE2e, TheBrainAnswersOnTheKeepersCompatSocket) {
    Launched launched("test-compat-e2e");
    const auto ran = launched.launch();
    ASSERT_EQ(ran.code, 0) << ran.out << ran.err;
    ASSERT_GT(launched.keeper(), 0) << ran.out;

    auto conn = os::pipe::PipeConn::connect(launched.places().compat, test_support::PATIENCE);
    ASSERT_TRUE(conn) << conn.error().message();
    const std::string lines =
        "{\"method\":\"SessionStart\",\"id\":1}\n"
        "{\"method\":\"peer.subscribe\",\"id\":2,\"params\":{\"session\":\"s1\"}}\n"
        "{\"method\":\"peer.mail\",\"id\":3,\"params\":{\"to\":\"s1\"}}\n";
    ASSERT_TRUE(conn->write_all(base::as_bytes(lines)));
    EXPECT_EQ(read_lines(*conn, 4),
              "{\"id\":1,\"error\":{\"code\":\"unknown_verb\",\"message\":\"no method "
              "\\\"SessionStart\\\" here\"}}\n"
              "{\"id\":2,\"result\":{}}\n"
              "{\"method\":\"peer.signal\",\"params\":{\"to\":\"s1\"}}\n"
              "{\"id\":3,\"result\":{\"told\":1}}\n");
}

}  // namespace
}  // namespace brisel_mux::serve::e2e

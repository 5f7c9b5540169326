// Closing a tab against a real keeper: its program ends, and the tab and its
// Space are gone for the next request.
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "brisel_mux/client/client.hpp"
#include "e2e/launched.hpp"
#include "test_support/eventually.hpp"
#include "test_support/process.hpp"

namespace brisel_mux::serve::e2e {
namespace {

using base::json::Json;
using namespace std::chrono_literals;

TEST(TabCloseE2e, TheProgramEndsAndTheTabAndItsSpaceGo) {
    Launched kept(fmt::format("test-tabclose-{}", ::getpid()));
    const auto launched = kept.launch();
    ASSERT_GT(kept.keeper(), 0) << launched.err;
    auto dialled = client::Client::dial(kept.places().brain, client::Options{.client_id = "e2e"});
    ASSERT_TRUE(dialled) << dialled.error().message();
    auto& c = **dialled;

    const auto pid_file = kept.home() / "pid";
    const std::string script = fmt::format("echo $$ > '{}'; exec sleep 100", pid_file.string());
    auto created = c.call("space.create", Json{{"argv", {"sh", "-c", script}}}, 30s);
    ASSERT_TRUE(created) << created.error().message();
    auto answer = std::move(*created).into_result();
    ASSERT_TRUE(answer) << answer.error().text();
    const std::string tab = (*answer)["tab"]["tab_id"];
    const std::string pane = (*answer)["root_pane"]["pane_id"];

    pid_t program = 0;
    ASSERT_TRUE(test_support::eventually([&] {
        std::ifstream in(pid_file);
        return static_cast<bool>(in >> program) && program > 0;
    }));
    test_support::EndsByPid ends_program(program);

    auto closed = c.call("tab.close", Json{{"tab_id", tab}, {"grace_ms", 0}}, 30s);
    ASSERT_TRUE(closed) << closed.error().message();
    auto result = std::move(*closed).into_result();
    ASSERT_TRUE(result) << result.error().text();
    EXPECT_EQ(*result, (Json{{"closed", {pane}}}));
    EXPECT_TRUE(test_support::wait_gone(program));

    auto again = c.call("tab.close", Json{{"tab", tab}}, 30s);
    ASSERT_TRUE(again && again->error);
    EXPECT_EQ(again->error->code, "not_found");
    EXPECT_EQ(again->error->message, fmt::format("no tab \"{}\" here", tab));
    auto layout = c.call("pane.layout", Json{{"pane", pane}}, 30s);
    ASSERT_TRUE(layout && layout->error);
    EXPECT_EQ(layout->error->message, fmt::format("no pane \"{}\" here", pane));
}

}  // namespace
}  // namespace brisel_mux::serve::e2e

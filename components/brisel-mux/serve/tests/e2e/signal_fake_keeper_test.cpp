// What the keeper receives for `pane.signal`, seen from a scripted keeper:
// a client on brain.sock makes a pane and signals it.
#include <algorithm>
#include <future>

#include <gtest/gtest.h>

#include "brisel_mux/client/client.hpp"
#include "support/fake_keeper.hpp"

namespace brisel_mux::serve {
namespace {

using base::json::Json;
using namespace std::chrono_literals;
namespace kp = mux_proto::kp;

TEST(SignalToTheKeeper, CarriesTheCodecsNumbersForSignalAndTarget) {
    testing::FakeKeeper keeper;
    ASSERT_TRUE(keeper.start_brain());
    ASSERT_TRUE(keeper.wait_attached()) << keeper.text();
    auto dialled =
        client::Client::dial(keeper.places().brain, {.client_id = "signals", .greeting_wait = 30s});
    ASSERT_TRUE(dialled) << dialled.error().message();
    auto& c = **dialled;

    // The pane starts once the keeper says which processes it runs.
    auto created = std::async(std::launch::async, [&] {
        return c.request("space.create", Json{{"argv", {"cat"}}}, 30s);
    });
    const auto spawn = keeper.wait_for<kp::Spawn>();
    ASSERT_TRUE(spawn) << keeper.text();
    ASSERT_TRUE(keeper.wait_for<kp::Query>()) << keeper.text();
    ASSERT_TRUE(keeper.send(kp::QueryResult{spawn->pane, kp::Question::Pids, {4242}}));
    auto answer = created.get();
    ASSERT_TRUE(answer) << answer.error().message();
    const std::string pane = (*answer)["root_pane"]["pane_id"].get<std::string>();

    struct Case {
        std::string signal, target;
        uint8_t sig, to;  // the numbers on the wire
    };
    const std::vector<Case> cases = {
        {"INT", "", 1, 1},
        {"sigterm", "group", 2, 2},
        {"SIGKILL", "tree", 3, 3},
        {"hup", "leader", 4, 1},
    };
    for (const auto& c_ : cases) {
        Json params{{"pane", pane}, {"signal", c_.signal}};
        if (!c_.target.empty()) params["target"] = c_.target;
        auto gone = c.request("pane.signal", params);
        ASSERT_TRUE(gone) << c_.signal << ": " << gone.error().message();
        EXPECT_EQ(*gone, (Json{{"gone", false}})) << c_.signal;
    }
    ASSERT_TRUE(keeper.wait_until([&](const testing::Records& records) {
        return static_cast<size_t>(std::count_if(records.begin(), records.end(), [](const auto& r) {
                   return r.template get<kp::Signal>() != nullptr;
               })) == cases.size();
    })) << keeper.text();
    const auto signals = keeper.all<kp::Signal>();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(signals[i].pane, spawn->pane) << cases[i].signal;
        const base::Bytes payload = kp::Record(signals[i]).payload();
        ASSERT_GE(payload.size(), 2u);
        EXPECT_EQ(payload[payload.size() - 2], cases[i].sig) << cases[i].signal;
        EXPECT_EQ(payload.back(), cases[i].to) << cases[i].signal;
    }
    EXPECT_TRUE(keeper.faults().empty()) << keeper.faults().front();
}

}  // namespace
}  // namespace brisel_mux::serve

// What the brain does with each kind of record its keeper sends once the
// link is up: which end it, which it logs, which it passes over.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "mux_proto/frame.hpp"
#include "support/brain_e2e.hpp"

namespace brisel_mux::serve::testing {
namespace {

using namespace std::chrono_literals;

// A frame of any kind and payload, as a keeper of another build might send.
struct RawFrame {
    uint8_t kind;
    base::Bytes payload;
};

TEST(BrainKeeperRecords, RecordsThatEndTheBrain) {
    struct Case {
        const char* name;
        std::variant<kp::Record, RawFrame> record;
        std::string text;
    };
    kp::Welcome late;
    late.kp = 5;
    const Case cases[] = {
        {"a late Welcome", kp::Record(late),
         "the keeper sent kind 0x41, which only a brain sends or only comes first"},
        {"a Hello", kp::Record(kp::Hello{}),
         "the keeper sent kind 0x01, which only a brain sends or only comes first"},
        {"a Fetch", kp::Record(kp::Fetch{1, 0}),
         "the keeper sent kind 0x0a, which only a brain sends or only comes first"},
        {"Refused", kp::Record(kp::Refused{"enough"}), "the keeper refused: enough"},
        {"an unknown kind", RawFrame{0x30, {}}, "an unreadable keeper record: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        if (const auto* r = std::get_if<kp::Record>(&c.record)) {
            ASSERT_TRUE(keeper.send(*r));
        } else {
            const auto& raw = std::get<RawFrame>(c.record);
            ASSERT_TRUE(keeper.send_frame(mux_proto::encode_frame(0, raw.kind, raw.payload)));
        }
        EXPECT_EQ(keeper.wait_exit(), 1) << keeper.text();
        EXPECT_NE(keeper.text().find(c.text), std::string::npos) << keeper.text();
        EXPECT_NE(keeper.text().find("; the brain exits"), std::string::npos) << keeper.text();
    }
}

TEST(BrainKeeperRecords, RecordsTheBrainServesOnAfter) {
    struct Case {
        const char* name;
        std::variant<kp::Record, RawFrame> record;
        std::string logged;  // empty: nothing to look for
    };
    const Case cases[] = {
        {"a Committed not asked for", kp::Record(kp::Committed{}),
         "a Committed this brain did not ask for"},
        {"a Pong", kp::Record(kp::Pong{1}), ""},
        {"a kind to skip", RawFrame{0x90, {1, 2, 3}}, ""},
        {"output of a pane it does not know", kp::Record(kp::Output{77, 0, 0, 0, bytes_of("x")}),
         ""},
        {"a checkpoint of a pane it does not know", kp::Record(kp::Checkpoint{77, 0, {}, 0}), ""},
        {"an InputAck of a pane it does not know", kp::Record(kp::InputAck{77, 1, 1, 1}), ""},
        {"a QueryResult nobody waits for",
         kp::Record(kp::QueryResult{1, kp::Question::Pids, {1, 2}}), ""},
        {"a HandoffState of another phase", kp::Record(kp::HandoffState{1, "", 0}), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeeper keeper(blank_panes(1));
        start_and_adopt(keeper, 1);
        if (const auto* r = std::get_if<kp::Record>(&c.record)) {
            ASSERT_TRUE(keeper.send(*r));
        } else {
            const auto& raw = std::get<RawFrame>(c.record);
            ASSERT_TRUE(keeper.send_frame(mux_proto::encode_frame(0, raw.kind, raw.payload)));
        }
        // The next output is still dealt with.
        ASSERT_TRUE(keeper.output(1, "ok"));
        EXPECT_TRUE(processed(keeper, 1, 2)) << keeper.text();
        if (!c.logged.empty()) EXPECT_TRUE(keeper.wait_text(c.logged)) << keeper.text();
        EXPECT_FALSE(keeper.wait_exit(0ms));
    }
}

}  // namespace
}  // namespace brisel_mux::serve::testing

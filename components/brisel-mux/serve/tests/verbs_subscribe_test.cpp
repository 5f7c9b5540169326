#include <gtest/gtest.h>

#include "brisel_mux/serve/session/view.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::verbs::testing {
namespace {

struct SubscribeTest : VerbTest {
    SubscribeTest() {
        add_spaces({"one", "two"});
        // Three more revisions, one op each.
        for (auto label : {"a", "b", "c"})
            ok("space.rename", Json{{"space", "s1"}, {"label", label}});
        conn->clear();
    }
    uint64_t rev() {
        auto ref = brain->plane();
        return ref.plane.session().rev;
    }
    size_t subscribers() {
        auto ref = brain->plane();
        return ref.plane.subscribers().size();
    }
};

TEST_F(SubscribeTest, AnswersASnapshotUnlessTheChangesSinceAreStillHeld) {
    const uint64_t now = rev();
    ASSERT_GE(now, 4u);
    struct Case {
        std::string name;
        Json params;
        bool catch_up;
        size_t events;
    };
    const std::vector<Case> cases = {
        {"no since", Json::object(), false, 0},
        {"the current revision", Json{{"since", now}}, true, 0},
        {"two behind", Json{{"since", now - 2}}, true, 2},
        {"ahead", Json{{"since", now + 1}}, false, 0},
        {"a string", Json{{"since", std::to_string(now)}}, false, 0},
        {"negative", Json{{"since", -1}}, false, 0},
        {"a fraction", Json{{"since", double(now)}}, false, 0},
    };
    for (const auto& c : cases) {
        conn->clear();
        auto result = ok("session.subscribe", c.params);
        ASSERT_TRUE(result.is_object()) << c.name;
        auto ref = brain->plane();
        EXPECT_EQ(result["instance_uuid"], ref.plane.session().ids.instance_uuid) << c.name;
        EXPECT_EQ(result["rev"], now) << c.name;
        EXPECT_EQ(result.contains("since"), c.catch_up) << c.name;
        EXPECT_EQ(result.contains("snapshot"), !c.catch_up) << c.name;
        if (!c.catch_up) {
            EXPECT_EQ(result["snapshot"],
                      ref.plane.session().snapshot(ref.plane.version(), clock.now()))
                << c.name;
        }
        // The answer comes first, then the missed changes in order.
        auto given = conn->given();
        ASSERT_EQ(given.size(), 1 + c.events) << c.name;
        EXPECT_TRUE(given[0].response) << c.name;
        for (size_t i = 0; i < c.events; ++i) {
            EXPECT_EQ(given[1 + i].kind, "session.delta");
            EXPECT_EQ(given[1 + i].data["rev"], now - c.events + 1 + i);
            EXPECT_FALSE(given[1 + i].data["ops"].empty());
        }
    }
}

TEST_F(SubscribeTest, ASinceOlderThanTheHeldChangesGetsASnapshot) {
    const uint64_t old = rev();
    {
        auto ref = brain->plane();
        auto& s = ref.plane.session();
        for (uint64_t i = 0; i <= session::DELTA_RING_OPS; ++i) {
            s.spaces[0].label = "label " + std::to_string(i);
            ASSERT_TRUE(ref.plane.commit());
        }
    }
    auto result = ok("session.subscribe", Json{{"since", old}});
    EXPECT_TRUE(result.contains("snapshot"));
    EXPECT_EQ(conn->events().size(), 0u);
}

TEST_F(SubscribeTest, SubscribingTwiceListsTheConnectionOnceAndEachChangeArrivesOnce) {
    auto other = std::make_shared<RecordingConn>(2);
    ok("session.subscribe");
    ok("session.subscribe", Json{{"since", rev()}});
    call("session.subscribe", Json::object(), other);
    EXPECT_EQ(subscribers(), 2u);
    conn->clear();

    // A change another connection makes reaches this one once, after its
    // own answers.
    call("space.rename", Json{{"space", "s2"}, {"label", "renamed"}}, other);
    auto events = conn->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["rev"], rev());
    EXPECT_EQ(events[0]["ops"][0]["op"], "workspace_changed");
}

}  // namespace
}  // namespace brisel_mux::serve::verbs::testing

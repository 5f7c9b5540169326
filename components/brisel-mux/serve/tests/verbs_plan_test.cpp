// Planning a new pane: its number, program, folder and record.
#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "brisel_mux/serve/verbs/plan.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::verbs {
namespace {

using session::PaneKind;

SpawnParams spec_of(const char* json) {
    auto p = SpawnParams::read(base::json::Json::parse(json));
    EXPECT_TRUE(p) << json;
    return *p;
}

struct PlanTest : ::testing::Test {
    session::Session session{session::IdBook::in_memory("uuid")};
    base::MonoTime now{};
};

TEST_F(PlanTest, KindProgramAndFolder) {
    const struct {
        const char* spec;
        std::optional<std::vector<std::string>> shell;  // the session's default
        PaneKind kind;
        std::vector<std::string> argv;
        bool keep_argv;
    } cases[] = {
        {R"({"agent": "claude", "argv": ["claude"]})",
         std::nullopt,
         PaneKind::Agent,
         {"claude"},
         false},
        {R"({"argv": ["vim"], "keep_argv": true})", std::nullopt, PaneKind::Argv, {"vim"}, true},
        {R"({})", std::nullopt, PaneKind::Shell, {"/bin/brain-shell"}, false},
        {R"({})", std::vector<std::string>{"fish", "-l"}, PaneKind::Shell, {"fish", "-l"}, false},
        {R"({"kind": "shell", "keep_argv": true})",
         std::nullopt,
         PaneKind::Shell,
         {"/bin/brain-shell"},
         false},
    };
    for (const auto& c : cases) {
        session.shell = c.shell;
        auto plan = plan_pane(session, spec_of(c.spec), std::nullopt, "/bin/brain-shell", now);
        ASSERT_TRUE(plan) << c.spec;
        EXPECT_EQ(plan->rec.kind, c.kind) << c.spec;
        EXPECT_EQ(plan->spawn.argv, c.argv) << c.spec;
        EXPECT_EQ(plan->rec.argv, c.argv) << c.spec;
        EXPECT_EQ(plan->rec.keep_argv, c.keep_argv) << c.spec;
        EXPECT_EQ(plan->spawn.pane_id, "p" + std::to_string(plan->spawn.number));
        EXPECT_EQ(plan->rec.keeper, plan->spawn.number);
    }

    auto folder = plan_pane(session, spec_of(R"({"cwd": "/w"})"), "/fallback", "sh", now);
    EXPECT_EQ(folder->spawn.cwd, "/w");
    auto fallback = plan_pane(session, spec_of("{}"), "/fallback", "sh", now);
    EXPECT_EQ(fallback->spawn.cwd, "/fallback");
    EXPECT_EQ(fallback->rec.cwd, "/fallback");
    auto none = plan_pane(session, spec_of("{}"), std::nullopt, "sh", now);
    EXPECT_EQ(none->spawn.cwd, "");
    EXPECT_FALSE(none->rec.cwd);
}

TEST_F(PlanTest, TheReservationIsWrittenAtItsMarkAndAFailedWriteLeavesTheBook) {
    test_support::TempDir dir;
    auto& ids = session.ids;
    ids.path = dir.path() / "ids.json";
    ids.next[size_t(session::IdKind::Spawn)] = 64;
    ids.reserved[size_t(session::IdKind::Spawn)] = 64;

    auto first = plan_pane(session, spec_of("{}"), std::nullopt, "sh", now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->spawn.pane_id, "p64");
    EXPECT_EQ(ids.reserved_of(session::IdKind::Spawn), 128u);
    EXPECT_TRUE(std::filesystem::exists(*ids.path));
    std::filesystem::remove(*ids.path);
    auto second = plan_pane(session, spec_of("{}"), std::nullopt, "sh", now);
    EXPECT_EQ(second->spawn.pane_id, "p65");
    EXPECT_FALSE(std::filesystem::exists(*ids.path));  // below the mark: not written

    ids.next[size_t(session::IdKind::Spawn)] = 128;
    ids.path = dir.path() / "no-such-folder" / "ids.json";
    auto failed = plan_pane(session, spec_of("{}"), std::nullopt, "sh", now);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().code, RefusalCode::Failed);
    EXPECT_EQ(ids.next_of(session::IdKind::Spawn), 128u);
    EXPECT_EQ(ids.reserved_of(session::IdKind::Spawn), 128u);
}

}  // namespace
}  // namespace brisel_mux::serve::verbs

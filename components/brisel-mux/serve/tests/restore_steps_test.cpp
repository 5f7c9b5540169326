#include "brisel_mux/serve/restore_steps.hpp"

#include <gtest/gtest.h>

#include "brisel_vt/vt_term.hpp"
#include "verbs_fixture.hpp"

namespace brisel_mux::serve::restore {
namespace {

using brisel_vt::term::VtTerm;
using verbs::testing::RecordingConn;

// The state store as the steps see it, keeping what it is handed. Journals
// are the store's own type; the fake tells them apart by address only.
struct FakeStore final : StateJobs {
    void pane_exit(PaneExitJob job) override { exits.push_back(std::move(job)); }
    void held_screen(HeldScreenJob job) override { held.push_back(std::move(job)); }
    uint64_t journal_total(const std::shared_ptr<persist::Journal>&) override { return total; }
    base::Result<Json> tombstone(std::string_view pane_id) override {
        const auto it = tombstones.find(std::string(pane_id));
        if (it == tombstones.end()) return base::fail(base::Error::other("no tombstone"));
        return it->second;
    }
    std::vector<PaneExitJob> exits;
    std::vector<HeldScreenJob> held;
    uint64_t total = 0;
    std::map<std::string, Json> tombstones;
};

// A journal handle the fake store can recognise; never looked into.
std::shared_ptr<persist::Journal> journal_handle() {
    auto owner = std::make_shared<int>(0);
    return std::shared_ptr<persist::Journal>(owner,
                                             reinterpret_cast<persist::Journal*>(owner.get()));
}

constexpr uint64_t NOW = 1'700'000'000'123;

struct RestoreStepsTest : ::testing::Test {
    RestoreStepsTest() : term(1000, 10, 3) {
        clock.set_wall(base::WallTime(std::chrono::milliseconds(NOW)));
        term.feed("one\r\ntwo\r\nthree\r\nfour");
    }
    base::ManualClock clock;
    std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
    VtTerm term;
};

TEST_F(RestoreStepsTest, ATombstoneHoldsTheLastScreenAndTheJournalRows) {
    store->total = 41;
    auto journal = journal_handle();
    auto step = tombstone_step(PaneFacts{"p7", "build", std::nullopt}, store, journal, -1, clock);
    step.run(term);
    ASSERT_EQ(store->exits.size(), 1u);
    const auto& job = store->exits[0];
    EXPECT_EQ(job.pane_id, "p7");
    EXPECT_EQ(job.journal, journal);
    EXPECT_EQ(job.journal_total, 41u);
    EXPECT_EQ(job.rows, term.journal_rows());
    std::vector<std::string> keys;
    for (const auto& [key, value] : job.record.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"screen", "screen_vt", "offset", "cols", "rows",
                                              "pane_id", "label", "cwd", "exit_code", "reason",
                                              "at_ms", "journal"}));
    EXPECT_EQ(job.record["screen"], term.text().visible());
    EXPECT_TRUE(job.record["screen_vt"].is_string());
    EXPECT_EQ(job.record["offset"], term.fed());
    EXPECT_EQ(job.record["cols"], 10);
    EXPECT_EQ(job.record["rows"], 3);
    EXPECT_EQ(job.record["label"], "build");
    EXPECT_EQ(job.record["cwd"], nullptr);
    EXPECT_EQ(job.record["exit_code"], -1);
    EXPECT_EQ(job.record["reason"], "exited");
    EXPECT_EQ(job.record["at_ms"], NOW);
    EXPECT_EQ(job.record["journal"], "history.log");
}

TEST_F(RestoreStepsTest, WithoutATerminalOrJournalTheTombstoneHasNoRows) {
    struct Case {
        bool term;
        bool journal;
    };
    for (const auto& c : std::vector<Case>{{false, true}, {true, false}, {false, false}}) {
        store->exits.clear();
        auto step = tombstone_step(PaneFacts{"p1", std::nullopt, "/w"}, store,
                                   c.journal ? journal_handle() : nullptr, 3, clock);
        if (c.term) {
            step.run(term);
        } else {
            // An actor that ends first drops the step: it runs with no terminal.
            auto dropped = std::move(step);
        }
        ASSERT_EQ(store->exits.size(), 1u) << c.term << c.journal;
        const auto& job = store->exits[0];
        EXPECT_TRUE(job.rows.empty());
        EXPECT_EQ(job.journal, nullptr);
        EXPECT_EQ(job.record["cwd"], "/w");
        if (!c.term) {
            for (const char* key : {"screen", "screen_vt", "offset", "cols", "rows"}) {
                EXPECT_TRUE(job.record[key].is_null()) << key;
            }
        }
    }
}

TEST_F(RestoreStepsTest, AHeldScreenKeepsTheRowsAndTheJournalTotal) {
    store->total = 9;
    held_screen_step("p2", journal_handle(), store, clock).run(term);
    ASSERT_EQ(store->held.size(), 1u);
    const auto& record = store->held[0].record;
    EXPECT_EQ(record["pane_id"], "p2");
    EXPECT_EQ(record["at_ms"], NOW);
    EXPECT_EQ(record["journal_total"], 9);
    Json rows = Json::array();
    for (const auto& row : term.journal_rows()) rows.push_back(row);
    EXPECT_EQ(record["held"], rows);
    EXPECT_EQ(record["screen"], term.text().visible());

    // Without a terminal nothing is held.
    { auto dropped = held_screen_step("p2", nullptr, store, clock); }
    EXPECT_EQ(store->held.size(), 1u);
}

TEST_F(RestoreStepsTest, TheTombstoneAnswerDropsTheVtScreenUnlessAsked) {
    store->tombstones["p1"] = Json{{"screen", "a"}, {"screen_vt", "\x1b[Ha"}, {"pane_id", "p1"}};
    struct Case {
        StateJobs* store;
        std::string pane;
        bool vt;
        Json tombstone;
    };
    const std::vector<Case> cases = {
        {store.get(), "p1", false, Json{{"screen", "a"}, {"pane_id", "p1"}}},
        {store.get(), "p1", true, store->tombstones["p1"]},
        {store.get(), "p9", false, nullptr},
        {nullptr, "p1", true, nullptr},
    };
    for (const auto& c : cases) {
        RecordingConn conn(1);
        tombstone_reply(c.store, c.pane, c.vt, conn, 5);
        const auto given = conn.given();
        ASSERT_EQ(given.size(), 1u);
        ASSERT_TRUE(given[0].response && given[0].response->result);
        EXPECT_EQ(*given[0].response->result, (Json{{"tombstone", c.tombstone}})) << c.pane;
    }
}

TEST(ResumeReportTest, AnswersOnceAfterTheLastPane) {
    auto conn = std::make_shared<RecordingConn>(1);
    ResumeReport report(3, conn, 8);
    report.report(
        "p1", Json{{"by", "restart"}, {"argv", {"claude"}}, {"instead_of", "/gone"}, {"extra", 1}});
    report.report("p2", control::Failure{"failed", "pane p2 runs x"});
    EXPECT_TRUE(conn->given().empty());
    report.report(
        "p3",
        Json{{"by", "typed"}, {"cwd", "/w"}, {"moved_from", nullptr}, {"folder_unsure", true}});
    report.report("p4", Json::object());  // past the last: let go

    const auto given = conn->given();
    ASSERT_EQ(given.size(), 1u);
    ASSERT_TRUE(given[0].response && given[0].response->result);
    EXPECT_EQ(given[0].response->id, 8u);
    const Json expected = {
        {"resumed",
         {Json{{"pane_id", "p1"}, {"argv", {"claude"}}, {"by", "restart"}, {"instead_of", "/gone"}},
          Json{{"pane_id", "p3"},
               {"argv", nullptr},
               {"by", "typed"},
               {"cwd", "/w"},
               {"moved_from", nullptr},
               {"folder_unsure", true}}}},
        {"failed", {Json{{"pane_id", "p2"}, {"code", "failed"}, {"message", "pane p2 runs x"}}}},
    };
    EXPECT_EQ(*given[0].response->result, expected);
}

}  // namespace
}  // namespace brisel_mux::serve::restore

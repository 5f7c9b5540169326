#include <gtest/gtest.h>

#include "brisel_mux/serve/filters.hpp"
#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::filters {
namespace {

TEST(FiltersTest, HeaderValuesThatAreNotPlainTextAreHidden) {
    const TextPairs headers = {
        {"host", "localhost:80"}, {"x-tab", "a\tb"},  {"x-high", std::string("caf\xc8", 4)},
        {"x-nl", "a\nb"},         {"x-del", "a\x7f"}, {"empty", ""}};
    const TextPairs want = {{"host", "localhost:80"}, {"x-tab", "a\tb"},
                            {"x-high", "(not text)"}, {"x-nl", "(not text)"},
                            {"x-del", "(not text)"},  {"empty", ""}};
    EXPECT_EQ(header_texts(headers), want);
}

TEST(FiltersTest, DecimalListsReadEveryPieceOrEndWithAnError) {
    struct Case {
        std::string text;
        std::vector<uint64_t> numbers;  // empty: an error
    };
    const std::vector<Case> cases = {
        {"1.22.3", {1, 22, 3}},
        {"+4.05", {4, 5}},
        {"18446744073709551615", {UINT64_MAX}},
        {"1..2", {}},
        {"1.2.", {}},
        {"", {}},
        {"1.x", {}},
        {"1.-2", {}},
        {"1.+", {}},
        {"18446744073709551616", {}},
        {" 1", {}},
    };
    for (const auto& c : cases) {
        auto read = decimal_list(c.text);
        if (c.numbers.empty()) {
            EXPECT_FALSE(read) << c.text;
        } else {
            ASSERT_TRUE(read) << c.text << ": " << read.error();
            EXPECT_EQ(*read, c.numbers) << c.text;
        }
    }
    EXPECT_EQ(decimal_list("1.x").error(), R"("x" is not a number)");
}

TEST(FiltersTest, LettersOfANameAreCopiesOfItsRecords) {
    const std::vector<std::pair<std::string, int>> records = {{"a", 1}, {"b", 2}, {"a", 3}};
    EXPECT_EQ(letters_of(records, "a"), (std::vector<int>{1, 3}));
    EXPECT_TRUE(letters_of(records, "A").empty());
}

TEST(FiltersTest, PeerPaneAddressesNeedRecordsOrAList) {
    const std::vector<FarPane> panes = {{"p1", false}, {"p2", true}, {"p3", false}};
    auto out = peer_pane_addresses(
        "far", panes, [](const std::string& address) { return address == "pane:far/p3"; });
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].first, "pane:far/p2");
    EXPECT_EQ(out[1].first, "pane:far/p3");
    EXPECT_EQ(out[1].second.id, "p3");
}

TEST(FiltersTest, PanesLeaveTheirHoldAfterOneWholeSecond) {
    base::ManualClock clock;
    const auto now = clock.now() + std::chrono::seconds(10);
    using std::chrono::milliseconds;
    const std::map<std::string, base::MonoTime> held = {
        {"p2", now - milliseconds(999)},
        {"p3", now - milliseconds(1000)},
        {"p4", now},
        {"p5", now + milliseconds(5)},
    };
    EXPECT_EQ(panes_out_of_hold({"p1", "p2", "p3", "p4", "p5"}, held, now),
              (std::vector<std::string>{"p1", "p3"}));
}

TEST(FiltersTest, PanesWaitingToResumeComeInTheListsOrder) {
    session::Session s(session::IdBook::in_memory("uuid"));
    auto space = s.add_space("one", std::nullopt).value();
    auto tab1 = s.add_tab(space, std::nullopt, session::testing::new_pane(s)).value();  // p1
    auto tab2 = s.add_tab(space, std::nullopt, session::testing::new_pane(s)).value();  // p2
    ASSERT_TRUE(s.add_split("p2", session::Dir::Right, 0.5f, session::testing::new_pane(s)));
    for (auto id : {"p1", "p2", "p3"}) s.panes.at(id).resume_waiting = true;
    s.panes.at("p2").resume_waiting = false;
    EXPECT_EQ(panes_waiting_to_resume({"p3", "p9", "p2"}, {tab2, "t9", tab1}, {"p1"}, s),
              (std::vector<std::string>{"p3", "p3", "p1", "p1"}));
}

TEST(FiltersTest, GenerationFilesAreStateDashJson) {
    const std::vector<std::filesystem::path> entries = {"/s/state-3.json",
                                                        "/s/state-.json",
                                                        "/s/state.json",
                                                        "/s/state-3.json.tmp",
                                                        "/s/xstate-3.json",
                                                        "/s/ids.json",
                                                        std::string("/s/state-\xff.json")};
    EXPECT_EQ(generation_files(entries),
              (std::vector<std::filesystem::path>{"/s/state-3.json", "/s/state-.json"}));
}

TEST(FiltersTest, SelfTestEnvironmentKeepsItsPrefixesInAnyCase) {
    const TextPairs env = {{"Term_Program", "x"},
                           {"PATH", "/bin"},
                           {"TER", "x"},
                           {"claude_home", "x"},
                           {"ZUDEV_PANE_ID", "p1"},
                           {"BRISEL_", "x"},
                           {"NO_COLOR", "1"},
                           {"NO_COLO", "1"},
                           {"CODEX_THREAD_ID", "t"},
                           {"GIT_TERMINAL_PROMPT", "0"},
                           {"GIT_TERMINAL", "0"},
                           {std::string("TERM\xff"), "x"}};
    EXPECT_EQ(selftest_env(env),
              (std::vector<std::string>{"Term_Program", "claude_home", "ZUDEV_PANE_ID", "BRISEL_",
                                        "NO_COLOR", "CODEX_THREAD_ID", "GIT_TERMINAL_PROMPT"}));
}

}  // namespace
}  // namespace brisel_mux::serve::filters

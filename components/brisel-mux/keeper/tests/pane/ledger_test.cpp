#include "brisel_mux/keeper/pane/ledger.hpp"

#include <gtest/gtest.h>

namespace {

using namespace brisel_mux::keeper::ledger;

TEST(InputLedger, AdmitsEachClientsSequenceOnce) {
    struct Step {
        uint32_t client;
        uint64_t seq;
        bool admitted;
    };
    const std::vector<Step> steps = {
        {7, 1, true},  {7, 1, false},  // a repeat
        {7, 5, true},  {7, 3, false},  // an older one
        {8, 1, true},                  // clients are independent
        {8, 0, false}, {9, 0, true},   // zero is a sequence like any other
        {7, 6, true},  {7, UINT64_MAX, true}, {7, UINT64_MAX, false},
    };
    InputLedger l;
    for (const auto& s : steps) {
        EXPECT_EQ(l.admit(s.client, s.seq), s.admitted) << s.client << "/" << s.seq;
    }
    using Entries = std::vector<std::pair<uint32_t, uint64_t>>;
    EXPECT_EQ(l.entries(), (Entries{{7, UINT64_MAX}, {8, 1}, {9, 0}}));
}

TEST(InputLedger, ACarriedOverLedgerRefusesTheSameRepeats) {
    InputLedger l = InputLedger::from_entries({{3, 10}, {4, 2}, {3, 8}});
    EXPECT_FALSE(l.admit(3, 10));
    EXPECT_FALSE(l.admit(4, 2));
    EXPECT_TRUE(l.admit(3, 11));
    EXPECT_TRUE(l.admit(5, 1));
}

TEST(Answered, ProcessedRisesToTheOutputEndAndNeverFalls) {
    Answered a;
    EXPECT_EQ(a.processed(10000, 4000), 0u);
    EXPECT_EQ(a.through(), 4000u);
    EXPECT_EQ(a.processed(3000, 9000), 4000u);
    EXPECT_EQ(a.through(), 4000u);
}

TEST(Answered, EachOffsetIsClaimedOnce) {
    Answered a(50);
    EXPECT_FALSE(a.claim(50));
    EXPECT_TRUE(a.claim(100));
    EXPECT_FALSE(a.claim(100));
    EXPECT_FALSE(a.claim(90));
    EXPECT_EQ(a.through(), 100u);
}

}  // namespace

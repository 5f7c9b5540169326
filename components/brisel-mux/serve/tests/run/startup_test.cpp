#include <gtest/gtest.h>

#include "brisel_mux/serve/run/exit.hpp"
#include "brisel_mux/serve/run/startup.hpp"
#include "test_support/log.hpp"

namespace brisel_mux::serve::run {
namespace {

TEST(FaultGate, OnlyTestInstancesTakeCandidateFaults) {
    EXPECT_TRUE(fault_gate("main", std::nullopt));
    EXPECT_TRUE(fault_gate("test-a", std::string("never-commit")));
    auto refused = fault_gate("main", std::string("never-commit"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "candidate fault injection is allowed only for test instances");
}

TEST(ReadCandidacy, HexDigitsInPairsOrNoCandidacy) {
    struct Case {
        std::optional<std::string> value;
        std::optional<std::optional<base::Bytes>> bytes;  // none: refused
    };
    const std::vector<Case> cases = {
        {std::nullopt, std::optional<base::Bytes>()},
        {"", std::optional<base::Bytes>()},
        {" 0aFf\n", base::Bytes{0x0a, 0xff}},
        {"  ", base::Bytes{}},
        {"abc", std::nullopt},
        {"zz", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.value_or("(unset)"));
        auto got = read_candidacy(c.value);
        if (!c.bytes) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().message(), "BRISEL_MUX_CANDIDATE is not hex");
        } else {
            ASSERT_TRUE(got);
            EXPECT_EQ(*got, *c.bytes);
        }
    }
}

TEST(LoseKeeper, OnlyTheFirstCallerOfABrainNotSupersededEndsTheProcess) {
    struct Call {
        bool superseded;
        const char* reason;
        bool ends;
    };
    struct Case {
        const char* name;
        std::vector<Call> calls;
    };
    const std::vector<Case> cases = {
        {"reader then watch",
         {{false, "the keeper closed the pipe", true},
          {false, "the keeper has been gone 3 s and its reader never said so", false}}},
        {"superseded", {{true, "the keeper closed the pipe", false}}},
        {"superseded, then not",
         {{true, "the keeper closed the pipe", false}, {false, "later", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto log = std::make_shared<test_support::WaitableLogger>();
        base::log::ScopedLogger scoped(log);
        ExitGate gate;
        for (const auto& call : c.calls) {
            std::vector<int> codes;
            int parked = 0;
            lose_keeper(
                gate, call.superseded, call.reason, [&](int code) { codes.push_back(code); },
                [&] { ++parked; });
            EXPECT_EQ(codes, call.ends ? std::vector<int>{1} : std::vector<int>{});
            EXPECT_EQ(parked, call.ends ? 0 : 1);
            EXPECT_EQ(log->count(std::string(call.reason) + "; the brain exits"),
                      call.ends ? 1u : 0u);
        }
    }
}

}  // namespace
}  // namespace brisel_mux::serve::run

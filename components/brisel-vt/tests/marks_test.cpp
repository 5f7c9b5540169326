#include "brisel_vt/marks.hpp"

#include <gtest/gtest.h>

#include "osc_test_util.hpp"

namespace brisel_vt::osc {
namespace {

using namespace testing;
using K = MarkKind;
using O = CommandOutcome;

Mark mark(K kind) {
    return Mark{kind, O::Unknown, std::nullopt, std::nullopt};
}
Mark end(O outcome, std::optional<int64_t> code) {
    return Mark{K::CommandEnd, outcome, code, {}};
}
Mark start(std::optional<std::string> command) {
    return Mark{K::CommandStart, O::Unknown, std::nullopt, std::move(command)};
}
Mark line(std::string command) {
    return Mark{K::CommandLine, O::Unknown, std::nullopt, command};
}

TEST(Marks, PromptAndInputLetters) {
    const std::pair<const char*, std::optional<Mark>> cases[] = {
        {"133;A", mark(K::PromptStart)},
        {"133;N", mark(K::PromptStart)},
        {"133;P", mark(K::PromptStart)},
        {"133;P;k=i", mark(K::PromptStart)},
        {"133;P;x;k", mark(K::PromptStart)},
        {"133;A;aid=7", mark(K::PromptStart)},
        {"133;P;k=s", std::nullopt},
        {"133;P;k=c", std::nullopt},
        {"133;P;k=", std::nullopt},
        {"133;P;k=i;k=r", std::nullopt},
        {"133;B", mark(K::InputStart)},
        {"133;I", mark(K::InputStart)},
        {"133;AB", std::nullopt},
        {"133;", std::nullopt},
        {"133;Z", std::nullopt},
        {"133;a", std::nullopt},
        {"133;E;cmd", std::nullopt},
        {"633;A", mark(K::PromptStart)},
        {"633;B", mark(K::InputStart)},
        {"633;I", std::nullopt},
        {"633;N", std::nullopt},
        {"633;P", std::nullopt},
        {"633;Z", std::nullopt},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(one_as<Mark>(body), want) << body;
}

TEST(Marks, CommandEnd) {
    const std::pair<const char*, Mark> cases[] = {
        {"133;D;0", end(O::Success, 0)},
        {"133;D;1", end(O::Failure, 1)},
        // A negative status is a failure that keeps its code (Windows
        // programs end with NTSTATUS values such as -1073741819).
        {"133;D;-2", end(O::Failure, -2)},
        {"133;D;-1073741819", end(O::Failure, -1073741819)},
        {"133;D;-9223372036854775808", end(O::Failure, INT64_MIN)},
        {"133;D;9223372036854775807", end(O::Failure, INT64_MAX)},
        {"133;D;9223372036854775808", end(O::Unknown, std::nullopt)},
        {"133;D;99999999999999999999", end(O::Unknown, std::nullopt)},
        {"133;D", end(O::Unknown, std::nullopt)},
        {"133;D;", end(O::Unknown, std::nullopt)},
        {"133;D;x", end(O::Unknown, std::nullopt)},
        {"133;D;+", end(O::Unknown, std::nullopt)},
        {"133;D;-", end(O::Unknown, std::nullopt)},
        {"133;D;+-1", end(O::Unknown, std::nullopt)},
        {"133;D;+5", end(O::Failure, 5)},
        {"133;D; 3 ", end(O::Failure, 3)},
        {"133;D;0;err=oops", end(O::Failure, 0)},
        {"133;D;1;err=", end(O::Success, 1)},
        {"133;D;err=1", end(O::Failure, std::nullopt)},
        {"133;D;0;err=x;err=", end(O::Success, 0)},
        {"133;D;x;7", end(O::Unknown, std::nullopt)},  // only the first piece is a code
        {"633;D;2", end(O::Failure, 2)},
    };
    for (const auto& [body, want] : cases) EXPECT_EQ(one_as<Mark>(body), want) << body;
}

TEST(Marks, CommandLines) {
    const std::string long_line(3000, 'x');
    std::string euros;
    for (int i = 0; i < 1000; ++i) euros += "\xe2\x82\xac";
    const std::pair<std::string, std::optional<Mark>> cases[] = {
        {"133;C", start(std::nullopt)},
        {"133;C;cmdline=ls\\ -la", start("ls -la")},
        {"133;C;cmdline=a\\\\b\\", start("a\\b")},
        {"133;C;cmdline_url=git%20status", start("git status")},
        {"133;C;cmdline_url=%ff", start("\xef\xbf\xbd")},
        {"133;C;foo=1;cmdline=make", start("make")},
        {"133;C;cmdline=\x7f;cmdline=next", start("next")},
        {"133;C;cmdline=  ", start(std::nullopt)},
        {"133;C;cmdline_url=%01%02", start(std::nullopt)},
        {"133;C;cmdline=" + long_line, start(std::string(1024, 'x'))},
        {"133;C;cmdline=" + euros, start(euros.substr(0, 1023))},
        {"633;C;cmdline=x", start("x")},
        {"633;E;npm test", line("npm test")},
        {"633;E;echo\\x3bhi;nonce", line("echo;hi")},
        {"633;E;a\\\\b\\q", line("a\\b\\q")},
        {"633;E; \\x01 ", std::nullopt},
        {"633;E", std::nullopt},
        {"633;E;", std::nullopt},
    };
    for (const auto& [body, want] : cases)
        EXPECT_EQ(one_as<Mark>(body), want) << body.substr(0, 60);
}

TEST(Marks, NeedTheirFamily) {
    EXPECT_FALSE(one("133;A", ALL & ~Interest::MARKS));
    EXPECT_FALSE(one("633;E;x", ALL & ~Interest::MARKS));
    EXPECT_TRUE(one("633;E;x", Interest::MARKS));
}

}  // namespace
}  // namespace brisel_vt::osc

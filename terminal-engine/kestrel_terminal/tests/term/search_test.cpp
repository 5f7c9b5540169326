// Regular-expression search over the grid.
#include <gtest/gtest.h>

#include "harness.hpp"
#include "kestrel_terminal/term/search.hpp"

namespace kestrel_terminal::test {
namespace {

using term::search::Direction;
using term::search::Match;
using term::search::RegexSearch;

TEST(Search, CaseFollowsThePattern) {
    Screen s(20, 3);
    s.feed("Hello world\r\nhello again");
    auto lower = RegexSearch::create("hello");
    ASSERT_TRUE(lower);
    EXPECT_FALSE(lower->case_sensitive());
    EXPECT_EQ(lower->search_next(s.term.grid, {0, 0}, Direction::Right), (Match{{1, 0}, {1, 4}}));
    EXPECT_EQ(lower->search_next(s.term.grid, {1, 0}, Direction::Right), (Match{{0, 0}, {0, 4}}));

    auto upper = RegexSearch::create("Hello");
    ASSERT_TRUE(upper);
    EXPECT_TRUE(upper->case_sensitive());
    EXPECT_EQ(upper->search_next(s.term.grid, {0, 0}, Direction::Right), (Match{{0, 0}, {0, 4}}));
    EXPECT_TRUE(RegexSearch::create("ÉTÉ")->case_sensitive());
}

TEST(Search, MatchesSpanWrappedLinesAndWideCharacters) {
    Screen s(6, 4);
    s.feed("xxxxabcdef\r\n漢字 end");
    auto r = RegexSearch::create("abc");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->search_next(s.term.grid, {3, 0}, Direction::Right), (Match{{0, 4}, {1, 0}}));
    auto wide = RegexSearch::create("字 e");
    ASSERT_TRUE(wide);
    EXPECT_EQ(wide->search_next(s.term.grid, {0, 0}, Direction::Right), (Match{{2, 2}, {2, 5}}));
}

TEST(Search, LeftFindsThePreviousMatch) {
    Screen s(20, 3);
    s.feed("ab ab\r\nzz\r\nab");
    auto r = RegexSearch::create("ab");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->search_next(s.term.grid, {0, 3}, Direction::Left), (Match{{0, 0}, {0, 1}}));
    EXPECT_EQ(r->search_next(s.term.grid, {0, 0}, Direction::Left), (Match{{2, 0}, {2, 1}}));
    EXPECT_FALSE(RegexSearch::create("nothing")->search_next(s.term.grid, {0, 0}, Direction::Left));
}

TEST(Search, BadPatternsFail) {
    EXPECT_FALSE(RegexSearch::create("(unclosed"));
    EXPECT_FALSE(RegexSearch::create(std::string(300, '(') + std::string(300, ')')));
    // Too large for the size limit once repeated.
    EXPECT_FALSE(RegexSearch::create("((a{100}){100}){100}"));
    // Nested but within the limit.
    EXPECT_TRUE(RegexSearch::create(std::string(20, '(') + "a" + std::string(20, ')')));
}

TEST(Search, EmptyMatchesAreSkipped) {
    Screen s(10, 2);
    s.feed("aaa");
    auto r = RegexSearch::create("b*");
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->search_next(s.term.grid, {0, 0}, Direction::Right));
}

}  // namespace
}  // namespace kestrel_terminal::test

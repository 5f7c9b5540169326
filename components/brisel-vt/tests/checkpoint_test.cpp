#include "brisel_vt/checkpoint.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/json.hpp"
#include "vt_term_fixture.hpp"

namespace brisel_vt::test {
namespace {

using term::BUDGET_ERROR;
using term::CappedCount;
using term::CappedWriter;
using term::HIDDEN_STATE_BUDGET;

std::string hidden_of(const VtTerm& t) {
    auto h =
        term::write_hidden_state(t.terminal(), t.palette().colors, t.cell_width(), t.cell_height());
    EXPECT_TRUE(h) << h.error().message();
    return h ? std::string(h->begin(), h->end()) : std::string();
}

TEST(CappedSinks, ExactlyTheBudgetIsAccepted) {
    const std::vector<uint8_t> big(HIDDEN_STATE_BUDGET - 1, 'x');
    const std::vector<uint8_t> one(1, 'y');

    CappedCount count;
    ASSERT_TRUE(count.write_all(big));
    ASSERT_TRUE(count.write_all(one));
    EXPECT_EQ(count.count(), HIDDEN_STATE_BUDGET);
    auto refused = count.write_all(one);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), BUDGET_ERROR);
    EXPECT_EQ(refused.error().kind(), base::ErrorKind::Other);
    EXPECT_EQ(count.count(), HIDDEN_STATE_BUDGET);

    CappedWriter writer;
    ASSERT_TRUE(writer.write_all(big));
    auto too_much = writer.write_all(std::vector<uint8_t>(2, 'z'));
    ASSERT_FALSE(too_much);
    EXPECT_EQ(too_much.error().message(), BUDGET_ERROR);
    EXPECT_EQ(writer.bytes().size(), HIDDEN_STATE_BUDGET - 1);
    ASSERT_TRUE(writer.write_all(one));
    EXPECT_EQ(writer.bytes().back(), 'y');
}

TEST(HiddenStateWriter, PlainTerminalHasFiveMembersAndAFullPalette) {
    VtTerm t(1000, 10, 3);
    t.feed("hello");
    t.set_cell_size(8, 16);
    const std::string h = hidden_of(t);
    EXPECT_EQ(h.rfind("{\"version\":4,\"grids\":", 0), 0u);
    auto doc = base::json::parse(h);
    ASSERT_TRUE(doc);
    std::vector<std::string> keys;
    for (const auto& [k, v] : doc->items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "grids", "palette", "cell_width",
                                              "cell_height"}));
    EXPECT_EQ((*doc)["palette"].size(), 269u);
    EXPECT_EQ((*doc)["palette"][1], base::json::Json::parse(R"({"r":205,"g":0,"b":0})"));
    EXPECT_EQ((*doc)["cell_width"], 8);
    EXPECT_EQ((*doc)["cell_height"], 16);
    EXPECT_EQ(h.back(), '}');
}

TEST(HiddenStateWriter, EqualLinksInBothGridsShareOneEntry) {
    VtTerm t(1000, 10, 3);
    t.feed(
        "\x1b]8;id=doc;http://example.com/\x07"
        "a\x1b]8;;\x07");
    t.feed(
        "\x1b[?1049h\x1b]8;id=doc;http://example.com/\x07"
        "b\x1b]8;;\x07");
    const std::string h = hidden_of(t);
    auto doc = base::json::parse(h);
    ASSERT_TRUE(doc);
    EXPECT_EQ((*doc)["links"], base::json::Json::parse(R"([["doc","http://example.com/"]])"));
    EXPECT_TRUE((*doc)["grids"]["alternate"].get<bool>());
    EXPECT_EQ(h.find("\"hyperlink\":1"), std::string::npos);
    EXPECT_NE(h.find("\"hyperlink\":0"), std::string::npos);
}

TEST(HiddenStateWriter, SameTerminalSameBytesAndTheLinkTableIsLeftAsFound) {
    namespace link_table = kestrel_terminal::term::cell::link_table;
    VtTerm t(1000, 10, 3);
    t.feed("\x1b]8;;http://a/\x07x\x1b]8;;\x07\x1b]8;;http://b/\x07y");
    auto outer = link_table::enter(link_table::LinkScope::load());
    link_table::load({{"keep", "http://kept/"}});
    EXPECT_EQ(hidden_of(t), hidden_of(t));
    const auto kept = link_table::resolve(0);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->id(), "keep");
}

TEST(HiddenStateWriter, OverTheBudgetIsRefused) {
    // About a hundred bytes of JSON per cell.
    VtTerm t(0, 1000, 200);
    t.feed("\x1b[1;2;3;4;7;8;9;38;2;100;150;200;48;5;100m");
    t.feed(std::string(200000, 'x'));
    auto h = term::write_hidden_state(t.terminal(), t.palette().colors, 0, 0);
    ASSERT_FALSE(h);
    EXPECT_EQ(h.error().message(), BUDGET_ERROR);
}

}  // namespace
}  // namespace brisel_vt::test

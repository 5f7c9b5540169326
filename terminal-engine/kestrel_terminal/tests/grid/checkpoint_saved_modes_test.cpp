// A saved cursor's origin mode and shift state in the grid checkpoint: two
// members written only when not at rest, read back, and refused when wrong.
#include <gtest/gtest.h>

#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {
namespace {

using vetch::ansi::CharsetSlot;

std::string write(const grid::Grid& active, const grid::Grid& inactive) {
    base::VectorSink sink;
    EXPECT_TRUE(write_grid_checkpoint(active, inactive, false, sink));
    return std::string(base::as_text(sink.bytes()));
}

constexpr std::string_view REST_TAIL = R"("input_needs_wrap":false})";

struct SavedCase {
    const char* name;
    bool origin;
    CharsetSlot slot;
    const char* tail;  // how the active saved cursor's record ends
};

class CheckpointSavedModes : public ::testing::TestWithParam<SavedCase> {};

TEST_P(CheckpointSavedModes, WrittenOnlyWhenSetAndReadBack) {
    const auto& c = GetParam();
    grid::Grid active(2, 3, 0);
    grid::Grid inactive(2, 3, 0);
    active.saved_cursor.point = {1, 2};
    active.saved_cursor.origin = c.origin;
    active.saved_cursor.active_charset = c.slot;
    const std::string text = write(active, inactive);

    const size_t saved = text.find("\"active_saved\":");
    const size_t end = text.find(",\"inactive_cursor\":", saved);
    ASSERT_NE(saved, std::string::npos);
    EXPECT_TRUE(std::string_view(text).substr(0, end).ends_with(c.tail)) << text;
    // Only the saved cursor that holds them carries the members.
    auto count = [&](std::string_view key) {
        size_t n = 0;
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) ++n;
        return n;
    };
    EXPECT_EQ(count("\"origin\""), c.origin ? 1u : 0u);
    EXPECT_EQ(count("\"active_charset\""), c.slot != CharsetSlot::G0 ? 1u : 0u);

    auto read = read_grid_checkpoint(text);
    ASSERT_TRUE(read) << read.error().message;
    EXPECT_EQ(read->active_saved, active.saved_cursor);
    EXPECT_EQ(read->active_cursor, grid::Cursor{});
    EXPECT_EQ(read->inactive_saved, grid::Cursor{});
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoint, CheckpointSavedModes,
    ::testing::Values(
        SavedCase{"AtRest", false, CharsetSlot::G0, REST_TAIL.data()},
        SavedCase{"Origin", true, CharsetSlot::G0, R"("input_needs_wrap":false,"origin":true})"},
        SavedCase{"ShiftedOut", false, CharsetSlot::G1,
                  R"("input_needs_wrap":false,"active_charset":"G1"})"},
        SavedCase{"Both", true, CharsetSlot::G1,
                  R"("input_needs_wrap":false,"origin":true,"active_charset":"G1"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// The text with the active saved cursor's closing brace replaced by `members`.
std::string with_saved_members(std::string_view members) {
    grid::Grid g(2, 3, 0);
    std::string text = write(g, grid::Grid(2, 3, 0));
    const size_t saved = text.find("\"active_saved\":");
    const size_t close = text.find(REST_TAIL, saved) + REST_TAIL.size() - 1;
    text.replace(close, 1, std::string(members) + "}");
    return text;
}

TEST(CheckpointSavedModes, WrongMembersAreRefused) {
    for (auto [members, error] : {
             std::pair{R"(,"origin":1)", "invalid type"},
             std::pair{R"(,"active_charset":"G4")",
                       "unknown variant `G4`, expected one of `G0`, `G1`, `G2`, `G3`"},
             std::pair{R"(,"active_charset":1)", "invalid type"},
         }) {
        auto read = read_grid_checkpoint(with_saved_members(members));
        ASSERT_FALSE(read) << members;
        EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message;
    }
}

TEST(CheckpointSavedModes, LiveCursorsComeBackAtRest) {
    grid::Grid active(2, 3, 0);
    grid::Grid inactive(2, 3, 0);
    for (auto* cursor : {&active.saved_cursor, &inactive.saved_cursor}) {
        cursor->origin = true;
        cursor->active_charset = CharsetSlot::G1;
    }
    std::string text = write(active, inactive);
    // A writer that put them on the live cursors too.
    for (const char* name : {"\"active_cursor\":", "\"inactive_cursor\":"}) {
        const size_t close = text.find(REST_TAIL, text.find(name)) + REST_TAIL.size() - 1;
        text.replace(close, 1, R"(,"origin":true,"active_charset":"G1"})");
    }
    auto read = read_grid_checkpoint(text);
    ASSERT_TRUE(read) << read.error().message;
    ASSERT_TRUE(read->accept(2, 3, 0, false));
    auto [a, i] = std::move(*read).into_grids();
    EXPECT_EQ(a.cursor, grid::Cursor{});
    EXPECT_EQ(i.cursor, grid::Cursor{});
    EXPECT_EQ(a.saved_cursor, active.saved_cursor);
    EXPECT_EQ(i.saved_cursor, inactive.saved_cursor);
}

TEST(CheckpointSavedModes, ArrayFormKeepsItsFourMembers) {
    const std::string rest_array =
        R"([{"line":0,"column":0},{},["Ascii","Ascii","Ascii","Ascii"],false])";
    const std::pair<std::string, const char*> cases[] = {
        {rest_array, ""},
        {R"([{"line":0,"column":0},{},["Ascii","Ascii","Ascii","Ascii"],false,true])",
         "trailing characters"},
    };
    for (const auto& [cursor, error] : cases) {
        grid::Grid g(2, 3, 0);
        std::string text = write(g, grid::Grid(2, 3, 0));
        const size_t saved = text.find("\"active_saved\":") + 15;
        const size_t end = text.find(",\"inactive_cursor\":", saved);
        text.replace(saved, end - saved, cursor);
        auto read = read_grid_checkpoint(text);
        if (*error == '\0') {
            ASSERT_TRUE(read) << read.error().message;
            EXPECT_EQ(read->active_saved, grid::Cursor{});
        } else {
            ASSERT_FALSE(read);
            EXPECT_NE(read.error().message.find(error), std::string::npos) << read.error().message;
        }
    }
}

}  // namespace
}  // namespace kestrel_terminal::term

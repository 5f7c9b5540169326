#include "brisel_vt/pointer.hpp"

#include <gtest/gtest.h>

#include "osc_test_util.hpp"

namespace brisel_vt::osc {
namespace {

using namespace testing;
using S = PointerShape;

std::optional<PointerOp> op_of(std::string_view payload) {
    auto ev = one_as<event::Pointer>("22;" + std::string(payload));
    if (!ev) return std::nullopt;
    return ev->op;
}

std::string names(size_t n, std::string_view name) {
    std::string s;
    for (size_t i = 0; i < n; ++i) s += std::string(i ? "," : "") + std::string(name);
    return s;
}

TEST(PointerShape, Names) {
    const std::pair<const char*, S> cases[] = {
        {"default", S::Default},
        {"zoom-out", S::ZoomOut},
        {"nwse-resize", S::NwseResize},
        {"hand2", S::Pointer},
        {"xterm", S::Text},
        {"dnd-none", S::Grabbing},
        {"split_v", S::RowResize},
        {"left_ptr_watch", S::Progress},
        {"Default", S::Unknown},
        {"POINTER", S::Unknown},
        {"", S::Unknown},
    };
    for (auto [name, shape] : cases) EXPECT_EQ(pointer_shape_named(name), shape) << name;
    for (int i = 0; i < static_cast<int>(S::Unknown); ++i) {
        const auto shape = static_cast<S>(i);
        EXPECT_EQ(pointer_shape_named(pointer_shape_name(shape)), shape);
    }
}

TEST(PointerOp, Parses) {
    const std::pair<std::string, std::optional<PointerOp>> cases[] = {
        {"pointer", PointerSet{S::Pointer}},
        {"=foo,xterm", PointerSet{S::Text}},
        {" hand ", PointerSet{S::Pointer}},
        {"foo", PointerSet{S::Unknown}},
        {"", PointerSet{S::Unknown}},
        {"=", PointerSet{S::Unknown}},
        {names(16, "foo") + ",text", PointerSet{S::Unknown}},  // only 16 names count
        {names(15, "foo") + ",text", PointerSet{S::Text}},
        {",, ,text", PointerSet{S::Text}},
        {">wait,,hand", PointerPush{{S::Wait, S::Pointer}}},
        {">foo", PointerPush{{S::Default}}},
        {">" + names(20, "cell"), PointerPush{std::vector<S>(16, S::Cell)}},
        {">", std::nullopt},
        {">, , ", std::nullopt},
        {"<", PointerPop{}},
        {"<anything", PointerPop{}},
        {"?", std::nullopt},
        {"?pointer", std::nullopt},
        {"\xff", std::nullopt},
    };
    for (const auto& [payload, want] : cases) EXPECT_EQ(op_of(payload), want) << payload;
}

TEST(PointerStack, AppliesScripts) {
    struct Step {
        const char* payload;
        std::vector<S> after;
    };
    const std::vector<Step> script = {
        {"pointer", {S::Pointer}},
        {"text", {S::Text}},  // replaced, not pushed
        {">wait,,hand", {S::Text, S::Wait, S::Pointer}},
        {"<", {S::Text, S::Wait}},
        {"=cell", {S::Text, S::Cell}},
        {"foo", {}},  // an unknown set goes back to the deck's pointer
        {"<", {}},
        {">a,b", {S::Default, S::Default}},
    };
    PointerStack stack;
    for (const auto& step : script) {
        stack.apply(*op_of(step.payload));
        EXPECT_EQ(stack.shapes(), step.after) << step.payload;
    }
}

TEST(PointerStack, KeepsTheSixteenNewest) {
    PointerStack stack;
    stack.apply(*op_of(">" + names(10, "wait")));
    stack.apply(*op_of(">" + names(10, "cell")));
    ASSERT_EQ(stack.shapes().size(), PointerStack::MAX_DEPTH);
    EXPECT_EQ(stack.shapes().front(), S::Wait);
    EXPECT_EQ(std::count(stack.shapes().begin(), stack.shapes().end(), S::Wait), 6);
    EXPECT_EQ(stack.top(), S::Cell);
}

TEST(PointerStack, WritesBackWhatRebuildsIt) {
    PointerStack stack;
    base::Bytes out;
    stack.write_osc(out);
    EXPECT_TRUE(out.empty());

    stack.apply(PointerPush{{S::Default, S::Progress}});
    stack.write_osc(out);
    EXPECT_EQ(base::as_text(out), "\x1b]22;>default,progress\x1b\\");

    stack.apply(PointerPush{{S::ZoomIn, S::NeswResize, S::ContextMenu}});
    out.clear();
    stack.write_osc(out);
    PointerStack rebuilt;
    for (const auto& ev : scan(base::as_text(out))) rebuilt.apply(std::get<event::Pointer>(ev).op);
    EXPECT_EQ(rebuilt, stack);
}

}  // namespace
}  // namespace brisel_vt::osc

#include "brisel_vt/listener.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace brisel_vt::listener {
namespace {

namespace ev = kestrel_terminal::event;

std::vector<std::string> names(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& e : events) out.push_back(ev::to_string(e));
    return out;
}

TEST(Listener, KeepsOnlyTheKindsItsOwnerActsOn) {
    struct Case {
        Event event;
        bool kept;
    };
    const Case cases[] = {
        {ev::Title{"t"}, true},
        {ev::ResetTitle{}, true},
        {ev::ClipboardStore{ev::ClipboardKind::Clipboard, "x"}, true},
        {ev::ClipboardLoad{ev::ClipboardKind::Selection, nullptr}, true},
        {ev::ColorRequest{4, nullptr}, true},
        {ev::PtyWrite{"\x1b[?6c"}, true},
        {ev::TextAreaSizeRequest{nullptr}, true},
        {ev::Bell{}, true},
        {ev::MouseCursorDirty{}, false},
        {ev::CursorBlinkingChange{}, false},
        {ev::Wakeup{}, false},
        {ev::Exit{}, false},
        {ev::ChildExit{3}, false},
    };
    for (bool muted : {false, true}) {
        for (const auto& c : cases) {
            Listener listener;
            listener.shared()->set_muted(muted);
            listener.send_event(c.event);
            EXPECT_EQ(listener.shared()->take_events().size(), c.kept && !muted ? 1u : 0u)
                << ev::to_string(c.event) << " muted=" << muted;
        }
    }
}

TEST(Listener, KeepsArrivalOrderAndEmptiesOnTake) {
    Listener listener;
    listener.send_event(ev::PtyWrite{"a"});
    listener.send_event(ev::Wakeup{});
    listener.send_event(ev::Bell{});
    listener.send_event(ev::Title{"b"});
    auto shared = listener.shared();
    EXPECT_EQ(names(shared->take_events()),
              (std::vector<std::string>{"PtyWrite(a)", "Bell", "Title(b)"}));
    EXPECT_TRUE(shared->take_events().empty());
}

TEST(Listener, MutedDropsForGoodAndUnmutingKeepsWhatFollows) {
    auto shared = std::make_shared<ListenerShared>();
    Listener listener(shared);
    EXPECT_FALSE(shared->muted());
    shared->set_muted(true);
    listener.send_event(ev::PtyWrite{"\x1b[?6c"});
    shared->set_muted(false);
    listener.send_event(ev::PtyWrite{"second"});
    EXPECT_EQ(names(shared->take_events()), (std::vector<std::string>{"PtyWrite(second)"}));
}

TEST(Listener, DroppedRequestIsReleasedUnanswered) {
    auto shared = std::make_shared<ListenerShared>();
    Listener listener(shared);
    auto calls = std::make_shared<int>(0);
    auto token = std::make_shared<int>(0);
    std::weak_ptr<int> alive = token;
    auto reply = std::make_shared<const std::function<std::string(vetch::ansi::Rgb)>>(
        [calls, token](vetch::ansi::Rgb) {
            ++*calls;
            return std::string();
        });
    token.reset();
    shared->set_muted(true);
    listener.send_event(ev::ColorRequest{11, std::move(reply)});
    // The reply maker and what it captured are gone, and it never ran.
    EXPECT_TRUE(alive.expired());
    EXPECT_EQ(*calls, 0);
    EXPECT_TRUE(shared->take_events().empty());
}

}  // namespace
}  // namespace brisel_vt::listener

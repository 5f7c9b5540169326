// Random sequences of the session's operations, checked after every step.
#include <chrono>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::session {
namespace {

using testing::broken_invariant;
using testing::describe;
using testing::new_pane;
using testing::pane_rec;

class Driver {
public:
    explicit Driver(uint32_t seed) : rng_(seed), s_(IdBook::in_memory("u-1")) {}

    // One random operation; answers its name for the failure message.
    std::string step() {
        const std::string before = describe(s_);
        std::optional<Refusal> refused;
        std::string name;
        switch (pick(10)) {
            case 0: {  // a verb making a Space with its first tab
                name = "add_space";
                const auto space = s_.add_space(
                    coin() ? std::optional<std::string>("w") : std::nullopt, std::nullopt);
                EXPECT_TRUE(space.has_value());
                if (space) EXPECT_TRUE(s_.add_tab(*space, std::nullopt, new_pane(s_)).has_value());
                break;
            }
            case 1:
                name = "add_tab";
                refused = error_of(s_.add_tab(space_id(), std::nullopt, new_pane(s_)));
                break;
            case 2:
                name = "add_split";
                refused = error_of(
                    s_.add_split(pane_id(), coin() ? Dir::Right : Dir::Down, 0.3f, new_pane(s_)));
                break;
            case 3: {
                name = "join";
                std::optional<std::string> target;
                if (coin()) target = pane_id();
                refused = error_of(s_.join(pane_id(), tab_id(), target, Dir::Down));
                break;
            }
            case 4: {
                name = "break_out";
                std::optional<std::string> space;
                if (coin()) space = space_id();
                refused = error_of(s_.break_out(pane_id(), space, std::nullopt));
                break;
            }
            case 5:
                name = "detach";
                (void)s_.detach(pane_id());
                break;
            case 6: {
                name = "token patch";
                const std::string value(pick(3) == 0 ? TOKEN_VALUE_MAX + 1 : 3, 'v');
                const TokenChange change{"k" + std::to_string(pick(3)), value};
                TokenMap* map = nullptr;
                if (coin()) {
                    if (auto p = s_.panes.find(pane_id()); p != s_.panes.end())
                        map = &p->second.tokens;
                } else if (Space* sp = s_.space_mut(space_id())) {
                    map = &sp->tokens;
                }
                if (map)
                    refused = error_of(patch_tokens(*map, "me", {&change, 1}, std::nullopt, 1));
                break;
            }
            case 7: {
                name = "rename";
                const std::string label = "n" + std::to_string(pick(100));
                if (auto p = s_.panes.find(pane_id()); p != s_.panes.end()) p->second.label = label;
                if (auto t = s_.tabs.find(tab_id()); t != s_.tabs.end()) t->second.label = label;
                if (Space* sp = s_.space_mut(space_id())) sp->label = label;
                break;
            }
            case 8:
                name = "undo point";
                point_ = s_.undo_point();
                point_text_ = describe(s_);
                break;
            case 9:
                name = "undo";
                if (point_) {
                    s_.undo(std::move(*point_));
                    point_.reset();
                    EXPECT_EQ(describe(s_), point_text_);
                }
                break;
        }
        if (refused) {
            EXPECT_EQ(describe(s_), before) << name << ": " << refused->message;
        } else if (describe(s_) != before) {
            changed[name] += 1;
        }
        return name;
    }

    const Session& session() const { return s_; }

    // Steps that changed the model, by operation.
    std::map<std::string, int> changed;

private:
    template <class T>
    static std::optional<Refusal> error_of(const base::Result<T, Refusal>& r) {
        if (r) return std::nullopt;
        return r.error();
    }

    uint32_t pick(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }
    bool coin() { return pick(2) == 0; }

    // An existing id most of the time, now and then one that is not there.
    template <class Map>
    std::string key_of(const Map& map, const char* missing) {
        if (map.empty() || pick(8) == 0) return missing;
        auto it = map.begin();
        std::advance(it, pick(uint32_t(map.size())));
        return it->first;
    }
    std::string pane_id() { return key_of(s_.panes, "p999999"); }
    std::string tab_id() { return key_of(s_.tabs, "t999999"); }
    std::string space_id() {
        if (s_.spaces.empty() || pick(8) == 0) return "s999999";
        return s_.spaces[pick(uint32_t(s_.spaces.size()))].id;
    }

    std::mt19937 rng_;
    Session s_;
    std::optional<UndoPoint> point_;
    std::string point_text_;
};

// What differs once `s` is written and read back with the same id book:
// "" when the Spaces, tabs, layouts and stored pane fields all came back.
std::string reloaded(const Session& s) {
    const base::MonoTime now = base::MonoTime{} + std::chrono::hours(1);
    const auto doc = s.persisted(AgentRules::none(), now, 1);
    auto back = Session::from_persisted(doc, s.ids, AgentRules::none(), now, 1);
    if (!back) return back.error().message();
    if (describe(*back) != describe(s)) return "read back as\n" + describe(*back);
    if (back->spaces != s.spaces) return "a Space differs";
    if (back->ids.next != s.ids.next) return "the counters differ";
    const auto again = base::json::dump(back->persisted(AgentRules::none(), now, 1));
    if (again != base::json::dump(doc)) return "written back as " + again;
    return "";
}

TEST(SessionProperty, RandomOperationsKeepTheInvariants) {
    std::map<std::string, int> changed;
    for (uint32_t seed = 1; seed <= 16; ++seed) {
        Driver d(seed);
        for (int i = 0; i < 200; ++i) {
            const std::string op = d.step();
            ASSERT_EQ(broken_invariant(d.session()), "")
                << "seed " << seed << " step " << i << " (" << op << ")\n"
                << describe(d.session());
            ASSERT_EQ(reloaded(d.session()), "")
                << "seed " << seed << " step " << i << " (" << op << ")\n"
                << describe(d.session());
            // The published view and its deltas are checked here against
            // the same steps once they exist.
        }
        for (const auto& [op, n] : d.changed) changed[op] += n;
    }
    // Every kind of step took effect somewhere, not only its refusals.
    for (const char* op : {"add_space", "add_tab", "add_split", "join", "break_out", "detach",
                           "token patch", "rename", "undo"}) {
        EXPECT_GT(changed[op], 0) << op;
    }
}

}  // namespace
}  // namespace brisel_mux::serve::session

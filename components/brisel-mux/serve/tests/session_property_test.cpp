// Random sequences of the session's operations, checked after every step.
#include <algorithm>
#include <chrono>
#include <map>
#include <random>

#include <gtest/gtest.h>

#include "brisel_mux/serve/session/session.hpp"
#include "session_fixture.hpp"

namespace brisel_mux::serve::session {
namespace {

using base::json::Json;
using testing::broken_invariant;
using testing::describe;
using testing::new_pane;
using testing::pane_rec;

const base::MonoTime T0 = base::MonoTime{} + std::chrono::hours(1);

// What a client does with a batch: applies each record to the view it
// holds. Layout hashes are not sent; a "layout_changed" tells the client to
// fetch the layout, taken here from `fresh`.
SessionView apply_batch(SessionView v, const std::vector<Json>& ops, const SessionView& fresh) {
    const auto map_of = [&](const std::string& kind) -> std::map<std::string, Json, std::less<>>& {
        if (kind == "workspace") return v.spaces;
        if (kind == "tab") return v.tabs;
        return v.panes;
    };
    for (const Json& r : ops) {
        const std::string op = r.at("op");
        if (op == "workspaces_reordered") {
            v.order = r.at("order").get<std::vector<std::string>>();
        } else if (op == "layout_changed") {
            const std::string tab = r.at("tab_id");
            v.layout_hashes[tab] = fresh.layout_hashes.at(tab);
        } else {
            const std::string kind = op.substr(0, op.find('_'));
            const std::string id = r.at(kind == "workspace" ? "workspace_id" : kind + "_id");
            auto& map = map_of(kind);
            if (op.ends_with("_added")) {
                map[id] = r.at(kind);
                if (kind == "workspace") v.order.push_back(id);
            } else if (op.ends_with("_changed")) {
                for (const auto& [key, value] : r.at(kind).items()) map.at(id)[key] = value;
            } else {
                map.erase(id);
                if (kind == "tab") v.layout_hashes.erase(id);
                if (kind == "workspace") std::erase(v.order, id);
            }
        }
    }
    return v;
}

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
    Session& session() { return s_; }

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
        Session& s = d.session();
        SessionView client = s.published;
        std::vector<Batch> published;
        for (int i = 0; i < 200; ++i) {
            const std::string op = d.step();
            const std::string where =
                "seed " + std::to_string(seed) + " step " + std::to_string(i) + " (" + op + ")";
            ASSERT_EQ(broken_invariant(s), "") << where << "\n" << describe(s);
            ASSERT_EQ(reloaded(s), "") << where << "\n" << describe(s);

            // A client following the batches sees what the session shows.
            const uint64_t rev = s.rev;
            if (auto batch = s.commit({}, T0)) {
                ASSERT_EQ(batch->seq, rev + 1) << where;
                client = apply_batch(std::move(client), batch->ops, s.published);
                published.push_back(std::move(*batch));
            } else {
                ASSERT_EQ(s.rev, rev) << where;
            }
            ASSERT_EQ(client, s.view()) << where;
            // The newest two versions give the batches after them.
            for (uint64_t v = s.rev - std::min<uint64_t>(s.rev, 1); v <= s.rev; ++v) {
                const auto later = s.since(v, T0);
                ASSERT_TRUE(later.has_value()) << where << " since " << v;
                ASSERT_EQ(*later,
                          std::vector<Batch>(published.end() - int(s.rev - v), published.end()))
                    << where << " since " << v;
            }
        }
        // Every version still held gives the later batches, in order.
        ASSERT_FALSE(s.deltas.empty());
        const uint64_t first = s.deltas.front().seq - 1;
        const auto all = s.since(first, T0);
        ASSERT_TRUE(all.has_value());
        ASSERT_EQ(*all, std::vector<Batch>(published.end() - int(s.rev - first), published.end()));
        for (uint64_t v = first; v <= s.rev; ++v) {
            std::vector<uint64_t> seqs;
            for (const Batch& b : s.since(v, T0).value_or(std::vector<Batch>{}))
                seqs.push_back(b.seq);
            std::vector<uint64_t> expected;
            for (uint64_t n = v + 1; n <= s.rev; ++n) expected.push_back(n);
            ASSERT_EQ(seqs, expected) << "seed " << seed << " since " << v;
        }
        EXPECT_EQ(s.since(first - 1, T0), std::nullopt);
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

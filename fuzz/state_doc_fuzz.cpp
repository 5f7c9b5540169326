// Arbitrary state.json text read into a session. Whatever reads must keep
// the session's invariants (every listed tab has its record in that Space,
// every laid-out pane its record in that tab, no empty tab or Space), keep
// the id book above every id it holds, and write a document that reads back
// to the same bytes.
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "brisel_mux/serve/session/session.hpp"

namespace {

using namespace brisel_mux::serve::session;

const base::MonoTime NOW = base::MonoTime{} + std::chrono::hours(1);
constexpr uint64_t NOW_MS = 1'766'000'000'000;

void check(bool ok) {
    if (!ok) std::abort();
}

// An id's number stays below the book's next number (which stops at the
// largest one).
void check_below(std::optional<uint64_t> n, uint64_t next) {
    if (n) check(*n < next || next == UINT64_MAX);
}

void check_invariants(const Session& s) {
    std::set<std::string> listed;
    std::set<std::string> space_ids;
    for (const Space& sp : s.spaces) {
        check(space_ids.insert(sp.id).second);
        check(!sp.tabs.empty());
        check_below(number_of(IdKind::Space, sp.id), s.ids.next_of(IdKind::Space));
        for (const std::string& tab : sp.tabs) {
            check(listed.insert(tab).second);
            const auto t = s.tabs.find(tab);
            check(t != s.tabs.end() && t->second.space == sp.id);
        }
    }
    std::set<std::string> laid_out;
    for (const auto& [id, t] : s.tabs) {
        check(listed.contains(id));
        check_below(number_of(IdKind::Tab, id), s.ids.next_of(IdKind::Tab));
        const auto names = t.layout.panes();
        check(!names.empty());
        for (const std::string& name : names) {
            check(laid_out.insert(name).second);
            const auto p = s.panes.find(name);
            check(p != s.panes.end() && p->second.tab == id);
        }
    }
    check(laid_out.size() == s.panes.size());
    for (const auto& [id, p] : s.panes) {
        check_below(number_of(IdKind::Spawn, id), s.ids.next_of(IdKind::Spawn));
        check_below(p.keeper, s.ids.next_of(IdKind::Spawn));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto json = base::json::parse(text);
    if (!json) return 0;
    auto s =
        Session::from_persisted(*json, IdBook::in_memory("u-1"), AgentRules::none(), NOW, NOW_MS);
    if (!s) return 0;
    check_invariants(*s);
    const std::string first = base::json::dump(s->persisted(AgentRules::none(), NOW, NOW_MS));
    const auto reparsed = base::json::parse(first);
    check(reparsed.has_value());
    auto back = Session::from_persisted(*reparsed, IdBook::in_memory("u-1"), AgentRules::none(),
                                        NOW, NOW_MS);
    check(back.has_value());
    check_invariants(*back);
    check(base::json::dump(back->persisted(AgentRules::none(), NOW, NOW_MS)) == first);
    return 0;
}

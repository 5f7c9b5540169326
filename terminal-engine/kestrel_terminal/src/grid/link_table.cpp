#include "kestrel_terminal/term/cell.hpp"

namespace kestrel_terminal::term::cell::link_table {

namespace {
thread_local LinkScope SCOPE;
constexpr uint64_t MAX_LINKS = uint64_t(1) << 32;
}  // namespace

Reset::Reset(LinkScope previous) : previous_(std::move(previous)) {}

Reset::~Reset() {
    SCOPE = std::move(previous_);
}

Reset enter(LinkScope scope) {
    LinkScope previous = std::exchange(SCOPE, std::move(scope));
    return Reset(std::move(previous));
}

std::optional<uint32_t> intern(const Hyperlink& link) {
    if (SCOPE.kind != LinkScope::Kind::Save) return std::nullopt;
    if (auto it = SCOPE.by_record.find(link.record()); it != SCOPE.by_record.end()) {
        return it->second;
    }
    std::pair<std::string_view, std::string_view> key{link.id(), link.uri()};
    // Not remembered by record: the table does not keep this record alive,
    // and a freed record's address may come back holding another link.
    if (auto it = SCOPE.by_value.find(key); it != SCOPE.by_value.end()) return it->second;
    if (SCOPE.links.size() >= MAX_LINKS) return std::nullopt;
    auto index = uint32_t(SCOPE.links.size());
    SCOPE.links.push_back(link);
    SCOPE.by_record.emplace(link.record(), index);
    SCOPE.by_value.emplace(key, index);
    return index;
}

std::optional<Hyperlink> resolve(uint64_t index) {
    if (SCOPE.kind != LinkScope::Kind::Load || index >= SCOPE.links.size()) return std::nullopt;
    return SCOPE.links[size_t(index)];
}

void load(std::vector<HyperlinkInner> links) {
    if (SCOPE.kind != LinkScope::Kind::Load) return;
    std::vector<Hyperlink> loaded;
    loaded.reserve(links.size());
    for (HyperlinkInner& inner : links) loaded.emplace_back(std::move(inner));
    SCOPE.links = std::move(loaded);
}

std::vector<Hyperlink> take_links() {
    LinkScope taken = std::exchange(SCOPE, LinkScope::off());
    return std::move(taken.links);
}

}  // namespace kestrel_terminal::term::cell::link_table

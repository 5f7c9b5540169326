#include "brisel_mux/keeper/pane/ledger.hpp"

#include <algorithm>

namespace brisel_mux::keeper::ledger {

InputLedger InputLedger::from_entries(const std::vector<std::pair<uint32_t, uint64_t>>& entries) {
    InputLedger l;
    for (const auto& [client, seq] : entries) {
        auto& held = l.highest_[client];
        held = std::max(held, seq);
    }
    return l;
}

bool InputLedger::admit(uint32_t client, uint64_t seq) {
    auto [it, fresh] = highest_.try_emplace(client, seq);
    if (fresh) return true;
    if (seq <= it->second) return false;
    it->second = seq;
    return true;
}

std::vector<std::pair<uint32_t, uint64_t>> InputLedger::entries() const {
    std::vector<std::pair<uint32_t, uint64_t>> out(highest_.begin(), highest_.end());
    std::sort(out.begin(), out.end());
    return out;
}

uint64_t Answered::processed(uint64_t through, uint64_t end) {
    const uint64_t before = through_;
    through_ = std::max(through_, std::min(through, end));
    return before;
}

bool Answered::claim(uint64_t through) {
    if (through <= through_) return false;
    through_ = through;
    return true;
}

}  // namespace brisel_mux::keeper::ledger

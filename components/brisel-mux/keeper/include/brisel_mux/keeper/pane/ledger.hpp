// What a pane has already been given, so that input and terminal replies are
// typed into it exactly once however many brains send them.
//
// A brain that restarts, or an upgrade candidate that takes over, may send
// again what its predecessor sent. Clients number their input per pane; the
// ledger keeps, per client, the highest number typed. Replies (what a
// terminal answers to queries in the output) belong to an output offset; the
// answered mark keeps the offset through which replies have been given.
//
// Both live in the pane's core state and are used only under its lock; both
// only ever rise, and both travel with the pane in a keeper hand-off.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <utility>
#include <vector>

namespace brisel_mux::keeper::ledger {

class InputLedger {
public:
    InputLedger() = default;
    // A ledger carried over from a predecessor keeper.
    static InputLedger from_entries(const std::vector<std::pair<uint32_t, uint64_t>>& entries);

    // True, and the sequence recorded, when the client has no entry or `seq`
    // is above its entry; false, and nothing changed, for a repeat.
    bool admit(uint32_t client, uint64_t seq);

    // Every (client, highest sequence), ordered by client.
    std::vector<std::pair<uint32_t, uint64_t>> entries() const;

private:
    std::unordered_map<uint32_t, uint64_t> highest_;
};

class Answered {
public:
    explicit Answered(uint64_t through = 0) : through_(through) {}
    uint64_t through() const { return through_; }

    // A brain fed the output through `through` into its terminal and found
    // nothing to answer: the mark rises to `through`, but never past the
    // output's `end` and never down. Gives the mark as it was.
    uint64_t processed(uint64_t through, uint64_t end);

    // Claims the output through `through` for a reply: true, and the mark
    // raised, when it lies past the mark; false when that output has been
    // answered already. The caller has checked `through` against the end.
    bool claim(uint64_t through);

private:
    uint64_t through_;
};

}  // namespace brisel_mux::keeper::ledger

// The brain's questions to its keeper about panes, waiting for answers.
//
// The keeper answers the questions about one pane in the order they were
// asked, so the oldest waiter of a (pane, question) takes each answer.
// Waiters are called outside the book's lock.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace brisel_mux::serve::brain {

class QueryBook {
public:
    using Waiter = std::function<void(std::vector<uint64_t>)>;

    void wait(uint64_t pane, uint8_t question, Waiter waiter);
    // Hands the values to the oldest waiter of (pane, question); false when
    // nobody waited, and the values are dropped.
    bool answer(uint64_t pane, uint8_t question, std::vector<uint64_t> values);
    // The pane is gone: each of its waiters is answered with no values.
    void drop_pane(uint64_t pane);
    size_t waiting(uint64_t pane, uint8_t question) const;

private:
    mutable std::mutex mu_;
    std::map<std::pair<uint64_t, uint8_t>, std::deque<Waiter>> waiters_;  // guarded by mu_
};

}  // namespace brisel_mux::serve::brain

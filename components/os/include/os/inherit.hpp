// Descriptors a started program receives at numbers it is told.
//
// Every descriptor of ours is close-on-exec; a child gets one only through
// a list of `Inherited` entries. The parent checks the list before the fork
// (`InheritPlan::make`); the child then places each descriptor with plain
// fcntl/dup2 calls, which are async-signal-safe.
#pragma once

#include <initializer_list>
#include <vector>

#include "base/result.hpp"

namespace brisel_mux::os {

struct Inherited {
    int fd;      // ours
    int number;  // the child's; 3 or above, the standard streams being set apart
};

// A checked list, ready for the child. `apply` runs in the forked child:
// first every source is copied above all numbers in play, so a target never
// overwrites a source still to be placed (nor the child's error pipe, which
// moves up too); then each copy goes to its number without close-on-exec.
class InheritPlan {
public:
    // Refuses numbers below 3, a number given twice and a source that is not
    // an open descriptor. Errors name the descriptor.
    static base::Result<InheritPlan> make(const std::vector<Inherited>& list);

    bool empty() const { return list_.empty(); }

    // Child side, before the standard streams are set: moves every source,
    // and each of `keep` (descriptors the child itself still needs, updated
    // in place), out of the way. False with errno set on failure.
    bool lift(std::initializer_list<int*> keep);
    // Child side, after the standard streams are set: places the copies.
    bool place();

private:
    std::vector<Inherited> list_;
    std::vector<int> lifted_;  // sized before the fork; filled in the child
    int floor_ = 3;
};

}  // namespace brisel_mux::os

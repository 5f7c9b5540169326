#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/fd.hpp"
#include "os/inherit.hpp"

namespace brisel_mux::os {

base::Result<InheritPlan> InheritPlan::make(const std::vector<Inherited>& list) {
    InheritPlan plan;
    for (size_t i = 0; i < list.size(); ++i) {
        const Inherited& item = list[i];
        if (item.number < 3) {
            return base::fail(base::Error::invalid_data(
                fmt::format("cannot hand descriptor {} over as {}: 0 to 2 are the standard streams",
                            item.fd, item.number)));
        }
        for (size_t j = 0; j < i; ++j) {
            if (list[j].number == item.number) {
                return base::fail(base::Error::invalid_data(
                    fmt::format("cannot hand two descriptors over as {}", item.number)));
            }
        }
        if (item.fd < 0 || ::fcntl(item.fd, F_GETFD) < 0) {
            return base::fail(
                base::Error::from_errno(fmt::format("cannot hand descriptor {} over", item.fd),
                                        item.fd < 0 ? EBADF : errno));
        }
        plan.floor_ = std::max({plan.floor_, item.fd + 1, item.number + 1});
    }
    plan.list_ = list;
    plan.lifted_.assign(list.size(), -1);
    return plan;
}

bool InheritPlan::lift(std::initializer_list<int*> keep) {
    if (list_.empty()) return true;
    for (int* fd : keep) {
        if (*fd < 0 || *fd >= floor_) continue;
        const int moved = ::fcntl(*fd, F_DUPFD_CLOEXEC, floor_);
        if (moved < 0) return false;
        *fd = moved;
    }
    for (size_t i = 0; i < list_.size(); ++i) {
        lifted_[i] = ::fcntl(list_[i].fd, F_DUPFD_CLOEXEC, floor_);
        if (lifted_[i] < 0) return false;
    }
    return true;
}

bool InheritPlan::place() {
    for (size_t i = 0; i < list_.size(); ++i) {
        // The copy is never the target itself, so dup2 always makes a new
        // descriptor, and that one is not close-on-exec.
        if (::dup2(lifted_[i], list_[i].number) < 0) return false;
    }
    return true;
}

}  // namespace brisel_mux::os

#include "brisel_mux/serve/upgrade.hpp"

namespace brisel_mux::serve::upgrade {

std::optional<std::string> HoldingSink::candidate_error() const {
    std::lock_guard lock(mu_);
    return failure_;
}

void HoldingSink::fail_candidate(std::string text) {
    std::lock_guard lock(mu_);
    if (!failure_) failure_ = std::move(text);
}

void collect_versions() {}

}  // namespace brisel_mux::serve::upgrade

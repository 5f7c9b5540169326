#include "brisel_mux/serve/relay.hpp"

namespace brisel_mux::serve::letters {

void Relay::keep_in(std::filesystem::path path) {
    std::lock_guard lock(mu_);
    file_ = std::move(path);
}

std::optional<std::filesystem::path> Relay::kept_in() const {
    std::lock_guard lock(mu_);
    return file_;
}

base::json::Json Relay::info() const {
    return base::json::Json::object();
}

void Relay::tick(uint64_t) {}

std::vector<uint64_t> Relay::panes_waiting() const {
    return {};
}

}  // namespace brisel_mux::serve::letters

#include "brisel_mux/serve/sched.hpp"

namespace brisel_mux::serve::detect {

std::shared_ptr<Sched> Sched::make_default() {
    return std::make_shared<Sched>();
}

void Sched::output(std::string_view, base::MonoTime) {}

base::json::Json Sched::info() const {
    auto out = base::json::Json::object();
    out["rules"] = 0;
    return out;
}

std::shared_ptr<const Set> Sched::rules() const {
    std::lock_guard lock(mu_);
    return rules_;
}

void Sched::set_rules(std::shared_ptr<const Set> rules) {
    std::lock_guard lock(mu_);
    rules_ = std::move(rules);
}

}  // namespace brisel_mux::serve::detect

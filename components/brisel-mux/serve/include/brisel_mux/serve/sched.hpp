// The detection scheduler as the brain holds it: one with no work.
//
// Agent detection gives it manifests to judge panes' screens by and a loop
// on the "screen clock" thread; until then nothing asks for screens, so the
// brain neither feeds it output nor starts that thread.
#pragma once

#include <memory>
#include <mutex>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/detect_set.hpp"

namespace brisel_mux::serve::detect {

class Sched {
public:
    static std::shared_ptr<Sched> make_default();

    // Whether any pane's screen is to be judged.
    bool has_work() const { return false; }
    // The pane produced output at `now`.
    void output(std::string_view pane, base::MonoTime now);
    base::json::Json info() const;

    // The current rule set, shared: a set replaced later leaves this one
    // as it is for whoever holds it.
    std::shared_ptr<const Set> rules() const;
    void set_rules(std::shared_ptr<const Set> rules);

private:
    mutable std::mutex mu_;
    std::shared_ptr<const Set> rules_ = Set::empty();
};

}  // namespace brisel_mux::serve::detect

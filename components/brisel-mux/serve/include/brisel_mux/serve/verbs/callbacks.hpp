// Small services of the brain that other parts call: the keeper's Pids
// question, and the callbacks of the state writer, which hold only a weak
// handle so that they may be called into a brain that is going away.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "base/json.hpp"
#include "brisel_mux/serve/brain.hpp"

namespace brisel_mux::serve::verbs {

// Asks the keeper for every process of the pane's job; `answer` gets them,
// or an empty list when the pane goes first.
void ask_pids(brain::Brain& brain, uint64_t pane,
              std::function<void(std::vector<uint64_t>)> answer);

// The session as state.json holds it, read under the plane lock; none once
// the brain is gone.
std::optional<base::json::Json> state_for_writer(const std::weak_ptr<brain::Brain>& weak);
// The journals of the brain's panes, in the table's order; none is kept
// without a state store, and none once the brain is gone.
std::vector<std::shared_ptr<persist::Journal>> journals_for_writer(
    const std::weak_ptr<brain::Brain>& weak);

}  // namespace brisel_mux::serve::verbs

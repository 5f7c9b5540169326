// Which folder the event watcher keeps an eye on for each pane.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"

namespace brisel_mux::serve::session {
class Session;
struct PaneRec;
}  // namespace brisel_mux::serve::session

namespace brisel_mux::serve::verbs {

// A pane's checkout facts, when the checkout reader has any.
using CheckoutFacts = std::function<const base::json::Json*(const session::PaneRec&)>;

// (pane id, folder or none) for every pane, in id order. A pane without
// checkout facts gives its Space's folder; facts whose "read" is false give
// their "checkout_path" when it is a string; any other facts ("read" true,
// missing or not a flag) leave the pane out.
std::vector<std::pair<std::string, std::optional<std::string>>> watch_folders(
    const session::Session& session, const CheckoutFacts& facts);

}  // namespace brisel_mux::serve::verbs

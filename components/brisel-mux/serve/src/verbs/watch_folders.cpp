#include "brisel_mux/serve/verbs/watch_folders.hpp"

#include "brisel_mux/serve/session/session.hpp"

namespace brisel_mux::serve::verbs {

std::vector<std::pair<std::string, std::optional<std::string>>> watch_folders(
    const session::Session& session, const CheckoutFacts& facts) {
    std::vector<std::pair<std::string, std::optional<std::string>>> out;
    for (const auto& [id, rec] : session.panes) {
        const base::json::Json* known = facts ? facts(rec) : nullptr;
        if (!known) {
            std::optional<std::string> folder;
            if (auto space = session.space_of_tab(rec.tab)) folder = session.space_folder(*space);
            out.emplace_back(id, std::move(folder));
            continue;
        }
        if (!known->is_object()) continue;
        auto read = known->find("read");
        if (read == known->end() || !read->is_boolean() || read->get<bool>()) continue;
        std::optional<std::string> path;
        if (auto it = known->find("checkout_path"); it != known->end() && it->is_string()) {
            path = it->get<std::string>();
        }
        out.emplace_back(id, std::move(path));
    }
    return out;
}

}  // namespace brisel_mux::serve::verbs

#include "brisel_mux/serve/states.hpp"

#include <algorithm>
#include <array>

namespace brisel_mux::serve::states {

namespace {

constexpr std::array<std::string_view, 6> FULL_LIFECYCLE_AGENTS = {
    "pi", "omp", "kilo", "kimi", "opencode", "mastracode",
};
constexpr std::array<std::string_view, 2> FULL_LIFECYCLE_SOURCES = {"zudev:", "brisel:"};

}  // namespace

bool full_lifecycle(std::string_view source, std::string_view agent) {
    if (std::find(FULL_LIFECYCLE_AGENTS.begin(), FULL_LIFECYCLE_AGENTS.end(), agent) ==
        FULL_LIFECYCLE_AGENTS.end()) {
        return false;
    }
    return std::any_of(FULL_LIFECYCLE_SOURCES.begin(), FULL_LIFECYCLE_SOURCES.end(),
                       [&](std::string_view prefix) {
                           return source.size() == prefix.size() + agent.size() &&
                                  source.starts_with(prefix) && source.ends_with(agent);
                       });
}

}  // namespace brisel_mux::serve::states

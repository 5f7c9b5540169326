// The agent detection rules as the brain holds them: a set of manifests,
// each a list of rules that judge an agent's screen.
//
// The manifests themselves come with agent detection; until then the set
// holds none, so every detection is the fallback of its agent label and a
// manifest explains no rules.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brisel_mux/serve/session/pane_rec.hpp"

namespace brisel_mux::serve::detect {

// What detection looks at.
struct Observation {
    std::string screen;
    std::optional<std::string> title;
    std::optional<std::string> progress;
};

struct Detection {
    std::optional<std::string> rule;      // the rule that decided
    std::optional<std::string> fallback;  // why no rule decided
    session::AgentState state = session::AgentState::Unknown;
    bool skip_state_update = false;
    bool visible_idle = false;
    bool visible_blocker = false;
    bool visible_working = false;

    // The detection when no rule decides, by the normalised agent label
    // (none: not a known agent).
    static Detection fallback_of(const std::optional<std::string>& label);
};

// One rule of a manifest, judged.
struct RuleRow {
    std::string id;
    int64_t priority = 0;
    session::AgentState state = session::AgentState::Unknown;
    bool matched = false;
};

class Manifest {
public:
    Manifest(std::string id, std::optional<std::string> version)
        : id_(std::move(id)), version_(std::move(version)) {}
    const std::string& id() const { return id_; }
    const std::optional<std::string>& version() const { return version_; }
    // Every rule in file order with whether it holds on `seen`.
    std::vector<RuleRow> explain(const Observation& seen) const;

private:
    std::string id_;
    std::optional<std::string> version_;
};

class Set {
public:
    // The set with no manifests.
    static std::shared_ptr<const Set> empty();

    // The manifest of the agent label `label`, or none.
    const Manifest* for_agent(std::string_view label) const;
    // Judges `seen` for the agent of normalised label `label` (none: not a
    // known agent): by its manifest when the set has one, else the fallback.
    Detection detect(const std::optional<std::string>& label, const Observation& seen) const;
    const std::string& hash() const { return hash_; }

private:
    std::vector<Manifest> manifests_;
    std::string hash_;
};

}  // namespace brisel_mux::serve::detect

#include "glint/action_registry.hpp"

#include <fmt/format.h>

#include "glint/fatal.hpp"

namespace glint {

namespace {

// Filled by static initialisers before `main`, read only afterwards.
constinit std::atomic<const MacroActionBuilder*> registered_actions{nullptr};

// The framework's own registration lives in the same file as the list, so
// linking the registry links it too.
RegisterAction<NoAction> register_no_action;

}  // namespace

void register_action(MacroActionBuilder* node) {
    const MacroActionBuilder* head = registered_actions.load(std::memory_order_relaxed);
    do {
        node->next = head;
    } while (!registered_actions.compare_exchange_weak(head, node, std::memory_order_release,
                                                       std::memory_order_relaxed));
}

const MacroActionBuilder* generate_list_of_all_registered_actions() {
    return registered_actions.load(std::memory_order_acquire);
}

bool is_no_action(const Action& action) {
    return action.type_id() == TypeId::of<NoAction>();
}

const std::string& ActionBuildError::name() const {
    return std::visit([](const auto& v) -> const std::string& { return v.name; }, value_);
}

const base::Error* ActionBuildError::cause() const {
    const auto* failed = std::get_if<BuildError>(&value_);
    return failed ? &failed->error : nullptr;
}

std::string ActionBuildError::to_string() const {
    if (const auto* failed = std::get_if<BuildError>(&value_)) {
        return fmt::format("Error while building action \"{}\": {}", failed->name,
                           failed->error.message());
    }
    return fmt::format("Didn't find an action named \"{}\"", name());
}

std::string ActionBuildError::debug_string() const {
    if (const auto* failed = std::get_if<BuildError>(&value_)) {
        return fmt::format("BuildError {{ name: {:?}, error: {:?} }}", failed->name,
                           failed->error.message());
    }
    return fmt::format("NotFound {{ name: {:?} }}", name());
}

ActionRegistry::ActionRegistry(const MacroActionBuilder* head) {
    for (const MacroActionBuilder* node = head; node; node = node->next) {
        MacroActionData data = node->make();
        std::string name(data.name);
        Entry entry{data.build, data.json_schema};
        if (!actions_by_name_.emplace(name, entry).second) {
            fatal(
                fmt::format("Action with name `{}` already registered (the name may also have been "
                            "registered as a deprecated alias of another action)",
                            name));
        }
        for (std::string_view alias_view : data.deprecated_aliases) {
            std::string alias(alias_view);
            if (!actions_by_name_.emplace(alias, entry).second) {
                fatal(fmt::format(
                    "Action with name `{}` already registered. It is given as a deprecated "
                    "alias of the action `{}`.",
                    alias, name));
            }
            deprecated_aliases_[alias] = name;
            all_names_.push_back(alias);
        }
        names_by_type_[data.type_id] = name;
        all_names_.push_back(name);
        if (data.deprecation_message) {
            deprecation_messages_[name] = std::string(*data.deprecation_message);
        }
        if (data.documentation) documentation_[name] = std::string(*data.documentation);
    }
}

ActionResult<std::unique_ptr<Action>> ActionRegistry::build_action(
    std::string_view name, std::optional<Json> value) const {
    auto it = actions_by_name_.find(std::string(name));
    if (it == actions_by_name_.end()) {
        return tl::unexpected(ActionBuildError::not_found(std::string(name)));
    }
    base::Result<std::unique_ptr<Action>> built =
        it->second.build(value ? std::move(*value) : Json::object());
    if (!built) {
        return tl::unexpected(
            ActionBuildError::build_error(std::string(name), std::move(built.error())));
    }
    return std::move(*built);
}

base::Result<std::unique_ptr<Action>> ActionRegistry::build_action_type(TypeId type) const {
    auto it = names_by_type_.find(type);
    if (it == names_by_type_.end()) {
        return base::fail(
            base::Error::other("no action type registered for " + to_debug_string(type)));
    }
    ActionResult<std::unique_ptr<Action>> built = build_action(it->second, std::nullopt);
    if (!built) return base::fail(base::Error::other(built.error().to_string()));
    return std::move(*built);
}

std::vector<std::pair<std::string, std::optional<Json>>> ActionRegistry::action_schemas(
    SchemaGenerator& generator) const {
    std::vector<std::pair<std::string, std::optional<Json>>> schemas;
    schemas.reserve(all_names_.size());
    for (const std::string& name : all_names_) {
        auto it = actions_by_name_.find(name);
        if (it == actions_by_name_.end()) fatal("All actions in all_names should be registered");
        schemas.emplace_back(name, it->second.json_schema(generator));
    }
    return schemas;
}

}  // namespace glint

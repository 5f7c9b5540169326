// Actions by name: the process-wide list of action registrations, the
// registry the App builds from it once, and the framework's own `NoAction`.
//
// Every action type registers itself at program load with a static
// registration object:
//
//   struct Quit : glint::UnitAction<Quit> {
//       static constexpr std::string_view kName = "brisel::Quit";
//   };
//   static glint::RegisterAction<Quit> register_quit;
//
// The registration pushes a record onto a lock-free list, so it is safe
// however static initialisers interleave; the list is only read afterwards.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/result.hpp"
#include "glint/action.hpp"
#include "glint/type_id.hpp"

namespace glint {

using Json = nlohmann::json;

// Collects the definitions a parameter schema refers to. The actions here
// take no parameters; the key-binding schema writer fills it.
struct SchemaGenerator {
    Json definitions = Json::object();
};

using BuildActionFn = base::Result<std::unique_ptr<Action>> (*)(Json value);
using ActionSchemaFn = std::optional<Json> (*)(SchemaGenerator& generator);

// What one action type tells the registry about itself.
struct MacroActionData {
    std::string_view name;
    TypeId type_id;
    BuildActionFn build = nullptr;
    ActionSchemaFn json_schema = nullptr;
    std::vector<std::string_view> deprecated_aliases;
    std::optional<std::string_view> deprecation_message;
    std::optional<std::string_view> documentation;
};

// One node of the registration list: a function that makes the record,
// and the node pushed before it.
struct MacroActionBuilder {
    MacroActionData (*make)() = nullptr;
    const MacroActionBuilder* next = nullptr;
};

// Pushes `node` onto the head of the process-wide list. `node` must live
// for the rest of the process.
void register_action(MacroActionBuilder* node);
// The head of the list: the most recently pushed registration first.
const MacroActionBuilder* generate_list_of_all_registered_actions();

// Why building an action by name failed.
class ActionBuildError {
public:
    struct NotFound {
        std::string name;
    };
    struct BuildError {
        std::string name;
        base::Error error;
    };

    static ActionBuildError not_found(std::string name) {
        return ActionBuildError(NotFound{std::move(name)});
    }
    static ActionBuildError build_error(std::string name, base::Error error) {
        return ActionBuildError(BuildError{std::move(name), std::move(error)});
    }

    const std::string& name() const;
    bool is_not_found() const { return std::holds_alternative<NotFound>(value_); }
    // The inner error of a failed build.
    const base::Error* cause() const;
    // "Didn't find an action named \"x\"" or
    // "Error while building action \"x\": <error>".
    std::string to_string() const;
    // NotFound { name: "x" } / BuildError { name: "x", error: "..." }.
    std::string debug_string() const;

private:
    explicit ActionBuildError(std::variant<NotFound, BuildError> value)
        : value_(std::move(value)) {}
    std::variant<NotFound, BuildError> value_;
};

template <class T>
using ActionResult = base::Result<T, ActionBuildError>;

// Built once at App creation from the registration list, read-only after.
class ActionRegistry {
public:
    struct Entry {
        BuildActionFn build = nullptr;
        ActionSchemaFn json_schema = nullptr;
    };

    // From the process-wide list.
    ActionRegistry() : ActionRegistry(generate_list_of_all_registered_actions()) {}
    // From the list that starts at `head`. Two registrations of one name,
    // or an alias that equals a name or alias, stop the program.
    explicit ActionRegistry(const MacroActionBuilder* head);

    // Looks `name` (or a deprecated alias) up and builds it from `value`,
    // or from an empty object when none is given.
    ActionResult<std::unique_ptr<Action>> build_action(std::string_view name,
                                                       std::optional<Json> value) const;
    // Builds the registered type with no value.
    base::Result<std::unique_ptr<Action>> build_action_type(TypeId type) const;
    // (name, schema) for every name and alias, in `all_names` order.
    std::vector<std::pair<std::string, std::optional<Json>>> action_schemas(
        SchemaGenerator& generator) const;

    const std::unordered_map<std::string, Entry>& actions_by_name() const {
        return actions_by_name_;
    }
    const std::unordered_map<TypeId, std::string>& names_by_type() const { return names_by_type_; }
    const std::vector<std::string>& all_names() const { return all_names_; }
    const std::unordered_map<std::string, std::string>& deprecated_aliases() const {
        return deprecated_aliases_;
    }
    const std::unordered_map<std::string, std::string>& deprecation_messages() const {
        return deprecation_messages_;
    }
    const std::unordered_map<std::string, std::string>& documentation() const {
        return documentation_;
    }

private:
    std::unordered_map<std::string, Entry> actions_by_name_;
    std::unordered_map<TypeId, std::string> names_by_type_;
    std::vector<std::string> all_names_;
    std::unordered_map<std::string, std::string> deprecated_aliases_;
    std::unordered_map<std::string, std::string> deprecation_messages_;
    std::unordered_map<std::string, std::string> documentation_;
};

// The common body of an action without data: equal to any other action of
// its type, built from any value. `Derived` gives `kName`.
template <class Derived>
class UnitAction : public Action {
public:
    TypeId type_id() const override { return TypeId::of<Derived>(); }
    std::unique_ptr<Action> boxed_clone() const override { return std::make_unique<Derived>(); }
    bool partial_eq(const Action& other) const override { return other.type_id() == type_id(); }
    std::string_view name() const override { return Derived::kName; }

    static base::Result<std::unique_ptr<Action>> build(Json) {
        return std::unique_ptr<Action>(std::make_unique<Derived>());
    }
};

// The registration record of `A`. `A` gives `kName` and a static `build`;
// it may give `json_schema`, `kDeprecatedAliases`, `kDeprecationMessage`
// and `kDocumentation`.
template <class A>
MacroActionData macro_action_data() {
    MacroActionData data;
    data.name = A::kName;
    data.type_id = TypeId::of<A>();
    data.build = [](Json value) { return A::build(std::move(value)); };
    if constexpr (requires(SchemaGenerator & g) { A::json_schema(g); }) {
        data.json_schema = [](SchemaGenerator& g) -> std::optional<Json> {
            return A::json_schema(g);
        };
    } else {
        data.json_schema = [](SchemaGenerator&) -> std::optional<Json> { return std::nullopt; };
    }
    if constexpr (requires { A::kDeprecatedAliases; }) {
        for (std::string_view alias : A::kDeprecatedAliases)
            data.deprecated_aliases.push_back(alias);
    }
    if constexpr (requires { A::kDeprecationMessage; }) {
        data.deprecation_message = A::kDeprecationMessage;
    }
    if constexpr (requires { A::kDocumentation; }) data.documentation = A::kDocumentation;
    return data;
}

// A static object of this type registers `A` at program load.
template <class A>
class RegisterAction {
public:
    RegisterAction() { register_action(&node_); }
    RegisterAction(const RegisterAction&) = delete;
    RegisterAction& operator=(const RegisterAction&) = delete;

private:
    MacroActionBuilder node_{&macro_action_data<A>, nullptr};
};

// The framework's built-in action: a key binding to it unbinds what it
// would otherwise match.
struct NoAction : UnitAction<NoAction> {
    static constexpr std::string_view kName = "quay::NoAction";
    static constexpr std::string_view kDocumentation =
        "Action with special handling which unbinds the keybinding this is associated with,\n"
        "if it is the highest precedence match.";
};

bool is_no_action(const Action& action);

}  // namespace glint

// The App's key bindings, in the least form the core needs: ordered
// bindings, an index over their keystroke sequences and a version counter
// that moves with every change. Matching with contexts is the key-dispatch
// module's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "glint/action.hpp"

namespace glint {

struct KeyBinding {
    std::vector<std::string> keystrokes;
    std::unique_ptr<Action> action;
    std::optional<std::string> context_predicate;

    KeyBinding(std::vector<std::string> keystrokes, std::unique_ptr<Action> action,
               std::optional<std::string> context_predicate = std::nullopt)
        : keystrokes(std::move(keystrokes)),
          action(std::move(action)),
          context_predicate(std::move(context_predicate)) {}
    KeyBinding(const KeyBinding& other)
        : keystrokes(other.keystrokes),
          action(other.action ? other.action->boxed_clone() : nullptr),
          context_predicate(other.context_predicate) {}
    KeyBinding(KeyBinding&&) noexcept = default;
};

class Keymap {
public:
    void add_binding(KeyBinding binding);
    // Removes every binding and advances the version.
    void clear();
    // Every binding whose keystrokes are exactly `input`, in binding order.
    std::vector<KeyBinding> all_bindings_for_input(const std::vector<std::string>& input) const;

    size_t size() const { return bindings_.size(); }
    uint64_t version() const { return version_; }

private:
    std::vector<KeyBinding> bindings_;
    std::unordered_map<std::string, std::vector<size_t>> by_input_;
    uint64_t version_ = 0;
};

}  // namespace glint

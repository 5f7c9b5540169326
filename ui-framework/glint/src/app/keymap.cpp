#include "glint/keymap.hpp"

namespace glint {

namespace {

// Keystroke texts never hold a newline, so one joins a sequence unambiguously.
std::string key_of(const std::vector<std::string>& keystrokes) {
    std::string key;
    for (const std::string& keystroke : keystrokes) {
        key.append(keystroke);
        key.push_back('\n');
    }
    return key;
}

}  // namespace

void Keymap::add_binding(KeyBinding binding) {
    by_input_[key_of(binding.keystrokes)].push_back(bindings_.size());
    bindings_.push_back(std::move(binding));
    ++version_;
}

void Keymap::clear() {
    bindings_.clear();
    by_input_.clear();
    ++version_;
}

std::vector<KeyBinding> Keymap::all_bindings_for_input(
    const std::vector<std::string>& input) const {
    std::vector<KeyBinding> found;
    auto it = by_input_.find(key_of(input));
    if (it == by_input_.end()) return found;
    for (size_t index : it->second) found.push_back(bindings_[index]);
    return found;
}

}  // namespace glint

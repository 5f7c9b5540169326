// Key names, as "pane.send_keys" takes them, turned into the bytes a
// terminal sends for those keys.
//
// A name is modifier words and one key joined by "+" ("ctrl+shift+tab",
// "alt+x", "pgdn", "f5", "A"), case-insensitive except for a single
// character. The bytes follow the pane's keyboard modes: the kitty keyboard
// flags its program switched on and DECCKM (application cursor keys).
// Pure functions; nothing here keeps state.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/io.hpp"
#include "base/result.hpp"

namespace brisel_mux::serve::keys {

enum class Kind : uint8_t {
    Char,
    Enter,
    Tab,
    BackTab,
    Backspace,
    Escape,
    // From here on the keys that the kitty flags leave to their legacy bytes
    // unless every key is to be reported.
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    Insert,
    Delete,
    F,
};

namespace mods {
inline constexpr uint8_t SHIFT = 1;
inline constexpr uint8_t ALT = 2;
inline constexpr uint8_t CTRL = 4;
inline constexpr uint8_t SUPER = 8;
inline constexpr uint8_t HYPER = 16;
}  // namespace mods

// The kitty keyboard protocol's progressive-enhancement flags.
namespace flags {
inline constexpr uint8_t DISAMBIGUATE = 1;
inline constexpr uint8_t EVENT_TYPES = 2;
inline constexpr uint8_t ALTERNATE_KEYS = 4;
inline constexpr uint8_t ALL_AS_ESCAPES = 8;
inline constexpr uint8_t ASSOCIATED_TEXT = 16;
}  // namespace flags

struct Key {
    Kind kind = Kind::Char;
    uint8_t number = 0;      // F keys only
    char32_t character = 0;  // Char only
    uint8_t modifiers = 0;
    friend bool operator==(const Key&, const Key&) = default;
};

// The key a name names; the error says which name could not be read.
base::Result<Key> parse(std::string_view name);
// The key's bytes under keyboard `flags` and application cursor keys; empty
// when the key has none in those modes (F13 in the legacy forms).
base::Bytes encode(const Key& key, uint8_t flags, bool app_cursor);

// Every name's bytes, in order; or the first name that does not parse, in
// which case nothing is encoded.
struct BadName {
    std::string name;
};
base::Result<base::Bytes, BadName> encode_all(std::span<const std::string> names, uint8_t flags,
                                              bool app_cursor);

}  // namespace brisel_mux::serve::keys

// A terminal's configuration and the engine's version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vetch/ansi.hpp"

namespace kestrel_terminal::term {

// What a program may do with the clipboards through OSC 52.
enum class Osc52 : uint8_t { NoAccess = 0, CopyOnly = 1, PasteOnly = 2, CopyAndPaste = 3 };

inline bool allows_store(Osc52 access) {
    return access == Osc52::CopyOnly || access == Osc52::CopyAndPaste;
}
inline bool allows_load(Osc52 access) {
    return access == Osc52::PasteOnly || access == Osc52::CopyAndPaste;
}

// Characters that end a word for word-wise selection.
inline constexpr std::string_view DEFAULT_WORD_SEPARATORS = ",\u2502`|:\"' ()[]{}<>\t";

struct Config {
    std::size_t history_lines = 10000;
    std::string word_separators{DEFAULT_WORD_SEPARATORS};
    vetch::ansi::CursorStyle default_cursor_style{vetch::ansi::CursorShape::Block, false};
    std::optional<vetch::ansi::CursorStyle> vi_cursor_style;
    // Honour the kitty keyboard protocol sequences.
    bool keyboard_protocol = false;
    // Programs may set the clipboard but not read it unless an owner decides
    // otherwise: reading lets any program in a pane see what the user copied.
    Osc52 clipboard_access = Osc52::CopyOnly;
};

// The engine's version as programs see it (secondary device attributes).
inline constexpr std::string_view ENGINE_VERSION = "0.26.0";

// A version text as one number: the part after the last "-" is dropped and
// the dot-separated pieces are weighted by powers of 100 from the right; a
// piece that is not an unsigned decimal number (a leading "+" allowed) counts
// as 0. "0.26.0" gives 2600, "1.2.3-dev" 10203.
std::size_t version_number(std::string_view version);

}  // namespace kestrel_terminal::term

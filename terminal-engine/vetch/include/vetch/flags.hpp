// Named bit sets and their text forms.
//
// A flag set is an unsigned integer with a table of names in a fixed order;
// combined names (several bits under one name) come after their parts, so
// the text form writes the parts and never the combination. The same rules
// serve every set of the engine: keyboard modes here, terminal modes, row
// marks and cell flags in the terminal.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace vetch {

struct FlagName {
    std::string_view name;
    uint64_t bits;
};

// The names of `value` in table order, joined by " | ": a name is written
// when all its bits are set and some of them are not yet covered by an
// earlier name; leftover bits follow as "0x" and lower-case hexadecimal.
// The empty set gives "".
std::string flags_text(uint64_t value, std::span<const FlagName> table);

// As `flags_text`, except that the empty set gives "0x0".
std::string flags_debug(uint64_t value, std::span<const FlagName> table);

// Reads a text form back: pieces separated by "|", each a name of the table
// or "0x" and a hexadecimal number that fits `width_bits`. Blanks around
// pieces are ignored; an empty text is the empty set. Errors:
// "encountered empty flag", "invalid hex flag `..`", "unrecognized named
// flag `..`".
base::Result<uint64_t> parse_flags(std::string_view text, std::span<const FlagName> table,
                                   unsigned width_bits);

}  // namespace vetch

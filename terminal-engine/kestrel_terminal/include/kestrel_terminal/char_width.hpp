// Display width of a character in terminal cells.
//
// From one pinned table generated out of the Unicode data
// (scripts/gen_char_width.py), never from the C library, so that every copy of
// the engine lays out the same text the same way on every machine.
#pragma once

#include <string_view>

namespace kestrel_terminal {

// 2 for East Asian wide and fullwidth characters, 0 for combining marks,
// format characters (except the soft hyphen), Hangul medial vowels and final
// consonants, controls and surrogates, 1 for everything else (unassigned code
// points and values beyond U+10FFFF included).
int char_width(char32_t c);

// The Unicode version the table was generated from.
std::string_view char_width_unicode_version();

}  // namespace kestrel_terminal

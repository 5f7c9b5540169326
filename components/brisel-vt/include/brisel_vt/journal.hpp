// Journal lines: one styled line per grid row for a pane's history journal.
// Colours and attributes travel as SGR sequences and nothing else (no cursor
// movement, no OSC, no line end); underline colours and hyperlinks are not
// kept, and every underline style reads as a plain underline.
#pragma once

#include <string>
#include <string_view>

#include "kestrel_terminal/grid.hpp"

namespace brisel_vt::journal {

using kestrel_terminal::grid::Row;
using vetch::ansi::Color;

// The row as a journal line. Trailing cells that look blank (a space or a
// spacer on the default background, without inverse or underline) are cut.
std::string line(const Row& row);

// The line without its SGR sequences: from each ESC through the next `m`
// is dropped, and an ESC with no `m` after it drops the rest of the line.
std::string plain(std::string_view line);

// Appends one colour's SGR parameters (each preceded by ";"): `base` + i for
// the eight ANSI colours, `bright` + i for the bright ones, `extended`;5;n
// for indexed and `extended`;2;r;g;b for RGB colours. The default and other
// special named colours (16 and up) write nothing.
void color_params(std::string& out, Color color, int base, int bright, int extended);

}  // namespace brisel_vt::journal

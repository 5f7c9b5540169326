// The screen serialiser: one terminal model as a byte stream that, fed into
// a fresh terminal of the same size, rebuilds the same picture and the same
// parser-visible state: history and screen with colours, attributes,
// hyperlinks, wide characters, wrapped lines, tab cells and prompt marks;
// both screens; cursors and saved cursors with their renditions and
// character sets; scroll region, tab stops, modes, keyboard mode stacks,
// cursor style, titles and palette; the character a later REP repeats; and
// the bytes of a sequence that was still open.
//
// What the stream cannot rebuild exactly is never dropped in silence: each
// case adds an `Approximation`, and a snapshot with any is approximate.
//
// The stream carries all kept history, not the screen alone: a replica that
// is later widened pulls lines back out of its history when it reflows, and
// must pull back the same ones.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/io.hpp"
#include "kestrel_terminal/term.hpp"

namespace brisel_vt::serialize {

using kestrel_terminal::Line;
using kestrel_terminal::grid::Cursor;
using kestrel_terminal::grid::Grid;
using kestrel_terminal::term::Term;

// What the stream needs besides the model.
struct SnapshotExtras {
    // The unfinished sequence or partial character the parser holds; written
    // last so the replica's parser ends inside the same sequence.
    base::Bytes tail;
    // The held sequence lost bytes.
    bool tail_overflowed = false;
    // A capability request (DCS + q) was being collected.
    bool request_open = false;
    // OSC strings that rebuild the OSC scanner's own state; written verbatim.
    base::Bytes osc_state;
    // The body of the last working-directory report.
    std::optional<std::string> cwd;
    // Bytes fed so far; passed through.
    uint64_t fed = 0;
    // The last printed character: what a REP would repeat.
    std::optional<char32_t> preceding;
    // The Windows console input mode (private mode 9001).
    bool win32_input = false;
};

enum class ApproxKind : uint8_t {
    Row = 0,
    Cursor = 1,
    Preceding = 2,
    TitleStack = 3,
    Carry = 4,
    ScrollRegion = 5,
};

// Details of a Row approximation.
enum class RowDetail : uint8_t {
    WidePair = 0,        // a wide pair or spacer written differently
    TabAtEdge = 1,       // a tab cell in the last column of a wrapping row
    LastRowWrapped = 2,  // the last row written wraps into nothing
    WrapAtCursor = 3,    // the cell printed again for a pending wrap wraps
    InnerWrap = 4,       // a cell other than the last of its row wraps
};

// Details of a Cursor approximation.
enum class CursorDetail : uint8_t {
    OutsideRegion = 0,  // origin mode with the cursor outside the region
    PendingWrap = 1,    // the pending wrap cannot be re-created
    PrimarySaved = 2,   // alternate screen up, primary saved cursor differs
    CursorShape = 3,    // a shape with no DECSCUSR form
};

// One thing the stream rebuilds only approximately. Fields a kind does not
// use are 0; `screen` is 0 for the primary screen, 1 for the alternate one;
// `line` is a grid line (negative in history).
struct Approximation {
    uint8_t kind = 0;
    uint8_t detail = 0;
    uint8_t screen = 0;
    int32_t line = 0;

    friend bool operator==(const Approximation&, const Approximation&) = default;
};

struct Snapshot {
    base::Bytes bytes;
    std::vector<Approximation> approximations;
    uint64_t fed = 0;
    // History lines written for the primary screen.
    uint64_t history = 0;
    uint16_t columns = 0;
    uint16_t lines = 0;
};

// Writes the whole stream. At most `scrollback_limit` history lines of the
// primary screen are written. `buffer`'s storage is reused. The model must
// not be inside a held synchronized update: bytes held back are on no grid.
Snapshot write_snapshot(const Term& term, const SnapshotExtras& extras, uint64_t scrollback_limit,
                        base::Bytes buffer);

// How printing a screen cell again gives the replica the wanted preceding
// character.
struct RepeatSource {
    enum class Way : uint8_t { Plain, LineDrawing };
    Line line = 0;
    size_t column = 0;
    Way way = Way::Plain;
    friend bool operator==(const RepeatSource&, const RepeatSource&) = default;
};

// The first screen cell (top to bottom, left to right) whose printing makes
// the replica's preceding character `preceding`: the cell shows it (or ends
// in it), or shows its line-drawing glyph.
std::optional<RepeatSource> repeat_source(const Grid& grid, char32_t preceding, size_t columns);

// The cursor of a fresh grid: top left, blank template, ASCII sets, no
// pending wrap.
bool cursor_is_default(const Cursor& cursor);

// The glyph the line-drawing set shows for `c` (0x5F..0x7E), else `c`.
char32_t line_drawing_glyph(char32_t c);

}  // namespace brisel_vt::serialize

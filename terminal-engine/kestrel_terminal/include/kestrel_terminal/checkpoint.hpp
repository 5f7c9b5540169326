// The grid checkpoint: the exact record of a terminal's two screens (each
// grid with its scrollback, the four cursors, which screen is up) as compact
// JSON, carried inside the terminal state's checkpoint across a restart or a
// live upgrade.
//
// Writing emits members in a fixed order and leaves out members at their
// default, so a blank cell costs "{}". Hyperlinks are numbered through the
// thread's link table (term/cell.hpp) when one is being built, else written
// inline. The same grids and table state always give the same bytes.
//
// Reading accepts each record as an object (any member order, unknown
// members skipped) or as an array of its member values, and checks types
// only. The records it gives are not yet fit for a terminal: `accept` checks
// them against the terminal's shape and the grid ceilings (term/size.hpp)
// and only then `into_grids` builds grids.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/json.hpp"
#include "base/result.hpp"
#include "kestrel_terminal/grid.hpp"
#include "kestrel_terminal/term/size.hpp"

namespace kestrel_terminal::term {

// A grid's ring as read, before any check: rows may have any width and
// `occ` any value.
struct StorageRecord {
    std::vector<grid::Row> inner;
    uint64_t zero = 0;
    uint64_t visible_lines = 0;
    uint64_t len = 0;
    // The reader stopped keeping rows: the ring passed the row or cell
    // ceilings, which no terminal accepts.
    bool over_limits = false;
};

struct GridRecord {
    StorageRecord raw;
    uint64_t columns = 0;
    uint64_t lines = 0;
    uint64_t display_offset = 0;
    uint64_t max_scroll_limit = 0;

    static GridRecord capture(const grid::Grid& grid);
};

struct GridCheckpoint {
    GridRecord active;  // the grid on screen
    GridRecord inactive;
    grid::Cursor active_cursor;
    grid::Cursor active_saved;
    grid::Cursor inactive_cursor;
    grid::Cursor inactive_saved;
    bool alternate = false;  // the alternate screen is the one on screen

    // A copy of the terminal's grids (extras shared, not copied).
    static GridCheckpoint capture(const grid::Grid& active, const grid::Grid& inactive,
                                  bool alternate);

    // Whether a terminal of `lines` x `columns` keeping `scrollback` history
    // lines on its primary screen, with the alternate screen up or not, may
    // take these grids. Errors: "invalid grid checkpoint storage or screen
    // mode", "invalid grid checkpoint cursor".
    base::Status accept(uint64_t lines, uint64_t columns, uint64_t scrollback,
                        bool alternate) const;

    // The grids, active first, each with its cursor and saved cursor. Only
    // for a checkpoint that `accept` passed. Spare rows (kept for reuse, not
    // shown) of another width are brought to the grid's width, since the
    // grid will later make them live as they are.
    std::pair<grid::Grid, grid::Grid> into_grids() &&;
};

// Writes the checkpoint of the live grids into `sink` (cursors from the
// grids themselves). Fails only when the sink does; an interrupted write is
// retried. Output goes out in small pieces, never as one whole text.
base::Status write_grid_checkpoint(const grid::Grid& active, const grid::Grid& inactive,
                                   bool alternate, base::ByteSink& sink);
base::Status write_grid_checkpoint(const GridCheckpoint& checkpoint, base::ByteSink& sink);

// Reads a checkpoint from its text (white space may surround it, nesting at
// most 127 levels) or from a value already parsed. Hyperlink numbers resolve
// through the thread's loaded link table.
base::json::JResult<GridCheckpoint> read_grid_checkpoint(std::string_view text);
base::json::JResult<GridCheckpoint> grid_checkpoint_from_json(const base::json::Json& value);

// Reads the rows of a grid checkpoint while its text is parsed
// (`base::json::parse` with this detour): each row and each cell is read as
// it completes, so no list of them ever stands as one tree, and a ring past
// the ceilings of term/size.hpp stops being kept. Unknown members are
// checked and dropped. Errors come out exactly as from the whole tree,
// through `grid_checkpoint_from_json` with the same detour.
class CheckpointRows : public base::json::Detour {
public:
    // The tag of the grid checkpoint's own record; a wrapping detour gives it
    // to the container that holds one and passes on every tag from 1 to LAST.
    static constexpr int CHECKPOINT = 1;
    static constexpr int LAST = 16;

    explicit CheckpointRows(bool checkpoint_at_root = true) : at_root_(checkpoint_at_root) {}

    int tag(int parent, bool parent_is_array, std::string_view key, size_t index,
            bool is_array) override;
    bool takes(int tag) const override;
    void take(int tag, base::json::Json&& element) override;
    void closed(int tag, base::json::Json& value) override;

    struct RowList {
        std::vector<grid::Row> rows;
        std::optional<base::json::JsonError> error;  // the first row's that failed
        bool over_limits = false;
        uint64_t cells = 0;
    };
    struct CellList {
        std::vector<cell::Cell> cells;
        std::optional<base::json::JsonError> error;  // the first cell's that failed
    };

    // What a list of rows read while parsing became, by the mark the parse
    // left in its place; for the reader that walks the tree afterwards.
    RowList take_rows(size_t mark);

private:
    void over(RowList& list);

    bool at_root_;
    std::vector<RowList> lists_;
    CellList cells_;
};

base::json::JResult<GridCheckpoint> grid_checkpoint_from_json(const base::json::Json& value,
                                                              CheckpointRows& rows);

// The record forms shared with the rest of a terminal checkpoint.
void write_rgb(std::string& out, vetch::ansi::Rgb rgb);
base::json::JResult<vetch::ansi::Rgb> read_rgb(const base::json::Json& value);
void write_json_string(std::string& out, std::string_view text);

}  // namespace kestrel_terminal::term

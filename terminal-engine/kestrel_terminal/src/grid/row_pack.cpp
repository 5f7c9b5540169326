// Packed rows: the compact form history rows are kept in.
//
// One heap block per row, laid out as
//   header | extras (cell index + handle) | attribute runs | text
// The cells from `stored` on are all blanks in the background `tail_bg` and
// are not kept. Each stored cell gives one character to the text, as a
// little-endian base-128 number (one byte for ASCII), so any value a cell
// may hold survives. A run gives `count` cells their colours and flags; a
// row of only default attributes has no run at all. A run of wide pairs
// holds characters each followed by its spacer, which is not kept: it is a
// space in the same colours whose flags trade WIDE_CHAR for
// WIDE_CHAR_SPACER. Runs are written and read through memcpy, unaligned.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <string>

#include "kestrel_terminal/grid/row.hpp"

namespace kestrel_terminal::grid::row {

using term::cell::Color;
using term::cell::ExtraRef;
using term::cell::Flags;
using term::cell::NamedColor;

struct Packed {
    uint16_t width;
    uint16_t stored;
    Color tail_bg;
    uint16_t runs;
    uint16_t extras;
    uint32_t bytes;  // the whole block
};
static_assert(sizeof(Packed) == 16 && alignof(Packed) <= 4);

namespace {

std::atomic<uint64_t> UNPACKS{0};

struct PackedExtra {
    uint32_t cell;
    ExtraRef extra;
};

// One run as stored: count, mode, then fg, bg and flags as the cell lays
// them out (ATTRS bytes from the cell's fg on).
constexpr size_t ATTRS_AT = offsetof(Cell, fg);
constexpr size_t ATTRS = 10;
static_assert(offsetof(Cell, bg) == ATTRS_AT + 4 && offsetof(Cell, flags) == ATTRS_AT + 8 &&
              sizeof(Flags) == 2);
constexpr size_t RUN_BYTES = 2 + 2 + ATTRS;
enum : uint16_t { SINGLE = 0, WIDE_PAIRS = 1 };

struct Run {
    uint16_t count = 0;  // cells
    uint16_t mode = SINGLE;
    unsigned char attrs[ATTRS];

    void take_attrs(const Cell& cell) {
        std::memcpy(attrs, reinterpret_cast<const unsigned char*>(&cell) + ATTRS_AT, ATTRS);
    }
    void give_attrs(Cell& cell) const {
        std::memcpy(reinterpret_cast<unsigned char*>(&cell) + ATTRS_AT, attrs, ATTRS);
    }
};

// A cell's attributes as two numbers, for quick comparison.
uint64_t attrs_head(const Cell& cell) {
    uint64_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&cell) + ATTRS_AT, 8);
    return v;
}
uint16_t attrs_tail(const Cell& cell) {
    uint16_t v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(&cell) + ATTRS_AT + 8, 2);
    return v;
}

void put_run(unsigned char* at, const Run& r) {
    std::memcpy(at, &r.count, 2);
    std::memcpy(at + 2, &r.mode, 2);
    std::memcpy(at + 4, r.attrs, ATTRS);
}

Run get_run(const unsigned char* at) {
    Run r;
    std::memcpy(&r.count, at, 2);
    std::memcpy(&r.mode, at + 2, 2);
    std::memcpy(r.attrs, at + 4, ATTRS);
    return r;
}

unsigned char* put_char(unsigned char* out, char32_t c) {
    auto v = uint32_t(c);
    while (v >= 0x80) {
        *out++ = uint8_t(v | 0x80);
        v >>= 7;
    }
    *out++ = uint8_t(v);
    return out;
}

char32_t get_char(const unsigned char*& at) {
    uint32_t v = 0;
    for (unsigned shift = 0;; shift += 7) {
        uint8_t byte = *at++;
        v |= uint32_t(byte & 0x7f) << shift;
        if (!(byte & 0x80)) return char32_t(v);
    }
}

bool is_tail_blank(const Cell& cell, Color bg) {
    return cell.c == U' ' && cell.fg == Color(NamedColor::Foreground) && cell.bg == bg &&
           cell.flags.is_empty() && !cell.extra;
}

// Whether `spacer` is exactly what a wide-pairs run makes after `wide`.
bool is_plain_spacer(const Cell& wide, const Cell& spacer) {
    if (!wide.flags.contains(Flags::WIDE_CHAR) || wide.flags.contains(Flags::WIDE_CHAR_SPACER)) {
        return false;
    }
    Flags expected = wide.flags;
    expected.remove(Flags::WIDE_CHAR);
    expected.insert(Flags::WIDE_CHAR_SPACER);
    return spacer.c == U' ' && spacer.fg == wide.fg && spacer.bg == wide.bg &&
           spacer.flags == expected;
}

size_t extras_offset(uint16_t extras) {
    return extras ? (sizeof(Packed) + alignof(PackedExtra) - 1) / alignof(PackedExtra) *
                        alignof(PackedExtra)
                  : sizeof(Packed);
}

PackedExtra* extras_of(Packed* p) {
    return reinterpret_cast<PackedExtra*>(reinterpret_cast<unsigned char*>(p) +
                                          extras_offset(p->extras));
}

const unsigned char* runs_of(const Packed* p) {
    return reinterpret_cast<const unsigned char*>(p) + extras_offset(p->extras) +
           p->extras * sizeof(PackedExtra);
}

Packed* allocate(size_t bytes) {
    return static_cast<Packed*>(::operator new(bytes));
}

void destroy(Packed* p) {
    if (!p) return;
    PackedExtra* extras = extras_of(p);
    for (uint16_t i = 0; i < p->extras; ++i) extras[i].~PackedExtra();
    ::operator delete(p);
}

Packed* clone(const Packed* p) {
    Packed* copy = allocate(p->bytes);
    std::memcpy(static_cast<void*>(copy), p, p->bytes);
    // The handles were copied as bits: count the new owners.
    PackedExtra* extras = extras_of(copy);
    const PackedExtra* from = extras_of(const_cast<Packed*>(p));
    for (uint16_t i = 0; i < p->extras; ++i) {
        new (&extras[i].extra) ExtraRef(from[i].extra);
    }
    return copy;
}

// Scratch space reused by every packing on a thread.
struct Scratch {
    std::vector<Run> runs;
    std::vector<uint32_t> extra_cells;
    std::vector<unsigned char> text;
};

// Packs `cells`; null when the row cannot be packed (too wide for the
// block's counts).
// Cells from `occ` on are known blanks in the last cell's background.
Packed* pack_cells(std::span<const Cell> cells, size_t occ) {
    if (cells.empty() || cells.size() > UINT16_MAX) return nullptr;
    thread_local Scratch scratch;
    auto& [runs, extra_cells, text] = scratch;
    runs.clear();
    extra_cells.clear();

    const Color tail_bg = cells.back().bg;
    size_t stored = std::min(occ, cells.size());
    assert(std::all_of(cells.begin() + ptrdiff_t(stored), cells.end(),
                       [&](const Cell& cell) { return is_tail_blank(cell, tail_bg); }));
    while (stored > 0 && is_tail_blank(cells[stored - 1], tail_bg)) --stored;

    // At most five bytes a character.
    if (text.size() < stored * 5) text.resize(stored * 5);
    unsigned char* out = text.data();
    auto unit_mode = [&](size_t i) {
        const Cell& cell = cells[i];
        if (cell.flags.contains(Flags::WIDE_CHAR) && i + 1 < stored &&
            is_plain_spacer(cell, cells[i + 1])) [[unlikely]] {
            return WIDE_PAIRS;
        }
        return SINGLE;
    };
    for (size_t i = 0; i < stored;) {
        // One run: units of the first one's attributes and mode.
        const uint64_t head = attrs_head(cells[i]);
        const uint16_t tail = attrs_tail(cells[i]);
        const uint16_t mode = unit_mode(i);
        const uint16_t step = mode == WIDE_PAIRS ? 2 : 1;
        const size_t first = i;
        do {
            const Cell& cell = cells[i];
            if (cell.extra) [[unlikely]]
                extra_cells.push_back(uint32_t(i));
            if (step == 2 && cells[i + 1].extra) [[unlikely]]
                extra_cells.push_back(uint32_t(i + 1));
            if (cell.c < 0x80) [[likely]] {
                *out++ = uint8_t(cell.c);
            } else {
                out = put_char(out, cell.c);
            }
            i += step;
        } while (i < stored && attrs_head(cells[i]) == head && attrs_tail(cells[i]) == tail &&
                 (!cells[i].flags.contains(Flags::WIDE_CHAR) || mode == WIDE_PAIRS) &&
                 unit_mode(i) == mode);
        Run& run = runs.emplace_back();
        run.count = uint16_t(i - first);
        run.mode = mode;
        run.take_attrs(cells[first]);
    }
    // One run of plain cells is left out.
    if (runs.size() == 1 && runs[0].mode == SINGLE) {
        Run plain;
        plain.take_attrs(Cell());
        if (std::memcmp(plain.attrs, runs[0].attrs, ATTRS) == 0) runs.clear();
    }
    if (runs.size() > UINT16_MAX || extra_cells.size() > UINT16_MAX) return nullptr;
    const size_t text_bytes = size_t(out - text.data());

    const auto extras = uint16_t(extra_cells.size());
    const size_t runs_at = extras_offset(extras) + extras * sizeof(PackedExtra);
    const size_t bytes = runs_at + runs.size() * RUN_BYTES + text_bytes;
    Packed* p = allocate(bytes);
    *p = Packed{uint16_t(cells.size()), uint16_t(stored), tail_bg,
                uint16_t(runs.size()),  extras,           uint32_t(bytes)};
    PackedExtra* extra_out = extras_of(p);
    for (uint16_t i = 0; i < extras; ++i) {
        new (&extra_out[i]) PackedExtra{extra_cells[i], cells[extra_cells[i]].extra};
    }
    auto* at = reinterpret_cast<unsigned char*>(p) + runs_at;
    for (const Run& run : runs) {
        put_run(at, run);
        at += RUN_BYTES;
    }
    if (text_bytes > 0) std::memcpy(at, text.data(), text_bytes);
    return p;
}

void unpack_into(const Packed* p, std::vector<Cell>& cells) {
    cells.assign(p->width, Cell::blank(p->tail_bg));
    const unsigned char* runs = runs_of(p);
    const unsigned char* text = runs + p->runs * RUN_BYTES;
    if (p->runs == 0) {
        const Color bg = NamedColor::Background;
        for (size_t i = 0; i < p->stored; ++i) {
            Cell& cell = cells[i];
            cell.c = get_char(text);
            cell.bg = bg;
        }
    } else {
        size_t i = 0;
        for (uint16_t r = 0; r < p->runs; ++r) {
            const Run run = get_run(runs + r * RUN_BYTES);
            const size_t end = i + run.count;
            while (i < end) {
                Cell& cell = cells[i++];
                cell.c = get_char(text);
                run.give_attrs(cell);
                if (run.mode == WIDE_PAIRS) {
                    Cell& spacer = cells[i++];
                    run.give_attrs(spacer);
                    spacer.flags.remove(Flags::WIDE_CHAR);
                    spacer.flags.insert(Flags::WIDE_CHAR_SPACER);
                }
            }
        }
    }
    const PackedExtra* extras = extras_of(const_cast<Packed*>(p));
    for (uint16_t i = 0; i < p->extras; ++i) cells[extras[i].cell].extra = extras[i].extra;
}

}  // namespace

Row Row::packed_blank(size_t columns) {
    assert(columns > 0);
    if (columns > UINT16_MAX) return Row(columns);
    Row row(std::vector<Cell>(), 0, RowMarks());
    row.packed_ = allocate(sizeof(Packed));
    *row.packed_ = Packed{uint16_t(columns), 0, NamedColor::Background, 0, 0, sizeof(Packed)};
    return row;
}

Row::Row(const Row& other)
    : marks(other.marks),
      inner_(other.inner_),
      packed_(other.packed_ ? clone(other.packed_) : nullptr),
      occ_(other.occ_) {}

Row& Row::operator=(const Row& other) {
    if (this != &other) *this = Row(other);
    return *this;
}

Row::~Row() {
    destroy(packed_);
}

size_t Row::packed_width() const {
    return packed_->width;
}

void Row::free_packed() {
    destroy(std::exchange(packed_, nullptr));
}

void Row::unpack_cells() const {
    UNPACKS.fetch_add(1, std::memory_order_relaxed);
    unpack_into(packed_, inner_);
}

void Row::unpack_for_good() {
    if (inner_.empty()) unpack_into(packed_, inner_);
    free_packed();
}

void Row::pack() {
    std::vector<Cell> cells = pack_and_take();
    (void)cells;
}

std::vector<Cell> Row::pack_and_take() {
    if (packed_) {
        shed();
        return {};
    }
    packed_ = pack_cells(inner_, occ_);
    if (!packed_) return {};
    return std::exchange(inner_, {});
}

void Row::shed() const {
    if (packed_ && !inner_.empty()) std::vector<Cell>().swap(inner_);
}

void Row::adopt(std::vector<Cell> cells, size_t occ) {
    assert(!cells.empty());
    free_packed();
    inner_ = std::move(cells);
    occ_ = uint32_t(std::min(occ, inner_.size()));
}

void Row::prefetch() const {
    __builtin_prefetch(this);
    if (packed_) __builtin_prefetch(packed_, 1);
}

uint64_t Row::unpack_count() {
    return UNPACKS.load(std::memory_order_relaxed);
}

bool Row::wraps() const {
    if (!packed_ || !inner_.empty()) {
        return !inner_.empty() && inner_.back().flags.contains(Flags::WRAPLINE);
    }
    // Past the stored cells come blanks, which carry no flags; a stored last
    // cell (or the spacer of a last wide pair) has its run's flags.
    if (packed_->stored < packed_->width || packed_->runs == 0) return false;
    const Run last = get_run(runs_of(packed_) + (packed_->runs - 1) * RUN_BYTES);
    Flags flags;
    std::memcpy(static_cast<void*>(&flags), last.attrs + 8, sizeof(Flags));
    return flags.contains(Flags::WRAPLINE);
}

void Row::read_into(std::vector<Cell>& out) const {
    if (packed_ && inner_.empty()) {
        unpack_into(packed_, out);
    } else {
        out.assign(inner_.begin(), inner_.end());
    }
}

bool Row::resize_packed(size_t columns) {
    if (!packed_ || columns == 0 || columns > UINT16_MAX) return false;
    Packed& p = *packed_;
    if (columns > p.width) {
        // The new cells are default blanks: they join the unstored tail when
        // it is one already, or start it after a row stored to its end.
        // Blanks in another background would have to be stored.
        if (p.stored < p.width && p.tail_bg != Color(NamedColor::Background)) return false;
        p.tail_bg = NamedColor::Background;
    } else if (columns < p.width) {
        // Only unstored blanks that count as empty may be cut off.
        if (p.stored > columns || !term::cell::is_default_bg(p.tail_bg)) return false;
        occ_ = std::min(occ_, uint32_t(columns));
    }
    shed();
    p.width = uint16_t(columns);
    return true;
}

Row Row::packed_from(std::span<const Cell> cells, size_t occ, RowMarks marks) {
    Packed* p = pack_cells(cells, occ);
    if (!p) return Row(std::vector<Cell>(cells.begin(), cells.end()), occ, marks);
    Row row(std::vector<Cell>(), 0, marks);
    row.packed_ = p;
    row.occ_ = uint32_t(std::min(occ, cells.size()));
    return row;
}

bool operator==(const Row& a, const Row& b) {
    if (a.marks != b.marks || a.occ_ != b.occ_ || a.len() != b.len()) return false;
    std::span<const Cell> x = a.cells();
    std::span<const Cell> y = b.cells();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace kestrel_terminal::grid::row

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
#include <atomic>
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

// One run as stored: count, mode, fg, bg, flags.
constexpr size_t RUN_BYTES = 2 + 2 + 4 + 4 + 2;
enum : uint16_t { SINGLE = 0, WIDE_PAIRS = 1 };

struct Run {
    uint16_t count = 0;  // cells
    uint16_t mode = SINGLE;
    Color fg;
    Color bg;
    Flags flags;

    bool same_attrs(const Run& o) const {
        return mode == o.mode && fg == o.fg && bg == o.bg && flags == o.flags;
    }
};

void put_run(unsigned char* at, const Run& r) {
    uint16_t bits = r.flags.bits();
    std::memcpy(at, &r.count, 2);
    std::memcpy(at + 2, &r.mode, 2);
    std::memcpy(at + 4, &r.fg, 4);
    std::memcpy(at + 8, &r.bg, 4);
    std::memcpy(at + 12, &bits, 2);
}

Run get_run(const unsigned char* at) {
    Run r;
    uint16_t bits = 0;
    std::memcpy(&r.count, at, 2);
    std::memcpy(&r.mode, at + 2, 2);
    std::memcpy(static_cast<void*>(&r.fg), at + 4, 4);
    std::memcpy(static_cast<void*>(&r.bg), at + 8, 4);
    std::memcpy(&bits, at + 12, 2);
    r.flags = Flags(bits);
    return r;
}

void put_char(std::string& text, char32_t c) {
    auto v = uint32_t(c);
    while (v >= 0x80) {
        text += char(uint8_t(v | 0x80));
        v >>= 7;
    }
    text += char(uint8_t(v));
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
    std::string text;
};

// Packs `cells`; null when the row cannot be packed (too wide or too many
// runs for the block's counts).
Packed* pack_cells(std::span<const Cell> cells) {
    if (cells.empty() || cells.size() > UINT16_MAX) return nullptr;
    thread_local Scratch scratch;
    auto& [runs, extra_cells, text] = scratch;
    runs.clear();
    extra_cells.clear();
    text.clear();

    const Color tail_bg = cells.back().bg;
    size_t stored = cells.size();
    while (stored > 0 && is_tail_blank(cells[stored - 1], tail_bg)) --stored;

    bool plain = true;
    for (size_t i = 0; i < stored;) {
        const Cell& cell = cells[i];
        Run unit{1, SINGLE, cell.fg, cell.bg, cell.flags};
        if (i + 1 < stored && is_plain_spacer(cell, cells[i + 1])) {
            unit.count = 2;
            unit.mode = WIDE_PAIRS;
        }
        for (size_t k = i; k < i + unit.count; ++k) {
            if (cells[k].extra) extra_cells.push_back(uint32_t(k));
        }
        put_char(text, cell.c);
        plain = plain && unit.mode == SINGLE && cell.fg == Color(NamedColor::Foreground) &&
                cell.bg == Color(NamedColor::Background) && cell.flags.is_empty();
        if (!runs.empty() && runs.back().same_attrs(unit)) {
            runs.back().count = uint16_t(runs.back().count + unit.count);
        } else {
            runs.push_back(unit);
        }
        i += unit.count;
    }
    if (plain) runs.clear();
    if (runs.size() > UINT16_MAX || extra_cells.size() > UINT16_MAX) return nullptr;

    const auto extras = uint16_t(extra_cells.size());
    const size_t runs_at = extras_offset(extras) + extras * sizeof(PackedExtra);
    const size_t bytes = runs_at + runs.size() * RUN_BYTES + text.size();
    Packed* p = allocate(bytes);
    *p = Packed{uint16_t(cells.size()), uint16_t(stored), tail_bg,
                uint16_t(runs.size()),  extras,           uint32_t(bytes)};
    PackedExtra* out = extras_of(p);
    for (uint16_t i = 0; i < extras; ++i) {
        new (&out[i]) PackedExtra{extra_cells[i], cells[extra_cells[i]].extra};
    }
    auto* at = reinterpret_cast<unsigned char*>(p) + runs_at;
    for (const Run& run : runs) {
        put_run(at, run);
        at += RUN_BYTES;
    }
    std::memcpy(at, text.data(), text.size());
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
            Flags spacer_flags = run.flags;
            spacer_flags.remove(Flags::WIDE_CHAR);
            spacer_flags.insert(Flags::WIDE_CHAR_SPACER);
            const size_t end = i + run.count;
            while (i < end) {
                Cell& cell = cells[i++];
                cell.c = get_char(text);
                cell.fg = run.fg;
                cell.bg = run.bg;
                cell.flags = run.flags;
                if (run.mode == WIDE_PAIRS) {
                    Cell& spacer = cells[i++];
                    spacer.fg = run.fg;
                    spacer.bg = run.bg;
                    spacer.flags = spacer_flags;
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
    packed_ = pack_cells(inner_);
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

uint64_t Row::unpack_count() {
    return UNPACKS.load(std::memory_order_relaxed);
}

bool operator==(const Row& a, const Row& b) {
    if (a.marks != b.marks || a.occ_ != b.occ_ || a.len() != b.len()) return false;
    std::span<const Cell> x = a.cells();
    std::span<const Cell> y = b.cells();
    return std::equal(x.begin(), x.end(), y.begin(), y.end());
}

}  // namespace kestrel_terminal::grid::row

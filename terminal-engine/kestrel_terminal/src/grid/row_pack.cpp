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
#include <bit>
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

// Everything of a cell before its extras handle.
constexpr size_t CELL_HEAD = offsetof(Cell, extra);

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

void release_extras(Packed* p) {
    PackedExtra* extras = extras_of(p);
    for (uint16_t i = 0; i < p->extras; ++i) extras[i].~PackedExtra();
}

void destroy(Packed* p) {
    if (!p) return;
    release_extras(p);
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

// A cell's head (character, colours, flags) as two words: the character
// and foreground, then the background and flags with the padding after
// them masked out. Plain ASCII in a run's attributes is checked in one go.
static_assert(std::endian::native == std::endian::little && offsetof(Cell, fg) == 4 &&
              offsetof(Cell, flags) == 12 && sizeof(ExtraRef) == 8);
constexpr uint64_t LO_ATTRS = 0xFFFF'FFFF'0000'0000;
constexpr uint64_t LO_NOT_ASCII = 0xFFFF'FF80;
constexpr uint64_t HI_USED = 0x0000'FFFF'FFFF'FFFF;

struct Head {
    uint64_t lo;
    uint64_t hi;
};

Head head_of(const Cell& cell) {
    Head h;
    std::memcpy(&h, static_cast<const void*>(&cell), sizeof h);
    return h;
}

// Packs cells from `i` on while each is plain ASCII without extras in the
// run's attributes (`lo` and `hi` as the run's first head, character masked
// out), with `Blank` leaving each as `blank_head`; gives where it stopped.
template <bool Blank>
size_t scan_plain(Cell* cells, size_t i, size_t stored, uint64_t lo, uint64_t hi,
                  unsigned char*& out, const unsigned char* blank_head) {
    unsigned char* o = out;
    // Four cells a check while they last: the common case is a long run.
    auto differs = [&](size_t k) {
        const Head h = head_of(cells[k]);
        uint64_t extra;
        std::memcpy(&extra, reinterpret_cast<const unsigned char*>(&cells[k]) + CELL_HEAD,
                    sizeof extra);
        return ((h.lo ^ lo) & (LO_ATTRS | LO_NOT_ASCII)) | ((h.hi ^ hi) & HI_USED) | extra;
    };
    for (; i + 4 <= stored; i += 4) {
        if ((differs(i) | differs(i + 1) | differs(i + 2) | differs(i + 3)) != 0) break;
        for (size_t k = i; k < i + 4; ++k) {
            *o++ = uint8_t(cells[k].c);
            if constexpr (Blank) std::memcpy(static_cast<void*>(&cells[k]), blank_head, CELL_HEAD);
        }
    }
    for (; i < stored; ++i) {
        auto* bytes = reinterpret_cast<unsigned char*>(&cells[i]);
        const Head h = head_of(cells[i]);
        uint64_t extra;
        std::memcpy(&extra, bytes + CELL_HEAD, sizeof extra);
        if ((((h.lo ^ lo) & (LO_ATTRS | LO_NOT_ASCII)) | ((h.hi ^ hi) & HI_USED) | extra) != 0) {
            break;
        }
        *o++ = uint8_t(h.lo);
        if constexpr (Blank) std::memcpy(bytes, blank_head, CELL_HEAD);
    }
    out = o;
    return i;
}

// The attributes of a head, as `attrs_head` and `attrs_tail` give a cell's.
uint64_t lead_head(const Head& h) {
    return h.lo >> 32 | h.hi << 32;
}
uint16_t lead_tail(const Head& h) {
    return uint16_t(h.hi >> 32);
}

// Packs wide pairs from `i` on while each is a wide character in the run's
// attributes (`wide`, character masked out) followed by exactly the spacer
// the run makes (`spacer`), neither with extras; gives where it stopped.
template <bool Blank>
size_t scan_pairs(Cell* cells, size_t i, size_t stored, Head wide, Head spacer, unsigned char*& out,
                  const unsigned char* blank_head) {
    unsigned char* o = out;
    for (; i + 1 < stored; i += 2) {
        auto* first = reinterpret_cast<unsigned char*>(&cells[i]);
        auto* second = reinterpret_cast<unsigned char*>(&cells[i + 1]);
        const Head h = head_of(cells[i]);
        const Head s = head_of(cells[i + 1]);
        uint64_t extra_first;
        uint64_t extra_second;
        std::memcpy(&extra_first, first + CELL_HEAD, sizeof extra_first);
        std::memcpy(&extra_second, second + CELL_HEAD, sizeof extra_second);
        if ((((h.lo & LO_ATTRS) ^ wide.lo) | ((h.hi & HI_USED) ^ wide.hi) | (s.lo ^ spacer.lo) |
             ((s.hi ^ spacer.hi) & HI_USED) | extra_first | extra_second) != 0) {
            break;
        }
        o = put_char(o, char32_t(uint32_t(h.lo)));
        if constexpr (Blank) {
            std::memcpy(first, blank_head, CELL_HEAD);
            std::memcpy(second, blank_head, CELL_HEAD);
        }
    }
    out = o;
    return i;
}

// Whether a packed block of `capacity` bytes may be kept for content of
// `needed` bytes: only when it wastes less than an allocator's granule or two.
bool block_fits(size_t capacity, size_t needed) {
    return needed <= capacity && capacity - needed < 32;
}

// Packs `cells`, reusing `spare` (a packed block this call takes) when it
// fits; null when the row cannot be packed (too wide for the block's
// counts). Cells from `occ` on are known blanks in the last cell's
// background. With `Blank`, the cells are left as blanks in `blank_bg`, as
// a reset to occupancy 0 leaves them, and their extras move to the block.
template <bool Blank>
Packed* pack_cells(std::span<Cell> cells, size_t occ, Color blank_bg, Packed* spare) {
    if (cells.empty() || cells.size() > UINT16_MAX) {
        destroy(spare);
        return nullptr;
    }
    thread_local Scratch scratch;
    std::vector<Run>& runs = scratch.runs;
    std::vector<uint32_t>& extra_cells = scratch.extra_cells;
    std::vector<unsigned char>& text = scratch.text;
    runs.clear();
    extra_cells.clear();

    const Color tail_bg = cells.back().bg;
    size_t stored = std::min(occ, cells.size());
    assert(std::all_of(cells.begin() + ptrdiff_t(stored), cells.end(),
                       [&](const Cell& cell) { return is_tail_blank(cell, tail_bg); }));
    while (stored > 0 && is_tail_blank(cells[stored - 1], tail_bg)) --stored;

    unsigned char blank_head[CELL_HEAD];
    const Cell blank = Cell::blank(blank_bg);
    std::memcpy(blank_head, static_cast<const void*>(&blank), CELL_HEAD);
    auto clear = [&](Cell& cell) {
        if constexpr (Blank) std::memcpy(static_cast<void*>(&cell), blank_head, CELL_HEAD);
    };

    // At most five bytes a character.
    if (text.size() < stored * 5) text.resize(stored * 5);
    unsigned char* out = text.data();
    auto put = [&](size_t i) {
        const Cell& cell = cells[i];
        if (cell.extra) [[unlikely]]
            extra_cells.push_back(uint32_t(i));
        if (cell.c < 0x80) [[likely]] {
            *out++ = uint8_t(cell.c);
        } else {
            out = put_char(out, cell.c);
        }
    };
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
        const size_t first = i;
        Run& run = runs.emplace_back();
        run.take_attrs(cells[first]);
        const uint16_t mode = unit_mode(i);
        run.mode = mode;
        if (mode == SINGLE && !cells[i].flags.contains(Flags::WIDE_CHAR)) [[likely]] {
            // Cells of the same attributes lack WIDE_CHAR too, so each is a
            // unit of its own: one check a cell, and a byte out for ASCII.
            const Head lead = head_of(cells[i]);
            const uint64_t lo = lead.lo & LO_ATTRS;
            const uint64_t hi = lead.hi & HI_USED;
            for (;;) {
                i = scan_plain<Blank>(cells.data(), i, stored, lo, hi, out, blank_head);
                if (i == stored) break;
                // Not plain ASCII: another run, or a character or extras
                // that take the long way.
                const Head h = head_of(cells[i]);
                if ((((h.lo & LO_ATTRS) ^ lo) | ((h.hi ^ hi) & HI_USED)) != 0) break;
                put(i);
                clear(cells[i]);
                ++i;
            }
        } else if (mode == WIDE_PAIRS) {
            const Head lead = head_of(cells[i]);
            const Head wide{lead.lo & LO_ATTRS, lead.hi & HI_USED};
            Cell spacer_cell;
            spacer_cell.fg = cells[i].fg;
            spacer_cell.bg = cells[i].bg;
            spacer_cell.flags = cells[i].flags;
            spacer_cell.flags.remove(Flags::WIDE_CHAR);
            spacer_cell.flags.insert(Flags::WIDE_CHAR_SPACER);
            const Head spacer = head_of(spacer_cell);
            for (;;) {
                i = scan_pairs<Blank>(cells.data(), i, stored, wide, spacer, out, blank_head);
                // Whatever the quick check turned away is looked at in full.
                if (i >= stored || attrs_head(cells[i]) != lead_head(lead) ||
                    attrs_tail(cells[i]) != lead_tail(lead) || unit_mode(i) != WIDE_PAIRS) {
                    break;
                }
                put(i);
                if (cells[i + 1].extra) [[unlikely]]
                    extra_cells.push_back(uint32_t(i + 1));
                clear(cells[i]);
                clear(cells[i + 1]);
                i += 2;
            }
        } else {
            // A wide character without its plain spacer: a unit, and a run,
            // of its own.
            put(i);
            clear(cells[i]);
            ++i;
        }
        run.count = uint16_t(i - first);
    }
    // The cells left are blanks in the tail's background already.
    if (Blank && tail_bg != blank_bg) {
        for (size_t i = stored; i < cells.size(); ++i) clear(cells[i]);
    }
    // One run of plain cells is left out.
    if (runs.size() == 1 && runs[0].mode == SINGLE) {
        Run plain;
        plain.take_attrs(Cell());
        if (std::memcmp(plain.attrs, runs[0].attrs, ATTRS) == 0) runs.clear();
    }
    // Both are at most one a cell, and the width fits the counts.
    assert(runs.size() <= UINT16_MAX && extra_cells.size() <= UINT16_MAX);
    const size_t text_bytes = size_t(out - text.data());

    const auto extras = uint16_t(extra_cells.size());
    const size_t runs_at = extras_offset(extras) + extras * sizeof(PackedExtra);
    size_t bytes = runs_at + runs.size() * RUN_BYTES + text_bytes;
    Packed* p = nullptr;
    if (spare && block_fits(spare->bytes, bytes)) {
        // The block keeps its size, which copies of it copy whole.
        bytes = spare->bytes;
        release_extras(spare);
        p = spare;
    } else {
        destroy(spare);
        p = allocate(bytes);
    }
    *p = Packed{uint16_t(cells.size()), uint16_t(stored), tail_bg,
                uint16_t(runs.size()),  extras,           uint32_t(bytes)};
    PackedExtra* extra_out = extras_of(p);
    for (uint16_t i = 0; i < extras; ++i) {
        ExtraRef& from = cells[extra_cells[i]].extra;
        if constexpr (Blank) {
            new (&extra_out[i]) PackedExtra{extra_cells[i], std::move(from)};
        } else {
            new (&extra_out[i]) PackedExtra{extra_cells[i], from};
        }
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
    packed_ = pack_cells<false>(inner_, occ_, NamedColor::Background, nullptr);
    if (!packed_) return {};
    return std::exchange(inner_, {});
}

void Row::pack_recycling(Row& fresh, Color bg) {
    if (packed_) {
        shed();
        return;
    }
    assert(fresh.packed_ && fresh.len() == inner_.size());
    fresh.shed();
    packed_ = pack_cells<true>(inner_, occ_, bg, std::exchange(fresh.packed_, nullptr));
    if (!packed_) {
        // Too wide to pack: the fresh row makes its cells anew.
        fresh.inner_.assign(inner_.size(), Cell::blank(bg));
    } else {
        fresh.inner_ = std::exchange(inner_, {});
    }
    fresh.occ_ = 0;
    fresh.marks = RowMarks();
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

bool Row::wraps() const {
    if (!packed_) return !inner_.empty() && inner_.back().flags.contains(Flags::WRAPLINE);
    const Packed* p = packed_;
    // Past the stored cells lie blanks, which carry no flags.
    if (p->stored < p->width || p->runs == 0) return false;
    const Run last = get_run(runs_of(p) + (p->runs - 1) * RUN_BYTES);
    Flags flags;
    std::memcpy(static_cast<void*>(&flags), last.attrs + 8, sizeof flags);
    return flags.contains(Flags::WRAPLINE);
}

size_t Row::read_text(std::vector<TextCell>& out) const {
    out.clear();
    const Flags spacers = Flags::WIDE_CHAR_SPACER | Flags::LEADING_WIDE_CHAR_SPACER;
    if (!packed_) {
        for (size_t i = 0; i < occ_; ++i) {
            const Cell& cell = inner_[i];
            if (cell.flags.intersects(spacers)) continue;
            out.push_back({uint32_t(i), cell.c, cell.extra.get()});
        }
        return occ_;
    }
    const Packed* p = packed_;
    const unsigned char* runs = runs_of(p);
    const unsigned char* text = runs + p->runs * RUN_BYTES;
    const PackedExtra* extras = extras_of(const_cast<Packed*>(p));
    size_t next_extra = 0;
    // Extras are kept in cell order.
    auto extra_at = [&](size_t i) -> const term::cell::CellExtra* {
        while (next_extra < p->extras && extras[next_extra].cell < i) ++next_extra;
        if (next_extra < p->extras && extras[next_extra].cell == i) {
            return extras[next_extra].extra.get();
        }
        return nullptr;
    };
    out.reserve(p->stored);
    if (p->runs == 0) {
        for (size_t i = 0; i < p->stored; ++i) {
            const char32_t c = *text < 0x80 ? char32_t(*text++) : get_char(text);
            out.push_back({uint32_t(i), c, p->extras ? extra_at(i) : nullptr});
        }
        return p->stored;
    }
    size_t i = 0;
    for (uint16_t r = 0; r < p->runs; ++r) {
        const Run run = get_run(runs + r * RUN_BYTES);
        Flags flags;
        std::memcpy(static_cast<void*>(&flags), run.attrs + 8, sizeof flags);
        const size_t end = i + run.count;
        if (run.mode == WIDE_PAIRS) {
            // The spacers hold no character of their own.
            for (; i < end; i += 2) out.push_back({uint32_t(i), get_char(text), extra_at(i)});
        } else if (flags.intersects(spacers)) {
            for (; i < end; ++i) (void)get_char(text);
        } else {
            for (; i < end; ++i) {
                const char32_t c = *text < 0x80 ? char32_t(*text++) : get_char(text);
                out.push_back({uint32_t(i), c, p->extras ? extra_at(i) : nullptr});
            }
        }
    }
    return p->stored;
}

uint64_t Row::unpack_count() {
    return UNPACKS.load(std::memory_order_relaxed);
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
    // Packing without blanking only reads the cells.
    std::span<Cell> readable(const_cast<Cell*>(cells.data()), cells.size());
    Packed* p = pack_cells<false>(readable, occ, NamedColor::Background, nullptr);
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

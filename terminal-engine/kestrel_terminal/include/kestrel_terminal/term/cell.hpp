// Grid cells, their shared extras and hyperlinks.
//
// A plain cell is 24 bytes: character, two 4-byte colours, 16-bit flags and
// one pointer-sized handle to the rarely used extras (zero-width characters,
// underline colour, hyperlink). Cells copied from one another share their
// extras; a cell changes them only through copy on write, and drops them once
// nothing is left in them. A hyperlink is one shared record for all the cells
// it covers.
//
// Reference counts are atomic, so grids copied to another thread may share
// extras; a single cell is changed by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "kestrel_terminal/flags.hpp"
#include "vetch/ansi.hpp"

namespace kestrel_terminal::term::cell {

using vetch::ansi::Color;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;

// One link, immutable once made. Equal when id and uri are.
struct HyperlinkInner {
    std::string id;
    std::string uri;
    friend bool operator==(const HyperlinkInner&, const HyperlinkInner&) = default;
};

// A shared handle to one HyperlinkInner. Equal when it is the same record or
// the records are equal.
class Hyperlink {
public:
    Hyperlink(std::string id, std::string uri);
    explicit Hyperlink(HyperlinkInner inner);
    // From OSC 8: a program's id is kept; without one the id is a process-wide
    // counter in decimal followed by "_kestrel", so every such link is distinct.
    static Hyperlink from_parser(const vetch::ansi::Hyperlink& link);
    vetch::ansi::Hyperlink to_parser() const;

    const std::string& id() const { return inner_->id; }
    const std::string& uri() const { return inner_->uri; }
    const HyperlinkInner& inner() const { return *inner_; }
    // The shared record's identity, for lookups that must not touch strings.
    const HyperlinkInner* record() const { return inner_.get(); }

    friend bool operator==(const Hyperlink& a, const Hyperlink& b) {
        return a.inner_ == b.inner_ || *a.inner_ == *b.inner_;
    }

private:
    std::shared_ptr<const HyperlinkInner> inner_;
};

struct CellExtra {
    std::vector<char32_t> zerowidth;
    std::optional<Color> underline_color;
    std::optional<Hyperlink> hyperlink;
    friend bool operator==(const CellExtra&, const CellExtra&) = default;
};

// An intrusively counted, copy-on-write handle to a CellExtra: one pointer,
// so that cells without extras stay small.
class ExtraRef {
public:
    ExtraRef() = default;
    explicit ExtraRef(CellExtra extra) : node_(new Node{{1}, std::move(extra)}) {}
    ExtraRef(const ExtraRef& other) noexcept : node_(other.node_) {
        if (node_) node_->refs.fetch_add(1, std::memory_order_relaxed);
    }
    ExtraRef(ExtraRef&& other) noexcept : node_(other.node_) { other.node_ = nullptr; }
    ExtraRef& operator=(const ExtraRef& other) noexcept {
        ExtraRef copy(other);
        std::swap(node_, copy.node_);
        return *this;
    }
    ExtraRef& operator=(ExtraRef&& other) noexcept {
        std::swap(node_, other.node_);
        return *this;
    }
    ~ExtraRef() { release(); }

    explicit operator bool() const { return node_ != nullptr; }
    const CellExtra* get() const { return node_ ? &node_->value : nullptr; }
    const CellExtra* operator->() const { return get(); }
    const CellExtra& operator*() const { return node_->value; }
    void reset() {
        release();
        node_ = nullptr;
    }
    // The extras for changing: made when absent, copied first when shared.
    CellExtra& make_mut();
    uint32_t use_count() const { return node_ ? node_->refs.load(std::memory_order_relaxed) : 0; }

private:
    struct Node {
        std::atomic<uint32_t> refs;
        CellExtra value;
    };
    void release() noexcept {
        if (node_ && node_->refs.fetch_sub(1, std::memory_order_acq_rel) == 1) delete node_;
    }
    Node* node_ = nullptr;
};

struct Cell {
    char32_t c = U' ';
    Color fg = NamedColor::Foreground;
    Color bg = NamedColor::Background;
    Flags flags;
    ExtraRef extra;

    // The default cell with background `bg`: what erasing leaves.
    static Cell blank(Color bg) {
        Cell cell;
        cell.bg = bg;
        return cell;
    }

    // Blank for the purposes of trimming and clearing: a space or tab in the
    // default colours, no visible decoration, no zero-width characters (a
    // hyperlink or underline colour alone does not count).
    bool is_empty() const;
    // Whether the cell is exactly the default cell.
    bool is_default() const;

    std::span<const char32_t> zerowidth() const;
    void push_zerowidth(char32_t c);
    std::optional<Color> underline_color() const;
    void set_underline_color(std::optional<Color> color);
    const Hyperlink* hyperlink() const;
    void set_hyperlink(std::optional<Hyperlink> link);
    // Drops WIDE_CHAR and any zero-width characters, leaving a space.
    void clear_wide();

    friend bool operator==(const Cell& a, const Cell& b);
};

// The flags a cell must lack to count as empty.
inline constexpr Flags NOT_EMPTY_FLAGS{0x7E59};

inline bool is_default_fg(Color c) {
    return c == Color(NamedColor::Foreground);
}
inline bool is_default_bg(Color c) {
    return c == Color(NamedColor::Background);
}

}  // namespace kestrel_terminal::term::cell

namespace kestrel_terminal::term::cell::link_table {

// Numbers hyperlinks while a checkpoint is written (`Save`) and turns numbers
// back into links while one is read (`Load`). One scope per thread; each
// write or read runs inside `enter` ... end of the returned guard.
struct LinkScope {
    enum class Kind { Off, Save, Load };
    struct KeyHash {
        size_t operator()(const std::pair<std::string_view, std::string_view>& key) const {
            return std::hash<std::string_view>()(key.first) * 31 +
                   std::hash<std::string_view>()(key.second);
        }
    };

    Kind kind = Kind::Off;
    std::vector<Hyperlink> links;  // in index order
    // Save only. Keys point into records that `links` keeps alive.
    std::unordered_map<const HyperlinkInner*, uint32_t> by_record;
    std::unordered_map<std::pair<std::string_view, std::string_view>, uint32_t, KeyHash> by_value;

    static LinkScope off() { return {}; }
    static LinkScope save() { return of(Kind::Save); }
    static LinkScope load() { return of(Kind::Load); }
    static LinkScope of(Kind kind) {
        LinkScope scope;
        scope.kind = kind;
        return scope;
    }
};

// Puts the thread's previous scope back when it ends.
class [[nodiscard]] Reset {
public:
    explicit Reset(LinkScope previous);
    Reset(const Reset&) = delete;
    Reset& operator=(const Reset&) = delete;
    ~Reset();

private:
    LinkScope previous_;
};

Reset enter(LinkScope scope);
// In a Save scope: the link's number, appending it when new (same record,
// or same id and uri, as one already numbered gives that number). None
// outside a Save scope or when 2^32 links are numbered already.
std::optional<uint32_t> intern(const Hyperlink& link);
// In a Load scope: the link numbered `index`, shared; none otherwise.
std::optional<Hyperlink> resolve(uint64_t index);
// In a Load scope the links become its table; elsewhere they are dropped.
void load(std::vector<HyperlinkInner> links);
// Takes the thread's scope out, leaving Off, and gives its links in order.
std::vector<Hyperlink> take_links();

}  // namespace kestrel_terminal::term::cell::link_table

namespace kestrel_terminal::term {
using cell::Cell;
using cell::Flags;
}  // namespace kestrel_terminal::term

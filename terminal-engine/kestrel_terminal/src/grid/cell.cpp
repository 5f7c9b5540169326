#include "kestrel_terminal/term/cell.hpp"

#include <utility>

namespace kestrel_terminal::term::cell {

namespace {
std::atomic<uint32_t> HYPERLINK_ID_SUFFIX{0};
}

Hyperlink::Hyperlink(std::string id, std::string uri)
    : inner_(
          std::make_shared<const HyperlinkInner>(HyperlinkInner{std::move(id), std::move(uri)})) {}

Hyperlink::Hyperlink(HyperlinkInner inner)
    : inner_(std::make_shared<const HyperlinkInner>(std::move(inner))) {}

Hyperlink Hyperlink::from_parser(const vetch::ansi::Hyperlink& link) {
    if (link.id) return Hyperlink(*link.id, link.uri);
    uint32_t n = HYPERLINK_ID_SUFFIX.fetch_add(1, std::memory_order_relaxed);
    return Hyperlink(std::to_string(n) + "_kestrel", link.uri);
}

vetch::ansi::Hyperlink Hyperlink::to_parser() const {
    return {inner_->id, inner_->uri};
}

CellExtra& ExtraRef::make_mut() {
    if (!node_) {
        node_ = new Node{{1}, {}};
    } else if (node_->refs.load(std::memory_order_acquire) != 1) {
        ExtraRef copy{CellExtra(node_->value)};
        std::swap(node_, copy.node_);
    }
    return node_->value;
}

bool Cell::is_empty() const {
    return (c == U' ' || c == U'\t') && is_default_bg(bg) && is_default_fg(fg) &&
           !flags.intersects(NOT_EMPTY_FLAGS) && (!extra || extra->zerowidth.empty());
}

bool Cell::is_default() const {
    return c == U' ' && is_default_fg(fg) && is_default_bg(bg) && flags.is_empty() && !extra;
}

std::span<const char32_t> Cell::zerowidth() const {
    if (!extra) return {};
    return extra->zerowidth;
}

void Cell::push_zerowidth(char32_t ch) {
    extra.make_mut().zerowidth.push_back(ch);
}

std::optional<Color> Cell::underline_color() const {
    return extra ? extra->underline_color : std::nullopt;
}

void Cell::set_underline_color(std::optional<Color> color) {
    if (!color) {
        if (!extra) return;
        if (extra->zerowidth.empty() && !extra->hyperlink) {
            extra.reset();
            return;
        }
    }
    extra.make_mut().underline_color = color;
}

const Hyperlink* Cell::hyperlink() const {
    return extra && extra->hyperlink ? &*extra->hyperlink : nullptr;
}

void Cell::set_hyperlink(std::optional<Hyperlink> link) {
    if (!link) {
        if (!extra) return;
        if (extra->zerowidth.empty() && !extra->underline_color) {
            extra.reset();
            return;
        }
    }
    extra.make_mut().hyperlink = std::move(link);
}

void Cell::clear_wide() {
    flags.remove(Flags::WIDE_CHAR);
    if (extra && !extra->zerowidth.empty()) extra.make_mut().zerowidth.clear();
    c = U' ';
}

bool operator==(const Cell& a, const Cell& b) {
    if (a.c != b.c || a.fg != b.fg || a.bg != b.bg || a.flags != b.flags) return false;
    if (a.extra.get() == b.extra.get()) return true;
    if (!a.extra || !b.extra) return false;
    return *a.extra.get() == *b.extra.get();
}

static_assert(sizeof(Cell) <= 24, "a plain cell must stay within 24 bytes");

}  // namespace kestrel_terminal::term::cell

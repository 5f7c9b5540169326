// Reading grid checkpoints. Every record may come as an object (members in
// any order, unknown ones skipped) or as an array of its member values in
// member order, where members with a default may be left off the end. Only
// forms and types are checked here; sizes are `GridCheckpoint::accept`'s.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cassert>
#include <iterator>

#include "base/hex.hpp"
#include "kestrel_terminal/checkpoint.hpp"

namespace kestrel_terminal::term {

using base::json::JResult;
using base::json::Json;
using base::json::json_fail;
using cell::Cell;
using cell::CellExtra;
using cell::Color;
using cell::Hyperlink;
using grid::Cursor;
using grid::Row;
using vetch::ansi::NamedColor;
using vetch::ansi::Rgb;
using vetch::ansi::StandardCharset;

namespace {

constexpr std::string_view SHAPE_ERROR = "data did not match any variant of untagged enum Shape";
constexpr std::string_view REPR_ERROR = "data did not match any variant of untagged enum Repr";

#define TRY(var, expr)                                              \
    auto var##_result = (expr);                                     \
    if (!var##_result) return tl::unexpected(var##_result.error()); \
    auto var = std::move(*var##_result)

// The members of one record, from either form.
class Record {
public:
    // `name` is the record's name in errors ("Grid"); `required` is how many
    // leading members have no default.
    static JResult<Record> open(const Json& value, std::string_view name,
                                std::initializer_list<std::string_view> members, size_t required) {
        Record r(value, members);
        if (value.is_array()) {
            if (value.size() < required) {
                return tl::unexpected(base::json::invalid_length(
                    value.size(), fmt::format("struct {} with {} element{}", name, members.size(),
                                              members.size() == 1 ? "" : "s")));
            }
            if (value.size() > members.size()) return json_fail("trailing characters");
        } else if (!value.is_object()) {
            return tl::unexpected(base::json::invalid_type(value, fmt::format("struct {}", name)));
        }
        return r;
    }

    // The member's value, or null when absent.
    const Json* find(size_t index) const {
        if (value_.is_array()) return index < value_.size() ? &value_[index] : nullptr;
        for (const auto& [key, value] : value_.get_ref<const Json::object_t&>()) {
            if (key == members_[index]) return &value;
        }
        return nullptr;
    }
    JResult<std::reference_wrapper<const Json>> require(size_t index) const {
        if (const Json* v = find(index)) return std::cref(*v);
        return json_fail(fmt::format("missing field `{}`", members_[index]));
    }

private:
    Record(const Json& value, std::initializer_list<std::string_view> members) : value_(value) {
        assert(members.size() <= members_.size());
        std::copy(members.begin(), members.end(), members_.begin());
    }
    const Json& value_;
    // Held in place: a record is opened for every cell.
    std::array<std::string_view, 7> members_;
};

JResult<char32_t> read_char(const Json& v) {
    auto fail = [&] { return tl::unexpected(base::json::invalid_value(v, "a character")); };
    if (!v.is_string()) {
        return tl::unexpected(base::json::invalid_type(v, "a character"));
    }
    const std::string& s = v.get_ref<const std::string&>();
    if (s.empty()) return fail();
    auto b0 = static_cast<unsigned char>(s[0]);
    size_t len = b0 < 0x80 ? 1 : b0 < 0xE0 ? 2 : b0 < 0xF0 ? 3 : 4;
    if (s.size() != len) return fail();
    // The parser has checked the UTF-8 already.
    char32_t c = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
    for (size_t i = 1; i < len; ++i) c = (c << 6) | (static_cast<unsigned char>(s[i]) & 0x3F);
    return c;
}

JResult<NamedColor> read_named(const Json& v, bool allow_index) {
    if (allow_index && v.is_number_unsigned()) {
        uint64_t i = v.get<uint64_t>();
        if (i < vetch::ansi::NAMED_COLOR_COUNT) return vetch::ansi::ALL_NAMED_COLORS[i];
        return tl::unexpected(base::json::invalid_value(v, "variant index 0 <= i < 29"));
    }
    if (!v.is_string()) return tl::unexpected(base::json::invalid_type(v, "enum NamedColor"));
    const std::string& s = v.get_ref<const std::string&>();
    if (auto named = vetch::ansi::named_color_from_name(s)) return *named;
    std::string expected;
    for (NamedColor c : vetch::ansi::ALL_NAMED_COLORS) {
        expected += fmt::format("{}`{}`", expected.empty() ? "" : ", ", vetch::ansi::name(c));
    }
    return json_fail(fmt::format("unknown variant `{}`, expected one of {}", s, expected));
}

// {"Named": ...}, {"Spec": ...} or {"Indexed": ...}. `loose` (cell colours)
// also takes a variant by its position and a named colour by its index.
JResult<Color> read_tagged_color(const Json& v, bool loose) {
    if (!v.is_object() || v.size() != 1) {
        return tl::unexpected(base::json::invalid_type(v, "enum Color"));
    }
    const std::string& key = v.begin().key();
    const Json& inner = v.begin().value();
    if (key == "Named" || (loose && key == "0")) {
        TRY(named, read_named(inner, loose));
        return Color(named);
    }
    if (key == "Spec" || (loose && key == "1")) {
        TRY(rgb, read_rgb(inner));
        return Color(rgb);
    }
    if (key == "Indexed" || (loose && key == "2")) {
        TRY(index, base::json::as_u8(inner));
        return Color::indexed(index);
    }
    return json_fail(
        fmt::format("unknown variant `{}`, expected one of `Named`, `Spec`, `Indexed`", key));
}

JResult<Color> read_plain_color(const Json& v) {
    if (v.is_number_unsigned() && v.get<uint64_t>() <= 255) {
        return Color::indexed(uint8_t(v.get<uint64_t>()));
    }
    if (v.is_string()) {
        const std::string& s = v.get_ref<const std::string&>();
        if (!s.empty() && s[0] == '#') {
            const auto parts =
                s.size() == 7 ? base::unhex_exact(std::string_view(s).substr(1)) : std::nullopt;
            if (!parts) return json_fail("invalid #rrggbb colour");
            return Color(Rgb{(*parts)[0], (*parts)[1], (*parts)[2]});
        }
        TRY(named, read_named(v, false));
        return Color(named);
    }
    if (v.is_object()) return read_tagged_color(v, true);
    return json_fail(std::string(SHAPE_ERROR));
}

JResult<std::optional<Hyperlink>> read_hyperlink(const Json& v) {
    if (v.is_null()) return std::nullopt;
    if (v.is_number_unsigned()) {
        if (auto link = cell::link_table::resolve(v.get<uint64_t>())) return link;
        return json_fail("hyperlink index outside the link table");
    }
    auto inline_form = [&]() -> JResult<Hyperlink> {
        TRY(outer, Record::open(v, "Inline", {"inner"}, 1));
        TRY(inner_value, outer.require(0));
        TRY(inner, Record::open(inner_value, "HyperlinkInner", {"id", "uri"}, 2));
        TRY(id_value, inner.require(0));
        TRY(uri_value, inner.require(1));
        TRY(id, base::json::as_string(id_value));
        TRY(uri, base::json::as_string(uri_value));
        return Hyperlink(std::move(id), std::move(uri));
    };
    if (v.is_object() || v.is_array()) {
        if (auto link = inline_form()) return std::optional<Hyperlink>(std::move(*link));
    }
    return json_fail(std::string(REPR_ERROR));
}

JResult<CellExtra> read_extra(const Json& v) {
    TRY(r, Record::open(v, "CellExtra", {"zerowidth", "underline_color", "hyperlink"}, 0));
    CellExtra extra;
    if (const Json* zw = r.find(0)) {
        if (!zw->is_array()) return tl::unexpected(base::json::invalid_type(*zw, "a sequence"));
        for (const Json& c : *zw) {
            TRY(ch, read_char(c));
            extra.zerowidth.push_back(ch);
        }
    }
    if (const Json* uc = r.find(1); uc && !uc->is_null()) {
        TRY(color, read_tagged_color(*uc, false));
        extra.underline_color = color;
    }
    if (const Json* link = r.find(2)) {
        TRY(hyperlink, read_hyperlink(*link));
        extra.hyperlink = std::move(hyperlink);
    }
    return extra;
}

JResult<Cell> read_cell(const Json& v) {
    // The blank cell, the most common by far.
    if (v.is_object() && v.empty()) return Cell();
    TRY(r, Record::open(v, "Cell", {"c", "fg", "bg", "flags", "extra"}, 0));
    Cell cell;
    if (const Json* c = r.find(0)) {
        TRY(ch, read_char(*c));
        cell.c = ch;
    }
    if (const Json* fg = r.find(1)) {
        TRY(color, read_plain_color(*fg));
        cell.fg = color;
    }
    if (const Json* bg = r.find(2)) {
        TRY(color, read_plain_color(*bg));
        cell.bg = color;
    }
    if (const Json* flags = r.find(3)) {
        if (!flags->is_string()) {
            return tl::unexpected(
                base::json::invalid_type(*flags, "a string value of `|` separated flags"));
        }
        auto parsed = cell::Flags::parse(flags->get_ref<const std::string&>());
        if (!parsed) return json_fail(parsed.error().message());
        cell.flags = *parsed;
    }
    if (const Json* extra = r.find(4); extra && !extra->is_null()) {
        TRY(e, read_extra(*extra));
        cell.extra = cell::ExtraRef(std::move(e));
    }
    return cell;
}

template <class T, class F>
JResult<std::vector<T>> read_list(const Json& v, F&& read_one) {
    if (!v.is_array()) return tl::unexpected(base::json::invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const Json& item : v) {
        TRY(one, read_one(item));
        out.push_back(std::move(one));
    }
    return out;
}

// A list the parse took is marked by a byte array, which no JSON text makes.
bool taken(const Json& v) {
    return v.is_binary();
}

// `streamed` holds the cells of a row whose list was read while parsing.
JResult<Row> read_row(const Json& v, CheckpointRows::CellList* streamed) {
    TRY(r, Record::open(v, "Row", {"inner", "occ", "marks"}, 2));
    TRY(inner_value, r.require(0));
    std::vector<Cell> cells;
    if (streamed && taken(inner_value)) {
        if (streamed->error) return tl::unexpected(*streamed->error);
        cells = std::move(streamed->cells);
    } else {
        TRY(list, read_list<Cell>(inner_value, read_cell));
        cells = std::move(list);
    }
    TRY(occ_value, r.require(1));
    TRY(occ, base::json::as_u64(occ_value));
    uint8_t marks = 0;
    if (const Json* m = r.find(2)) {
        TRY(bits, base::json::as_u8(*m));
        marks = bits;
    }
    return Row::from_record(std::move(cells), occ, grid::RowMarks(marks));
}

JResult<uint64_t> read_u64_member(const Record& r, size_t index) {
    TRY(value, r.require(index));
    return base::json::as_u64(value);
}

JResult<GridRecord> read_grid(const Json& v, CheckpointRows* streamed) {
    TRY(r, Record::open(v, "Grid",
                        {"raw", "columns", "lines", "display_offset", "max_scroll_limit"}, 5));
    TRY(raw_value, r.require(0));
    TRY(s, Record::open(raw_value, "Storage", {"inner", "zero", "visible_lines", "len"}, 4));
    TRY(rows_value, s.require(0));
    GridRecord grid;
    if (streamed && taken(rows_value)) {
        auto list = streamed->take_rows(rows_value.get().get_binary().subtype());
        if (list.error) return tl::unexpected(*list.error);
        grid.raw.inner = std::move(list.rows);
        grid.raw.over_limits = list.over_limits;
    } else {
        TRY(rows,
            read_list<Row>(rows_value, [](const Json& row) { return read_row(row, nullptr); }));
        grid.raw.inner = std::move(rows);
    }
    uint64_t* storage_fields[] = {&grid.raw.zero, &grid.raw.visible_lines, &grid.raw.len};
    for (size_t i = 0; i < 3; ++i) {
        TRY(n, read_u64_member(s, i + 1));
        *storage_fields[i] = n;
    }
    uint64_t* grid_fields[] = {&grid.columns, &grid.lines, &grid.display_offset,
                               &grid.max_scroll_limit};
    for (size_t i = 0; i < 4; ++i) {
        TRY(n, read_u64_member(r, i + 1));
        *grid_fields[i] = n;
    }
    return grid;
}

JResult<StandardCharset> read_charset(const Json& v) {
    if (!v.is_string()) return tl::unexpected(base::json::invalid_type(v, "enum StandardCharset"));
    const std::string& s = v.get_ref<const std::string&>();
    if (auto charset = vetch::ansi::standard_charset_from_name(s)) return *charset;
    return json_fail(fmt::format(
        "unknown variant `{}`, expected `Ascii` or `SpecialCharacterAndLineDrawing`", s));
}

// A saved cursor's origin mode and shift state: members of the object form
// only, left out when at rest, so the array form and every error text stay
// those of the four members above.
JResult<void> read_saved_modes(const Json& v, Cursor& cursor) {
    if (!v.is_object()) return {};
    if (auto it = v.find("origin"); it != v.end()) {
        TRY(origin, base::json::as_bool(*it));
        cursor.origin = origin;
    }
    if (auto it = v.find("active_charset"); it != v.end()) {
        TRY(name, base::json::as_string(*it));
        constexpr vetch::ansi::CharsetSlot SLOTS[] = {
            vetch::ansi::CharsetSlot::G0, vetch::ansi::CharsetSlot::G1,
            vetch::ansi::CharsetSlot::G2, vetch::ansi::CharsetSlot::G3};
        auto slot = std::find_if(std::begin(SLOTS), std::end(SLOTS),
                                 [&](auto s) { return vetch::ansi::name(s) == name; });
        if (slot == std::end(SLOTS)) {
            return json_fail(
                fmt::format("unknown variant `{}`, expected one of `G0`, `G1`, `G2`, `G3`", name));
        }
        cursor.active_charset = *slot;
    }
    return {};
}

JResult<Cursor> read_cursor(const Json& v) {
    TRY(r, Record::open(v, "Cursor", {"point", "template", "charsets", "input_needs_wrap"}, 4));
    Cursor cursor;
    TRY(point_value, r.require(0));
    TRY(p, Record::open(point_value, "Point", {"line", "column"}, 2));
    TRY(line_value, p.require(0));
    TRY(line, base::json::as_i32(line_value));
    TRY(column_value, p.require(1));
    TRY(column, base::json::as_u64(column_value));
    cursor.point = {line, Column(column)};
    TRY(template_value, r.require(1));
    TRY(template_cell, read_cell(template_value));
    cursor.template_cell = std::move(template_cell);
    TRY(charsets_value, r.require(2));
    const Json& cs = charsets_value;
    if (!cs.is_array()) return tl::unexpected(base::json::invalid_type(cs, "an array of length 4"));
    if (cs.size() < 4)
        return tl::unexpected(base::json::invalid_length(cs.size(), "an array of length 4"));
    if (cs.size() > 4) return json_fail("trailing characters");
    for (size_t i = 0; i < 4; ++i) {
        TRY(charset, read_charset(cs[i]));
        cursor.charsets.slots[i] = charset;
    }
    TRY(wrap_value, r.require(3));
    TRY(wrap, base::json::as_bool(wrap_value));
    cursor.input_needs_wrap = wrap;
    if (auto modes = read_saved_modes(v, cursor); !modes) return tl::unexpected(modes.error());
    return cursor;
}

}  // namespace

JResult<Rgb> read_rgb(const Json& v) {
    TRY(r, Record::open(v, "Rgb", {"r", "g", "b"}, 3));
    uint8_t parts[3];
    for (size_t i = 0; i < 3; ++i) {
        TRY(value, r.require(i));
        TRY(n, base::json::as_u8(value));
        parts[i] = n;
    }
    return Rgb{parts[0], parts[1], parts[2]};
}

namespace {

JResult<GridCheckpoint> read_checkpoint(const Json& v, CheckpointRows* streamed) {
    TRY(r, Record::open(v, "GridCheckpoint",
                        {"active", "inactive", "active_cursor", "active_saved", "inactive_cursor",
                         "inactive_saved", "alternate"},
                        7));
    GridCheckpoint checkpoint;
    GridRecord* grids[] = {&checkpoint.active, &checkpoint.inactive};
    for (size_t i = 0; i < 2; ++i) {
        TRY(value, r.require(i));
        TRY(grid, read_grid(value, streamed));
        *grids[i] = std::move(grid);
    }
    Cursor* cursors[] = {&checkpoint.active_cursor, &checkpoint.active_saved,
                         &checkpoint.inactive_cursor, &checkpoint.inactive_saved};
    for (size_t i = 0; i < 4; ++i) {
        TRY(value, r.require(i + 2));
        TRY(cursor, read_cursor(value));
        *cursors[i] = std::move(cursor);
    }
    TRY(alternate_value, r.require(6));
    TRY(alternate, base::json::as_bool(alternate_value));
    checkpoint.alternate = alternate;
    return checkpoint;
}

// The members of a record, by name or by position; -1 for one it does not
// know (or a position past its last).
int member(bool is_array, std::string_view key, size_t index,
           std::initializer_list<std::string_view> names) {
    if (is_array) return index < names.size() ? int(index) : -1;
    int i = 0;
    for (std::string_view name : names) {
        if (name == key) return i;
        ++i;
    }
    return -1;
}

// Tags of the records that the parse passes through.
enum Tag : int {
    CHECKPOINT = CheckpointRows::CHECKPOINT,
    GRID,
    STORAGE,
    ROWS,
    ROW,
    CELLS,
    CELL,
};
static_assert(CELL <= CheckpointRows::LAST);

}  // namespace

JResult<GridCheckpoint> grid_checkpoint_from_json(const Json& v) {
    return read_checkpoint(v, nullptr);
}

JResult<GridCheckpoint> grid_checkpoint_from_json(const Json& v, CheckpointRows& rows) {
    return read_checkpoint(v, &rows);
}

JResult<GridCheckpoint> read_grid_checkpoint(std::string_view text) {
    CheckpointRows rows;
    TRY(value, base::json::parse(text, base::json::DEFAULT_MAX_DEPTH, rows));
    return grid_checkpoint_from_json(value, rows);
}

int CheckpointRows::tag(int parent, bool parent_is_array, std::string_view key, size_t index,
                        bool is_array) {
    // A member a record does not know is only checked; one past the end of
    // a record written as an array is refused later, by its count.
    auto of = [&](std::initializer_list<std::string_view> names) {
        return member(parent_is_array, key, index, names);
    };
    switch (parent) {
        case base::json::Detour::ROOT:
            return at_root_ ? CHECKPOINT : NONE;
        case CHECKPOINT: {
            const int m = of({"active", "inactive", "active_cursor", "active_saved",
                              "inactive_cursor", "inactive_saved", "alternate"});
            return m < 0 ? DISCARD : m < 2 ? GRID : NONE;
        }
        case GRID: {
            const int m = of({"raw", "columns", "lines", "display_offset", "max_scroll_limit"});
            return m < 0 ? DISCARD : m == 0 ? STORAGE : NONE;
        }
        case STORAGE: {
            const int m = of({"inner", "zero", "visible_lines", "len"});
            if (m < 0) return DISCARD;
            if (m > 0 || !is_array) return NONE;
            lists_.emplace_back();
            return ROWS;
        }
        case ROWS:
            return ROW;
        case ROW: {
            const int m = of({"inner", "occ", "marks"});
            return m < 0 ? DISCARD : m == 0 && is_array ? CELLS : NONE;
        }
        case CELLS:
            return CELL;
        case CELL:
            return of({"c", "fg", "bg", "flags", "extra"}) < 0 ? DISCARD : NONE;
        default:
            return NONE;
    }
}

bool CheckpointRows::takes(int tag) const {
    return tag == ROWS || tag == CELLS;
}

void CheckpointRows::take(int tag, Json&& element) {
    RowList& list = lists_.back();
    if (tag == CELLS) {
        // After a failure only the first one counts, as when the list is
        // read from a tree.
        if (cells_.error || list.error) return;
        auto cell = read_cell(element);
        if (!cell) {
            cells_.error = cell.error();
            cells_.cells = {};
            return;
        }
        ++list.cells;
        if (list.over_limits) return;
        // Rows of one grid mostly share a width.
        if (cells_.cells.empty() && !list.rows.empty()) {
            cells_.cells.reserve(std::min(list.rows.back().len(), MAX_ROW_CELLS));
        }
        cells_.cells.push_back(std::move(*cell));
        if (cells_.cells.size() > MAX_ROW_CELLS || list.cells > MAX_GRID_CELLS) over(list);
        return;
    }
    CellList cells = std::move(cells_);
    cells_ = {};
    if (list.error) return;
    auto row = read_row(element, &cells);
    if (!row) {
        list.error = row.error();
        list.rows = {};
        return;
    }
    if (list.over_limits) return;
    list.rows.push_back(std::move(*row));
    if (list.rows.size() > MAX_GRID_ROWS) over(list);
}

void CheckpointRows::closed(int tag, Json& value) {
    if (tag == ROWS) {
        value = Json::binary({}, uint64_t(lists_.size() - 1));
    } else if (tag == CELLS) {
        value = Json::binary({});
    }
}

void CheckpointRows::over(RowList& list) {
    list.over_limits = true;
    list.rows = {};
    cells_.cells = {};
}

CheckpointRows::RowList CheckpointRows::take_rows(size_t mark) {
    return mark < lists_.size() ? std::move(lists_[mark]) : RowList{};
}

}  // namespace kestrel_terminal::term

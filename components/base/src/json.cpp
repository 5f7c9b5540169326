#include "base/json.hpp"

#include <cmath>
#include <limits>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>

namespace base::json {
namespace {

struct Position {
    size_t line = 1;
    size_t column = 0;
};

Position position_of(std::string_view text, size_t byte_offset) {
    Position p;
    const size_t end = std::min(byte_offset, text.size());
    for (size_t i = 0; i < end; ++i) {
        if (text[i] == '\n') {
            ++p.line;
            p.column = 0;
        } else {
            ++p.column;
        }
    }
    return p;
}

std::string at(std::string_view text, size_t byte_offset) {
    const Position p = position_of(text, byte_offset);
    return fmt::format(" at line {} column {}", p.line, p.column);
}

// Finds the first byte at which objects and arrays nest deeper than
// `max_depth`, walking the text once without recursion. Brackets inside
// strings do not count.
std::optional<size_t> too_deep_at(std::string_view text, int max_depth) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > max_depth) return i;
                break;
            case ']':
            case '}':
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return std::nullopt;
}

// Builds the tree like nlohmann's own DOM parser, but refuses a key that an
// object already holds instead of letting the later one win, unless the
// caller's policy lets that object keep the last value. A detour may take
// the elements of some lists as they complete and have other containers
// only checked.
class DomBuilder : public nlohmann::json_sax<Json> {
public:
    DomBuilder(Json& root, const DuplicatePolicy* keep_last, Detour* detour = nullptr)
        : root_(root), keep_last_(keep_last), detour_(detour) {}

    bool null() override { return put(Json(nullptr)); }
    bool boolean(bool v) override { return put(Json(v)); }
    bool number_integer(number_integer_t v) override { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
    bool string(string_t& v) override { return put(Json(std::move(v))); }
    bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

    bool start_object(std::size_t) override { return open(Json::object(), false); }
    bool key(string_t& k) override {
        Frame& top = frames_.back();
        if (top.discard) {
            if (!top.keys) top.keys = std::make_unique<std::unordered_set<std::string>>();
            if (!top.keys->insert(k).second) {
                duplicate_ = k;
                return false;
            }
            pending_key_ = std::move(k);
            return true;
        }
        replace_at_ = find_key(k);
        if (replace_at_ && !(keep_last_ && (*keep_last_)(path_))) {
            duplicate_ = k;
            return false;
        }
        pending_key_ = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Json::array(), true); }
    bool end_array() override { return close(); }
    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        error_position_ = position;
        error_message_ = ex.what();
        return false;
    }

    const std::optional<std::string>& duplicate() const { return duplicate_; }
    const std::optional<size_t>& error_position() const { return error_position_; }
    const std::string& error_message() const { return error_message_; }

private:
    struct Frame {
        Json* node = nullptr;  // null while discarding
        int tag = Detour::NONE;
        bool is_array = false;
        bool takes = false;    // its elements go to the detour
        bool taken = false;    // it is an element of a list that takes
        bool discard = false;  // checked only
        size_t count = 0;      // members or elements so far
        // Objects past kLinearKeys members get a key index.
        std::unique_ptr<std::unordered_map<std::string, size_t>> index;
        std::unique_ptr<std::unordered_set<std::string>> keys;  // of a discarded object
        std::unique_ptr<Json> element;                          // the element of a list that takes
    };

    bool open(Json&& container, bool is_array) {
        if (keep_last_ && !frames_.empty()) {
            path_.push_back(frames_.back().is_array ? std::string("[]") : pending_key_);
        }
        Frame frame;
        frame.is_array = is_array;
        if (detour_) {
            if (frames_.empty()) {
                frame.tag = detour_->tag(Detour::ROOT, false, {}, 0, is_array);
            } else {
                const Frame& parent = frames_.back();
                frame.tag = parent.discard ? Detour::DISCARD
                                           : detour_->tag(parent.tag, parent.is_array, pending_key_,
                                                          parent.count, is_array);
            }
            frame.discard = frame.tag == Detour::DISCARD;
            frame.takes = !frame.discard && detour_->takes(frame.tag);
        }
        if (frame.discard) {
            if (frames_.empty() || !frames_.back().discard) place(Json(nullptr));
        } else if (!frames_.empty() && frames_.back().takes) {
            Frame& parent = frames_.back();
            if (!parent.element) parent.element = std::make_unique<Json>();
            *parent.element = std::move(container);
            frame.node = parent.element.get();
            frame.taken = true;
        } else {
            frame.node = place(std::move(container));
        }
        frames_.push_back(std::move(frame));
        return true;
    }
    bool close() {
        Frame& top = frames_.back();
        if (detour_ && !top.discard && top.tag != Detour::NONE) detour_->closed(top.tag, *top.node);
        const bool taken = top.taken;
        frames_.pop_back();
        if (taken) {
            Frame& parent = frames_.back();
            ++parent.count;
            detour_->take(parent.tag, std::move(*parent.element));
        }
        if (!path_.empty()) path_.pop_back();
        return true;
    }
    bool put(Json&& v) {
        if (!frames_.empty()) {
            Frame& top = frames_.back();
            if (top.discard) return true;
            if (top.takes) {
                ++top.count;
                detour_->take(top.tag, std::move(v));
                return true;
            }
        }
        place(std::move(v));
        return true;
    }
    Json* place(Json&& v) {
        if (frames_.empty()) {
            root_ = std::move(v);
            return &root_;
        }
        Frame& frame = frames_.back();
        ++frame.count;
        Json& parent = *frame.node;
        if (parent.is_array()) {
            parent.push_back(std::move(v));
            return &parent.back();
        }
        auto& members = static_cast<Members&>(parent.get_ref<Json::object_t&>());
        if (replace_at_) {
            Json& slot = members[*replace_at_].second;
            replace_at_.reset();
            slot = std::move(v);
            return &slot;
        }
        // Appended straight to the member list: the map's own insert looks
        // for the key again, which makes a large object quadratic.
        if (auto& index = frame.index) index->emplace(pending_key_, members.size());
        auto& added = members.emplace_back(std::move(pending_key_), std::move(v));
        return &added.second;
    }

    // Where the open object holds `k`, if it does. Small objects are searched
    // in place; larger ones get a hash index the first time they are asked.
    std::optional<size_t> find_key(const std::string& k) {
        Frame& frame = frames_.back();
        const auto& members =
            static_cast<const Members&>(frame.node->get_ref<const Json::object_t&>());
        auto& index = frame.index;
        if (!index && members.size() > kLinearKeys) {
            index = std::make_unique<std::unordered_map<std::string, size_t>>();
            for (size_t i = 0; i < members.size(); ++i) index->emplace(members[i].first, i);
        }
        if (index) {
            auto it = index->find(k);
            return it == index->end() ? std::nullopt : std::optional<size_t>(it->second);
        }
        for (size_t i = 0; i < members.size(); ++i)
            if (members[i].first == k) return i;
        return std::nullopt;
    }

    // The member list under the ordered map, for access by position.
    using Members = Json::object_t::Container;
    static constexpr size_t kLinearKeys = 16;

    Json& root_;
    const DuplicatePolicy* keep_last_;
    Detour* detour_;
    std::vector<Frame> frames_;
    std::vector<std::string> path_;  // kept only when a policy asks for it
    std::optional<size_t> replace_at_;
    std::string pending_key_;
    std::optional<std::string> duplicate_;
    std::optional<size_t> error_position_;
    std::string error_message_;
};

// nlohmann's messages look like "[json.exception.parse_error.101] parse error
// at line 1, column 3: syntax error while parsing value - unexpected 'x'";
// keep only what follows the last ": ".
std::string syntax_detail(const std::string& what) {
    const auto colon = what.find(": ");
    return colon == std::string::npos ? what : what.substr(colon + 2);
}

}  // namespace

namespace {

JResult<Json> parse_with(std::string_view text, int max_depth, const DuplicatePolicy* keep_last,
                         Detour* detour) {
    if (auto deep = too_deep_at(text, max_depth)) {
        return json_fail("recursion limit exceeded" + at(text, *deep + 1));
    }
    Json root;
    DomBuilder builder(root, keep_last, detour);
    const bool ok = Json::sax_parse(text.begin(), text.end(), &builder,
                                    nlohmann::detail::input_format_t::json, true);
    if (ok) return root;
    if (builder.duplicate())
        return json_fail(fmt::format("duplicate field `{}`", *builder.duplicate()));
    const size_t pos = builder.error_position().value_or(text.size());
    const std::string& what = builder.error_message();
    if (what.find("; expected end of input") != std::string::npos) {
        return json_fail("trailing characters" + at(text, pos));
    }
    if (pos >= text.size() && what.find("unexpected end of input") != std::string::npos) {
        return json_fail("EOF while parsing a value" + at(text, text.size()));
    }
    return json_fail(syntax_detail(what) + at(text, pos));
}

}  // namespace

JResult<Json> parse(std::string_view text, int max_depth) {
    return parse(text, max_depth, DuplicatePolicy());
}

JResult<Json> parse(std::string_view text, int max_depth, const DuplicatePolicy& keep_last) {
    return parse_with(text, max_depth, keep_last ? &keep_last : nullptr, nullptr);
}

JResult<Json> parse(std::string_view text, int max_depth, Detour& detour) {
    return parse_with(text, max_depth, nullptr, &detour);
}

std::string dump(const Json& value) {
    return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

std::string describe(const Json& v) {
    switch (v.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", v.get<bool>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", v.get<int64_t>());
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", v.get<uint64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", v.get<double>());
        case Json::value_t::string:
            return fmt::format("string {}", v.dump());
        case Json::value_t::array:
            return "sequence";
        case Json::value_t::object:
            return "map";
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            return "discarded value";
    }
    return "value";
}

JsonError invalid_type(const Json& value, std::string_view expected) {
    return {fmt::format("invalid type: {}, expected {}", describe(value), expected)};
}

JsonError invalid_value(const Json& value, std::string_view expected) {
    return {fmt::format("invalid value: {}, expected {}", describe(value), expected)};
}

JsonError invalid_length(size_t length, std::string_view expected) {
    return {fmt::format("invalid length {}, expected {}", length, expected)};
}

JResult<uint64_t> as_unsigned(const Json& v, uint64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        const uint64_t x = v.get<uint64_t>();
        if (x > max) return tl::unexpected(invalid_value(v, expected));
        return x;
    }
    if (v.is_number_integer()) return tl::unexpected(invalid_value(v, expected));  // negative
    return tl::unexpected(invalid_type(v, expected));
}

JResult<int64_t> as_signed(const Json& v, int64_t min, int64_t max, std::string_view expected) {
    if (v.is_number_unsigned()) {
        const uint64_t x = v.get<uint64_t>();
        if (x > static_cast<uint64_t>(max)) return tl::unexpected(invalid_value(v, expected));
        return static_cast<int64_t>(x);
    }
    if (v.is_number_integer()) {
        const int64_t x = v.get<int64_t>();
        if (x < min || x > max) return tl::unexpected(invalid_value(v, expected));
        return x;
    }
    return tl::unexpected(invalid_type(v, expected));
}

JResult<double> as_f64(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return tl::unexpected(invalid_type(v, "f64"));
}

JResult<bool> as_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return tl::unexpected(invalid_type(v, "a boolean"));
}

JResult<std::string> as_string(const Json& v) {
    if (v.is_string()) return v.get<std::string>();
    return tl::unexpected(invalid_type(v, "a string"));
}

std::string unknown_field_message(std::string_view field, std::span<const std::string_view> names) {
    std::string out = fmt::format("unknown field `{}`, ", field);
    if (names.empty()) return out + "there are no fields";
    if (names.size() == 1) return out + fmt::format("expected `{}`", names[0]);
    if (names.size() == 2) return out + fmt::format("expected `{}` or `{}`", names[0], names[1]);
    out += "expected one of ";
    for (size_t i = 0; i < names.size(); ++i) {
        if (i) out += ", ";
        out += fmt::format("`{}`", names[i]);
    }
    return out;
}

JResult<Fields> Fields::open(const Json& value, std::string_view expecting,
                             std::initializer_list<std::string_view> names, bool deny_unknown) {
    if (!value.is_object()) return tl::unexpected(invalid_type(value, expecting));
    if (deny_unknown) {
        for (const auto& [key, _] : value.items()) {
            bool known = false;
            for (auto n : names) known = known || n == key;
            if (!known) {
                return json_fail(unknown_field_message(
                    key, std::span<const std::string_view>(names.begin(), names.size())));
            }
        }
    }
    return Fields(&value);
}

const Json* Fields::find(std::string_view name) const {
    auto it = obj_->find(name);
    return it == obj_->end() ? nullptr : &*it;
}

const Json* Fields::find_non_null(std::string_view name) const {
    const Json* v = find(name);
    return (v && !v->is_null()) ? v : nullptr;
}

JResult<std::reference_wrapper<const Json>> Fields::require(std::string_view name) const {
    if (const Json* v = find(name)) return std::cref(*v);
    return json_fail(fmt::format("missing field `{}`", name));
}

}  // namespace base::json

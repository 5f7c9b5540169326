#include "brisel_mux/serve/keys.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace brisel_mux::serve::keys {

namespace {

constexpr uint8_t ESC = 0x1b;

bool is_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200a) || c == 0x2028 || c == 0x2029 || c == 0x202f ||
           c == 0x205f || c == 0x3000;
}

// The characters of `text`, or none when it is not UTF-8.
std::optional<std::vector<std::pair<char32_t, size_t>>> chars(std::string_view text) {
    std::vector<std::pair<char32_t, size_t>> out;  // (character, byte offset)
    const auto bytes = base::as_bytes(text);
    size_t at = 0;
    while (at < bytes.size()) {
        const auto step = base::utf8::decode(bytes.subspan(at));
        if (step.kind != base::utf8::Step::Kind::Char) return std::nullopt;
        out.emplace_back(step.ch, at);
        at += step.len;
    }
    return out;
}

std::string_view trim(std::string_view text) {
    const auto cs = chars(text);
    if (!cs) return text;
    size_t first = 0;
    size_t last = cs->size();
    while (first < last && is_space((*cs)[first].first)) ++first;
    while (last > first && is_space((*cs)[last - 1].first)) --last;
    if (first == last) return {};
    const size_t begin = (*cs)[first].second;
    const size_t end = last < cs->size() ? (*cs)[last].second : text.size();
    return text.substr(begin, end - begin);
}

std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

std::optional<uint8_t> modifier_bit(std::string_view word) {
    static constexpr std::array<std::pair<std::string_view, uint8_t>, 11> WORDS = {{
        {"shift", mods::SHIFT},
        {"alt", mods::ALT},
        {"meta", mods::ALT},
        {"option", mods::ALT},
        {"ctrl", mods::CTRL},
        {"control", mods::CTRL},
        {"super", mods::SUPER},
        {"cmd", mods::SUPER},
        {"command", mods::SUPER},
        {"hyper", mods::HYPER},
    }};
    for (const auto& [w, bit] : WORDS) {
        if (!w.empty() && w == word) return bit;
    }
    return std::nullopt;
}

std::optional<Key> key_word(std::string_view word) {
    struct Entry {
        std::string_view word;
        Kind kind;
        char32_t character;
    };
    static constexpr std::array<Entry, 39> WORDS = {{
        {"enter", Kind::Enter, 0},
        {"return", Kind::Enter, 0},
        {"tab", Kind::Tab, 0},
        {"backtab", Kind::BackTab, 0},
        {"bs", Kind::Backspace, 0},
        {"backspace", Kind::Backspace, 0},
        {"esc", Kind::Escape, 0},
        {"escape", Kind::Escape, 0},
        {"left", Kind::Left, 0},
        {"right", Kind::Right, 0},
        {"up", Kind::Up, 0},
        {"down", Kind::Down, 0},
        {"home", Kind::Home, 0},
        {"end", Kind::End, 0},
        {"pgup", Kind::PageUp, 0},
        {"pageup", Kind::PageUp, 0},
        {"pgdn", Kind::PageDown, 0},
        {"pagedown", Kind::PageDown, 0},
        {"ins", Kind::Insert, 0},
        {"insert", Kind::Insert, 0},
        {"del", Kind::Delete, 0},
        {"delete", Kind::Delete, 0},
        {"space", Kind::Char, ' '},
        {"plus", Kind::Char, '+'},
        {"minus", Kind::Char, '-'},
        {"comma", Kind::Char, ','},
        {"period", Kind::Char, '.'},
        {"slash", Kind::Char, '/'},
        {"backslash", Kind::Char, '\\'},
        {"quote", Kind::Char, '\''},
        {"double_quote", Kind::Char, '"'},
        {"double-quote", Kind::Char, '"'},
        {"colon", Kind::Char, ':'},
        {"semicolon", Kind::Char, ';'},
        {"percent", Kind::Char, '%'},
        {"ampersand", Kind::Char, '&'},
        {"backtick", Kind::Char, '`'},
    }};
    for (const auto& e : WORDS) {
        if (!e.word.empty() && e.word == word) return Key{e.kind, 0, e.character, 0};
    }
    return std::nullopt;
}

std::optional<uint8_t> f_number(std::string_view piece) {
    if (piece.size() < 2 || piece[0] != 'f') return std::nullopt;
    std::string_view rest = piece.substr(1);
    if (rest[0] == '+') rest.remove_prefix(1);
    if (rest.empty() || rest.size() > 3) return std::nullopt;
    unsigned value = 0;
    for (char c : rest) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value > 255) return std::nullopt;
    return static_cast<uint8_t>(value);
}

// What shift turns the character into, when it turns it into anything.
std::optional<char32_t> shifted(char32_t c) {
    if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
    if (c >= 'A' && c <= 'Z') return c;
    static constexpr std::string_view OWN = "\"!#$%&()*+:<>?@^_{|}~";
    if (c < 0x80 && OWN.find(static_cast<char>(c)) != std::string_view::npos) return c;
    return std::nullopt;
}

void put(base::Bytes& out, std::string_view text) {
    out.insert(out.end(), text.begin(), text.end());
}

void put_char(base::Bytes& out, char32_t c) {
    std::string text;
    base::utf8::append(text, c);
    put(out, text);
}

bool after_left(Kind k) {
    return static_cast<uint8_t>(k) >= static_cast<uint8_t>(Kind::Left);
}

constexpr std::array<int, 8> F_CODES = {15, 17, 18, 19, 20, 21, 23, 24};  // F5 to F12

base::Bytes legacy(const Key& key) {
    base::Bytes out;
    switch (key.kind) {
        case Kind::Enter:
            return {13};
        case Kind::Tab:
            return {9};
        case Kind::BackTab:
            put(out, "\x1b[Z");
            return out;
        case Kind::Backspace:
            return {127};
        case Kind::Escape:
            return {ESC};
        case Kind::Left:
            put(out, "\x1b[D");
            return out;
        case Kind::Right:
            put(out, "\x1b[C");
            return out;
        case Kind::Up:
            put(out, "\x1b[A");
            return out;
        case Kind::Down:
            put(out, "\x1b[B");
            return out;
        case Kind::Home:
            put(out, "\x1b[H");
            return out;
        case Kind::End:
            put(out, "\x1b[F");
            return out;
        case Kind::PageUp:
            put(out, "\x1b[5~");
            return out;
        case Kind::PageDown:
            put(out, "\x1b[6~");
            return out;
        case Kind::Insert:
            put(out, "\x1b[2~");
            return out;
        case Kind::Delete:
            put(out, "\x1b[3~");
            return out;
        case Kind::F:
            if (key.number >= 1 && key.number <= 4) {
                out = {ESC, 'O', static_cast<uint8_t>('P' + key.number - 1)};
            } else if (key.number >= 5 && key.number <= 12) {
                put(out, fmt::format("\x1b[{}~", F_CODES[key.number - 5]));
            }
            return out;
        case Kind::Char:
            break;
    }
    const char32_t c = key.character;
    if (key.modifiers & mods::CTRL) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) {
            return {static_cast<uint8_t>((c | 0x20) - 'a' + 1)};
        }
        switch (c) {
            case ' ':
            case '2':
            case '@':
                return {0};
            case '3':
            case '[':
                return {27};
            case '4':
            case '\\':
                return {28};
            case '5':
            case ']':
                return {29};
            case '6':
            case '^':
                return {30};
            case '7':
            case '-':
            case '/':
            case '_':
                return {31};
            default:
                break;
        }
    } else if (key.modifiers == mods::SHIFT) {
        put_char(out, shifted(c).value_or(c));
        return out;
    }
    put_char(out, c);
    return out;
}

std::optional<base::Bytes> modifier_form(const Key& key, unsigned m) {
    char final = 0;
    int code = 1;
    switch (key.kind) {
        case Kind::Left:
            final = 'D';
            break;
        case Kind::Right:
            final = 'C';
            break;
        case Kind::Up:
            final = 'A';
            break;
        case Kind::Down:
            final = 'B';
            break;
        case Kind::Home:
            final = 'H';
            break;
        case Kind::End:
            final = 'F';
            break;
        case Kind::PageUp:
            code = 5;
            final = '~';
            break;
        case Kind::PageDown:
            code = 6;
            final = '~';
            break;
        case Kind::Insert:
            code = 2;
            final = '~';
            break;
        case Kind::Delete:
            code = 3;
            final = '~';
            break;
        case Kind::F:
            if (key.number >= 1 && key.number <= 4) {
                final = static_cast<char>('P' + key.number - 1);
            } else if (key.number >= 5 && key.number <= 12) {
                code = F_CODES[key.number - 5];
                final = '~';
            } else {
                return std::nullopt;
            }
            break;
        default:
            return std::nullopt;
    }
    base::Bytes out;
    put(out, fmt::format("\x1b[{};{}{}", code, m, final));
    return out;
}

std::optional<base::Bytes> csi_u(const Key& key, uint8_t k) {
    const bool held = key.modifiers != 0;
    const bool is_enter_like =
        key.kind == Kind::Enter || key.kind == Kind::Tab || key.kind == Kind::Backspace;
    if (!(k & flags::ALL_AS_ESCAPES) && !held && is_enter_like) return std::nullopt;
    if (!held && !(k & flags::EVENT_TYPES)) {
        if (!(k & flags::ALL_AS_ESCAPES)) return std::nullopt;
    } else if (!(k & (flags::ALL_AS_ESCAPES | flags::EVENT_TYPES)) && after_left(key.kind)) {
        return std::nullopt;
    }
    uint32_t code = 0;
    const char32_t c = key.character;
    const bool shift = key.modifiers & mods::SHIFT;
    switch (key.kind) {
        case Kind::Char:
            code = (shift && c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c;
            break;
        case Kind::Enter:
            code = 13;
            break;
        case Kind::Tab:
            code = 9;
            break;
        case Kind::Backspace:
            code = 127;
            break;
        case Kind::Escape:
            code = 27;
            break;
        case Kind::Left:
            code = 57417;
            break;
        case Kind::Right:
            code = 57418;
            break;
        case Kind::Up:
            code = 57419;
            break;
        case Kind::Down:
            code = 57420;
            break;
        case Kind::Home:
            code = 57423;
            break;
        case Kind::End:
            code = 57424;
            break;
        case Kind::PageUp:
            code = 57421;
            break;
        case Kind::PageDown:
            code = 57422;
            break;
        case Kind::Insert:
            code = 57425;
            break;
        case Kind::Delete:
            code = 57426;
            break;
        case Kind::BackTab:
        case Kind::F:
            return std::nullopt;
    }
    std::string text = fmt::format("\x1b[{}", code);
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if ((k & flags::ALTERNATE_KEYS) && key.kind == Kind::Char && letter && shift) {
        text += fmt::format(":{}", static_cast<uint32_t>((c & ~0x20u)));
    }
    text += fmt::format(";{}", 1 + key.modifiers);
    if (k & flags::EVENT_TYPES) text += ":1";
    if ((k & flags::ASSOCIATED_TEXT) && key.kind == Kind::Char) {
        std::optional<char32_t> shown;
        if (!held) {
            shown = c;
        } else if (key.modifiers == mods::SHIFT) {
            shown = shifted(c);
        }
        if (shown && *shown >= 32 && !(*shown >= 127 && *shown <= 159)) {
            text += fmt::format(";{}", static_cast<uint32_t>(*shown));
        }
    }
    text += 'u';
    base::Bytes out;
    put(out, text);
    return out;
}

}  // namespace

base::Result<Key> parse(std::string_view raw) {
    const auto refused = [&] {
        return base::fail(base::Error::invalid_data(fmt::format("unsupported key {}", raw)));
    };
    std::string_view name = trim(raw);
    if (name == "+") name = "plus";
    if (name == "C-c" || name == "c-c") name = "ctrl+c";
    uint8_t modifiers = 0;
    std::optional<std::string_view> key_piece;
    size_t start = 0;
    while (true) {
        const size_t plus = name.find('+', start);
        const std::string_view piece =
            trim(name.substr(start, plus == std::string_view::npos ? name.npos : plus - start));
        if (piece.empty()) return refused();
        if (auto bit = modifier_bit(lower(piece))) {
            modifiers |= *bit;
        } else if (key_piece) {
            return refused();
        } else {
            key_piece = piece;
        }
        if (plus == std::string_view::npos) break;
        start = plus + 1;
    }
    if (!key_piece) return refused();
    const std::string low = lower(*key_piece);
    if (auto key = key_word(low)) {
        key->modifiers = modifiers;
        if (key->kind == Kind::Tab && (modifiers & mods::SHIFT)) {
            key->kind = Kind::BackTab;
            key->modifiers = static_cast<uint8_t>(modifiers & ~mods::SHIFT);
        }
        return *key;
    }
    if (const auto cs = chars(*key_piece); cs && cs->size() == 1) {
        char32_t c = (*cs)[0].first;
        if (c >= 'A' && c <= 'Z') {
            modifiers |= mods::SHIFT;
            c = c - 'A' + 'a';
        }
        return Key{Kind::Char, 0, c, modifiers};
    }
    if (auto n = f_number(low)) return Key{Kind::F, *n, 0, modifiers};
    return refused();
}

base::Bytes encode(const Key& key, uint8_t k, bool app_cursor) {
    const uint8_t held = key.modifiers;
    const bool is_char = key.kind == Kind::Char;
    // 1.
    if (key.kind == Kind::Enter && k == 0 && held != 0) return {13};
    // 2.
    if (k & flags::ALL_AS_ESCAPES) {
        if (auto bytes = csi_u(key, k)) return *bytes;
    }
    // 3.
    if (is_char && k == 0 && (held & mods::SUPER)) {
        if (auto bytes = csi_u(key, k)) return *bytes;
    }
    // 4.
    if (is_char && !(k & flags::ALL_AS_ESCAPES)) {
        base::Bytes out;
        if (held == 0) {
            put_char(out, key.character);
            return out;
        }
        if (held == mods::SHIFT) {
            if (auto s = shifted(key.character)) {
                put_char(out, *s);
                return out;
            }
        }
    }
    // 5.
    if (k != 0 && !(k & flags::ALL_AS_ESCAPES)) {
        if (auto bytes = csi_u(key, k)) return *bytes;
    }
    // 6.
    if (app_cursor && held == 0) {
        base::Bytes out;
        switch (key.kind) {
            case Kind::Left:
                put(out, "\x1bOD");
                return out;
            case Kind::Right:
                put(out, "\x1bOC");
                return out;
            case Kind::Up:
                put(out, "\x1bOA");
                return out;
            case Kind::Down:
                put(out, "\x1bOB");
                return out;
            case Kind::Home:
                put(out, "\x1bOH");
                return out;
            case Kind::End:
                put(out, "\x1bOF");
                return out;
            default:
                return legacy(key);
        }
    }
    // 7.
    if (held == 0) return legacy(key);
    // 8.
    const unsigned m = 1 + ((held & mods::SHIFT) ? 1 : 0) + ((held & mods::ALT) ? 2 : 0) +
                       ((held & mods::CTRL) ? 4 : 0);
    if (m > 1) {
        if (auto form = modifier_form(key, m)) return *form;
    }
    // 9.
    if (held & mods::ALT) {
        Key plain = key;
        plain.modifiers = static_cast<uint8_t>(held & ~mods::ALT);
        base::Bytes out{ESC};
        const base::Bytes rest = legacy(plain);
        out.insert(out.end(), rest.begin(), rest.end());
        return out;
    }
    // 10.
    return legacy(key);
}

base::Result<base::Bytes, BadName> encode_all(std::span<const std::string> names, uint8_t flags,
                                              bool app_cursor) {
    base::Bytes out;
    for (const std::string& name : names) {
        auto key = parse(name);
        if (!key) return base::fail_with(BadName{name});
        const base::Bytes bytes = encode(*key, flags, app_cursor);
        out.insert(out.end(), bytes.begin(), bytes.end());
    }
    return out;
}

}  // namespace brisel_mux::serve::keys

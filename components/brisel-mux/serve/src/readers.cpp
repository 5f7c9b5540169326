#include "brisel_mux/serve/readers.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/base64.hpp"

namespace brisel_mux::serve::readers {

base::Result<TextPairs, Refusal> env_object(const Json& object) {
    TextPairs pairs;
    if (!object.is_object()) return pairs;
    for (const auto& [name, value] : object.items()) {
        if (!value.is_string()) {
            return tl::make_unexpected(Refusal::bad_params("env values are strings"));
        }
        pairs.emplace_back(name, value.get<std::string>());
    }
    return pairs;
}

base::Result<std::vector<std::string>, Refusal> string_list(const Json& array,
                                                            std::string_view name) {
    auto refused = [&] {
        return tl::make_unexpected(
            Refusal::bad_params(fmt::format("{} is a list of strings", name)));
    };
    if (!array.is_array()) return refused();
    std::vector<std::string> texts;
    texts.reserve(array.size());
    for (const auto& item : array) {
        if (!item.is_string()) return refused();
        texts.push_back(item.get<std::string>());
    }
    return texts;
}

base::Result<TextPairs, Refusal> file_texts(const Json& object) {
    TextPairs pairs;
    if (!object.is_object()) return pairs;
    for (const auto& [name, value] : object.items()) {
        if (!value.is_string()) {
            return tl::make_unexpected(
                Refusal::bad_params(fmt::format("file {} is not text", name)));
        }
        pairs.emplace_back(name, value.get<std::string>());
    }
    return pairs;
}

base::Result<TextPairs, Refusal> named_files(const Json& array) {
    TextPairs pairs;
    if (!array.is_array()) return pairs;
    for (const auto& item : array) {
        const Json* name = nullptr;
        const Json* text = nullptr;
        if (item.is_object()) {
            if (auto it = item.find("name"); it != item.end()) name = &*it;
            if (auto it = item.find("text"); it != item.end()) text = &*it;
        }
        if (!name || !text || !name->is_string() || !text->is_string()) {
            return tl::make_unexpected(Refusal::bad_params("a file is {name, text}"));
        }
        pairs.emplace_back(name->get<std::string>(), text->get<std::string>());
    }
    return pairs;
}

namespace {

constexpr std::string_view WORD = R"(\p{L}\p{M}\p{Nd}\p{Pc})";
constexpr std::string_view SPACE = R"(\t\n\v\f\r \x{85}\p{Z})";

}  // namespace

std::string unicode_pattern(std::string_view p) {
    std::string out;
    out.reserve(p.size() + 16);
    bool in_class = false;
    size_t i = 0;
    while (i < p.size()) {
        char c = p[i];
        if (c == '\\' && i + 1 < p.size()) {
            char e = p[i + 1];
            i += 2;
            if (e == 'Q') {
                // A quoted run is copied up to its \E (or the end).
                out += "\\Q";
                size_t end = p.find("\\E", i);
                size_t stop = end == std::string_view::npos ? p.size() : end + 2;
                out.append(p.substr(i, stop - i));
                i = stop;
                continue;
            }
            switch (e) {
                case 'w':
                    out += in_class ? std::string(WORD) : fmt::format("[{}]", WORD);
                    break;
                case 'W':
                    out += in_class ? std::string("\\W") : fmt::format("[^{}]", WORD);
                    break;
                case 'd':
                    out += "\\p{Nd}";
                    break;
                case 'D':
                    out += "\\P{Nd}";
                    break;
                case 's':
                    out += in_class ? std::string(SPACE) : fmt::format("[{}]", SPACE);
                    break;
                case 'S':
                    out += in_class ? std::string("\\S") : fmt::format("[^{}]", SPACE);
                    break;
                default:
                    out += '\\';
                    out += e;
            }
            continue;
        }
        if (!in_class && c == '[') {
            in_class = true;
            out += c;
            ++i;
            if (i < p.size() && p[i] == '^') out += p[i++];
            // A ']' first in a class is a member, not its end.
            if (i < p.size() && p[i] == ']') out += p[i++];
            continue;
        }
        if (in_class && c == '[' && i + 1 < p.size() && p[i + 1] == ':') {
            size_t end = p.find(":]", i + 2);
            if (end != std::string_view::npos) {
                out.append(p.substr(i, end + 2 - i));
                i = end + 2;
                continue;
            }
        }
        if (in_class && c == ']') in_class = false;
        out += c;
        ++i;
    }
    return out;
}

base::Result<std::vector<std::shared_ptr<const re2::RE2>>, std::string> patterns(
    const std::vector<std::string>& texts) {
    std::vector<std::shared_ptr<const re2::RE2>> compiled;
    compiled.reserve(texts.size());
    re2::RE2::Options options;
    options.set_log_errors(false);
    for (const auto& text : texts) {
        auto re = std::make_shared<const re2::RE2>(unicode_pattern(text), options);
        if (!re->ok()) return tl::make_unexpected(re->error());
        compiled.push_back(std::move(re));
    }
    return compiled;
}

std::optional<std::string_view> image_type(std::string_view path) {
    std::string lower(path);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    }
    auto ends = [&](std::string_view tail) {
        return lower.size() >= tail.size() &&
               std::string_view(lower).substr(lower.size() - tail.size()) == tail;
    };
    if (ends(".png")) return "image/png";
    if (ends(".jpg") || ends(".jpeg")) return "image/jpeg";
    if (ends(".webp")) return "image/webp";
    if (ends(".gif")) return "image/gif";
    return std::nullopt;
}

base::Result<std::vector<Json>, std::string> image_paths(const Json& array) {
    std::vector<Json> images;
    if (!array.is_array()) return images;
    for (const auto& item : array) {
        if (!item.is_string()) return tl::make_unexpected(std::string("an image path is not text"));
        auto path = item.get<std::string>();
        auto type = image_type(path);
        if (!type) {
            return tl::make_unexpected(
                fmt::format("{}: only png, jpeg, webp and gif are taken", path));
        }
        errno = 0;
        std::ifstream file(path, std::ios::binary);
        if (!file) {
            int err = errno ? errno : ENOENT;
            return tl::make_unexpected(fmt::format("{}: {}", path, std::strerror(err)));
        }
        std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (file.bad()) {
            return tl::make_unexpected(fmt::format("{}: {}", path, std::strerror(EIO)));
        }
        Json image = Json::object();
        image["image_url"] = fmt::format("data:{};base64,{}", *type, base::base64::encode(bytes));
        images.push_back(std::move(image));
    }
    return images;
}

base::Result<std::vector<std::shared_ptr<ReaderSlot>>, Refusal> telemetry_readers(
    const std::shared_ptr<std::atomic<uint32_t>>& count, size_t wanted) {
    std::vector<std::shared_ptr<ReaderSlot>> slots;
    slots.reserve(wanted);
    for (size_t i = 0; i < wanted; ++i) {
        uint32_t now = count->load();
        bool taken = false;
        while (now < MAX_TELEMETRY_READERS) {
            if (count->compare_exchange_weak(now, now + 1)) {
                taken = true;
                break;
            }
        }
        if (!taken) {
            return tl::make_unexpected(Refusal::bad_params("too many running telemetry readers"));
        }
        slots.push_back(std::make_shared<ReaderSlot>(count));
    }
    return slots;
}

base::Result<std::vector<CollectorBinding>, Refusal> telemetry_selections(
    const std::vector<TelemetrySelection>& selections, const TelemetryLookups& lookups) {
    std::vector<CollectorBinding> bindings;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& selection : selections) {
        auto key = std::pair(selection.pane_id, base::json::dump(selection.identity));
        if (!seen.insert(key).second || !lookups.identity_valid(selection.identity)) {
            return tl::make_unexpected(
                Refusal::bad_params("duplicate or invalid telemetry selection"));
        }
        if (!lookups.pane_exists(selection.pane_id)) {
            return tl::make_unexpected(Refusal::bad_params("telemetry pane no longer exists"));
        }
        auto bound = lookups.binding(selection.pane_id);
        if (!bound || *bound != selection.identity) {
            return tl::make_unexpected(Refusal::bad_params("telemetry session binding changed"));
        }
        auto agent = lookups.agent(selection.pane_id);
        std::optional<SourceLocator> source;
        if (agent && (*agent == "claude" || *agent == "codex")) {
            source = lookups.authenticated_source(selection.pane_id);
        }
        if (!source) {
            return tl::make_unexpected(Refusal::bad_params("no authenticated source locator"));
        }
        bindings.push_back(
            CollectorBinding{selection.pane_id,
                             std::string(FILE_COLLECTOR),
                             {source->session_first, source->session_second,
                              std::to_string(source->first), std::to_string(source->second)},
                             source->series_first_max,
                             source->series_second_max});
    }
    return bindings;
}

}  // namespace brisel_mux::serve::readers

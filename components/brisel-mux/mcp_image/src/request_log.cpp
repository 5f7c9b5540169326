#include <ctime>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "brisel_mux/mcp_image.hpp"
#include "text.hpp"

namespace brisel_mux::mcp_image {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

bool header_text(std::string_view v) {
    for (unsigned char c : v) {
        if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
    }
    return true;
}

std::string utc_text(base::WallTime now) {
    auto s = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (s < 0) s = 0;
    const std::time_t t = static_cast<std::time_t>(s);
    std::tm tm{};
    ::gmtime_r(&t, &tm);
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1,
                       tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

Json redact(const Json& value) {
    if (value.is_string()) {
        const auto& s = value.get_ref<const std::string&>();
        const size_t comma = s.find(',');
        if (s.starts_with("data:") && comma != std::string::npos) {
            return fmt::format("{},({} characters)", s.substr(0, comma), s.size() - comma - 1);
        }
        return value;
    }
    if (value.is_array()) {
        Json out = Json::array();
        for (const auto& item : value) out.push_back(redact(item));
        return out;
    }
    if (value.is_object()) {
        Json out = Json::object();
        for (const auto& [key, item] : value.items()) {
            if (key == "b64_json" && item.is_string()) {
                out[key] = fmt::format("({} characters of base64)",
                                       item.get_ref<const std::string&>().size());
            } else {
                out[key] = redact(item);
            }
        }
        return out;
    }
    return value;
}

std::optional<fs::path> settings_file(const EnvLookup& env) {
    if (auto v = text::env_value(env, "XDG_CONFIG_HOME")) {
        return fs::path(*v) / "brisel" / "settings.json";
    }
    if (auto v = text::env_value(env, "HOME")) {
        return fs::path(*v) / ".config" / "brisel" / "settings.json";
    }
    return std::nullopt;
}

bool log_enabled(const EnvLookup& env) {
    const auto file = settings_file(env);
    if (!file) return false;
    std::ifstream in(*file, std::ios::binary);
    if (!in) return false;
    std::ostringstream s;
    s << in.rdbuf();
    auto doc =
        base::json::parse(s.str(), base::json::DEFAULT_MAX_DEPTH, base::json::keep_last_everywhere);
    if (!doc) return false;
    const Json::json_pointer at("/plugins/pictures/log");
    try {
        return doc->contains(at) && doc->at(at).is_boolean() && doc->at(at).get<bool>();
    } catch (const Json::exception&) {
        return false;
    }
}

void log_exchange(const EnvLookup& env, base::WallTime now, const Request& request,
                  const Exchange& exchange, std::chrono::milliseconds took) {
    const auto home = save_home(env);
    if (!home) return;
    const fs::path dir = *home / "logs";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return;
    const fs::path file = dir / "pictures.log";
    if (const auto size = fs::file_size(file, ec); !ec && size >= LOG_ROTATE_AT) {
        fs::rename(file, dir / "pictures.log.1", ec);
    }

    Json headers = Json::object();
    for (const auto& [name, value] : request.headers) {
        headers[name] = lower(name) == "authorization" ? "Bearer (hidden)" : value;
    }
    Json req = Json::object();
    req["method"] = "POST";
    req["url"] = request.url;
    req["headers"] = std::move(headers);
    req["body"] = redact(request.body);

    Json response = Json::object();
    if (!exchange.answer) {
        response["error"] = exchange.failure;
    } else {
        const Answer& a = *exchange.answer;
        Json got = Json::object();
        for (const auto& [name, value] : a.headers) {
            const std::string key = lower(name);
            std::string shown = key == "set-cookie"  ? "(hidden)"
                                : header_text(value) ? value
                                                     : "(not text)";
            // A header that comes more than once shows its values joined.
            if (auto it = got.find(key); it != got.end() && key != "set-cookie") {
                shown = it->get<std::string>() + ", " + shown;
            }
            got[key] = std::move(shown);
        }
        response["status"] = a.status;
        response["headers"] = std::move(got);
        auto parsed = base::json::parse(a.body, base::json::DEFAULT_MAX_DEPTH,
                                        base::json::keep_last_everywhere);
        response["body"] = parsed ? redact(*parsed) : Json(a.body);
    }

    Json entry = Json::object();
    entry["at"] = utc_text(now);
    entry["took_ms"] = took.count();
    entry["request"] = std::move(req);
    entry["response"] = std::move(response);
    std::ofstream out(file, std::ios::binary | std::ios::app);
    if (!out) return;
    out << text::dump(entry) << '\n';
}

}  // namespace brisel_mux::mcp_image

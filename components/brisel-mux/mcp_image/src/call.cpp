#include <sys/utsname.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "base/base64.hpp"
#include "base/utf8.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "text.hpp"

namespace brisel_mux::mcp_image {

namespace fs = std::filesystem;

namespace {

constexpr size_t MAX_IMAGES = 5;
constexpr std::string_view MODEL = "gpt-image-2";

constexpr std::string_view EMPTY_PROMPT = "say what to draw: `prompt` is empty";
constexpr std::string_view IN_WSL =
    "pictures are drawn in the deck's own panes: this one is in a WSL distro, whose codex login "
    "is not the account the deck chose";
constexpr std::string_view BEHIND_SSH =
    "pictures are drawn in the deck's own panes: this one is behind ssh, whose codex login is "
    "not the account the deck chose";
constexpr std::string_view NO_CODEX_HOME = "no home to find codex's login in";
constexpr std::string_view NOT_CHATGPT =
    "codex is not logged in with ChatGPT here: pictures are drawn on a ChatGPT subscription, not "
    "an API key - run `codex login`";
constexpr std::string_view EXPIRED =
    "the ChatGPT login codex keeps has expired or was refused: run codex once (it renews its "
    "login; brisel never writes it) and ask again";

// The request's fixed headers, in the order sent; the token's and the
// turn's go in front of and between them.
constexpr std::string_view ORIGINATOR = "codex_cli_rs";
constexpr std::string_view CLIENT_VERSION = "codex_cli_rs/0.163.0";

struct StartType {
    std::string_view ending;
    std::string_view mime;
};
constexpr StartType START_TYPES[] = {
    {".png", "image/png"},   {".jpg", "image/jpeg"}, {".jpeg", "image/jpeg"},
    {".webp", "image/webp"}, {".gif", "image/gif"},
};

Outcome failed(std::string text) {
    return {true, std::move(text)};
}

std::optional<std::string_view> mime_for(std::string_view path) {
    for (const auto& t : START_TYPES) {
        if (path.size() < t.ending.size()) continue;
        const auto tail = path.substr(path.size() - t.ending.size());
        bool same = true;
        for (size_t i = 0; i < tail.size(); ++i) {
            char c = tail[i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != t.ending[i]) same = false;
        }
        if (same) return t.mime;
    }
    return std::nullopt;
}

base::Result<std::string, std::string> read_whole(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::fail_with(std::string(std::strerror(errno)));
    std::ostringstream s;
    s << in.rdbuf();
    if (in.bad()) return base::fail_with(std::string(std::strerror(errno)));
    return s.str();
}

struct Login {
    std::string token;
    std::optional<std::string> account;
};

base::Result<Login, std::string> read_login(const EnvLookup& env) {
    fs::path home;
    if (auto h = text::env_value(env, "CODEX_HOME")) {
        home = *h;
    } else if (auto h2 = text::env_value(env, "HOME")) {
        home = fs::path(*h2) / ".codex";
    } else if (auto h3 = text::env_value(env, "USERPROFILE")) {
        home = fs::path(*h3) / ".codex";
    } else {
        return base::fail_with(std::string(NO_CODEX_HOME));
    }
    const fs::path file = home / "auth.json";
    auto content = read_whole(file);
    if (!content) {
        return base::fail_with(fmt::format(
            "codex is not logged in here ({} is not there): run `codex login`", file.string()));
    }
    auto doc = base::json::parse(*content, base::json::DEFAULT_MAX_DEPTH,
                                 base::json::keep_last_everywhere);
    if (!doc) return base::fail_with(std::string("codex's auth.json is not JSON"));
    const Json& j = *doc;
    std::string mode;
    if (j.is_object()) {
        if (auto m = j.find("auth_mode"); m != j.end() && m->is_string())
            mode = m->get<std::string>();
    }
    const Json* token = nullptr;
    const Json* account = nullptr;
    if (j.is_object()) {
        if (auto t = j.find("tokens"); t != j.end() && t->is_object()) {
            if (auto a = t->find("access_token"); a != t->end()) token = &*a;
            if (auto a = t->find("account_id"); a != t->end()) account = &*a;
        }
    }
    if ((mode != "chatgpt" && mode != "chatgptAuthTokens") || token == nullptr ||
        !token->is_string() || token->get_ref<const std::string&>().empty()) {
        return base::fail_with(std::string(NOT_CHATGPT));
    }
    Login login{token->get<std::string>(), std::nullopt};
    if (account != nullptr && account->is_string() &&
        !account->get_ref<const std::string&>().empty()) {
        login.account = account->get<std::string>();
    }
    return login;
}

std::string hex(uint64_t v) {
    return fmt::format("{:x}", v);
}

// " (WxH)" for a PNG picture, else empty.
std::string png_size(std::span<const uint8_t> b) {
    static constexpr uint8_t SIGNATURE[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (b.size() < 24 || std::memcmp(b.data(), SIGNATURE, 8) != 0 ||
        std::memcmp(b.data() + 12, "IHDR", 4) != 0) {
        return {};
    }
    auto be32 = [&](size_t at) {
        return (uint32_t{b[at]} << 24) | (uint32_t{b[at + 1]} << 16) | (uint32_t{b[at + 2]} << 8) |
               uint32_t{b[at + 3]};
    };
    return fmt::format(" ({}x{})", be32(16), be32(20));
}

int64_t since_epoch_ns(base::WallTime t) {
    const auto ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
    return ns < 0 ? 0 : ns;
}

}  // namespace

std::string origin(const EnvLookup& env) {
    if (auto o = text::env_value(env, "BRISEL_IMAGE_ORIGIN")) {
        std::string s = *o;
        while (s.ends_with('/')) s.pop_back();
        return s;
    }
    return std::string(DEFAULT_ORIGIN);
}

std::string user_agent() {
    utsname u{};
    std::string system = "unknown", machine = "unknown";
    if (::uname(&u) == 0) {
        system = fmt::format("{} {}", u.sysname, u.release);
        machine = u.machine;
    }
    return fmt::format("{} ({}; {}) unknown", CLIENT_VERSION, system, machine);
}

base::Result<base::Bytes, std::string> read_answer(long status, std::string_view body) {
    auto parsed =
        base::json::parse(body, base::json::DEFAULT_MAX_DEPTH, base::json::keep_last_everywhere);
    const Json doc = parsed ? std::move(*parsed) : Json(nullptr);
    auto at = [&](std::string_view pointer) -> const Json* {
        const Json::json_pointer p{std::string(pointer)};
        try {
            return doc.contains(p) ? &doc.at(p) : nullptr;
        } catch (const Json::exception&) {
            return nullptr;
        }
    };
    std::string detail;
    if (const Json* m = at("/error/message"); m != nullptr && m->is_string()) {
        detail = ": " + m->get<std::string>();
    }
    if (status == 200) {
        const Json* b64 = at("/data/0/b64_json");
        if (b64 == nullptr || !b64->is_string()) {
            return base::fail_with(std::string("the image service answered with no picture"));
        }
        auto bytes = base::base64::decode_strict(b64->get_ref<const std::string&>());
        if (!bytes)
            return base::fail_with(std::string("the image service's picture is not base64"));
        return std::move(*bytes);
    }
    if (status == 401 || status == 403) return base::fail_with(std::string(EXPIRED));
    if (status == 429) {
        std::string resets;
        const Json* r = at("/error/resets_at");
        if (r != nullptr && r->is_number_integer()) {
            if (r->is_number_unsigned()) {
                const auto v = r->get<uint64_t>();
                if (v <= static_cast<uint64_t>(INT64_MAX))
                    resets = fmt::format("; it resets at {} (unix time)", v);
            } else {
                resets = fmt::format("; it resets at {} (unix time)", r->get<int64_t>());
            }
        }
        return base::fail_with(fmt::format(
            "the picture limit of this ChatGPT account is reached{}{} - not asked again", detail,
            resets));
    }
    return base::fail_with(fmt::format("the image service refused (HTTP {}){}", status, detail));
}

Outcome call_tool(const Json& params, const Setup& setup) {
    base::Clock& clock = setup.clock != nullptr ? *setup.clock : base::SystemClock::instance();
    const EnvLookup& env = setup.env;

    std::string name;
    Json args = nullptr;
    if (params.is_object()) {
        if (auto n = params.find("name"); n != params.end() && n->is_string())
            name = n->get<std::string>();
        if (auto a = params.find("arguments"); a != params.end()) args = *a;
    }
    auto arg = [&](std::string_view key) -> const Json* {
        if (!args.is_object()) return nullptr;
        auto it = args.find(std::string(key));
        return it == args.end() ? nullptr : &*it;
    };

    const Json* prompt_arg = arg("prompt");
    if (prompt_arg == nullptr || !prompt_arg->is_string() ||
        text::trim(prompt_arg->get_ref<const std::string&>()).empty()) {
        return failed(std::string(EMPTY_PROMPT));
    }
    const std::string prompt = prompt_arg->get<std::string>();
    const Json* transparent_arg = arg("transparent_background");
    const bool transparent =
        transparent_arg != nullptr && transparent_arg->is_boolean() && transparent_arg->get<bool>();
    std::optional<std::string> save_to;
    if (const Json* s = arg("save_to"); s != nullptr && s->is_string())
        save_to = s->get<std::string>();

    Json body = Json::object();
    std::string path;
    if (name == "edit_image") {
        const Json* images = arg("images");
        if (images == nullptr || !images->is_array() || images->empty() ||
            images->size() > MAX_IMAGES) {
            return failed(fmt::format("`images` takes 1 to {} paths", MAX_IMAGES));
        }
        Json starts = Json::array();
        for (const Json& item : *images) {
            if (!item.is_string()) return failed("an image path is not text");
            const std::string& file = item.get_ref<const std::string&>();
            const auto mime = mime_for(file);
            if (!mime) return failed(file + ": only png, jpeg, webp and gif are taken");
            auto bytes = read_whole(file);
            if (!bytes) return failed(file + ": " + bytes.error());
            starts.push_back(
                Json::object({{"image_url", fmt::format("data:{};base64,{}", *mime,
                                                        base::base64::encode(*bytes))}}));
        }
        body["images"] = std::move(starts);
        path = "images/edits";
    } else if (name == "generate_image") {
        path = "images/generations";
    } else {
        return failed("no tool " + name);
    }
    body["prompt"] = prompt;
    body["background"] = transparent ? "transparent" : "opaque";
    body["model"] = MODEL;
    body["quality"] = "auto";
    body["size"] = "auto";

    if (text::env_value(env, "WSL_DISTRO_NAME")) return failed(std::string(IN_WSL));
    if (text::env_value(env, "SSH_CONNECTION")) return failed(std::string(BEHIND_SSH));

    auto login = read_login(env);
    if (!login) return failed(login.error());

    Request request;
    request.url = origin(env) + std::string(BASE_PATH) + "/" + path;
    request.headers = {
        {"Authorization", "Bearer " + login->token},
        {"originator", std::string(ORIGINATOR)},
        {"User-Agent", user_agent()},
        {"x-codex-image-turn-id",
         fmt::format("brisel-{}-{}", hex(static_cast<uint64_t>(since_epoch_ns(clock.wall_now()))),
                     hex(setup.pid))},
        {"Content-Type", "application/json"},
    };
    if (login->account) request.headers.emplace_back("ChatGPT-Account-ID", *login->account);
    request.body = std::move(body);

    const auto started = clock.now();
    HttpOptions options;
    if (auto ca = text::env_value(env, "BRISEL_IMAGE_CA_FILE")) options.ca_file = *ca;
    options.limit = setup.limit;
    Exchange exchange;
    {
        auto http = setup.make_http(options);
        exchange = http->post(request.url, request.headers, text::dump(request.body));
    }
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - started);
    if (log_enabled(env)) log_exchange(env, clock.wall_now(), request, exchange, took);
    if (!exchange.answer) return failed(exchange.failure);

    auto picture = read_answer(exchange.answer->status, exchange.answer->body);
    if (!picture) return failed(picture.error());
    auto saved = save_picture(*picture, prompt, save_to, env, clock.wall_now());
    if (!saved) return failed(saved.error());
    return {false, fmt::format("Saved {}{} - read that file to see it.", saved->string(),
                               png_size(*picture))};
}

}  // namespace brisel_mux::mcp_image

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>
#include <utf8proc.h>

#include "base/utf8.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "text.hpp"

namespace brisel_mux::mcp_image {

namespace fs = std::filesystem;

namespace {

constexpr size_t SLUG_WORDS = 6;
constexpr size_t SLUG_CHARS = 48;

bool alphanumeric(char32_t c) {
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(c))) {
        case UTF8PROC_CATEGORY_LU:
        case UTF8PROC_CATEGORY_LL:
        case UTF8PROC_CATEGORY_LT:
        case UTF8PROC_CATEGORY_LM:
        case UTF8PROC_CATEGORY_LO:
        case UTF8PROC_CATEGORY_ND:
        case UTF8PROC_CATEGORY_NL:
        case UTF8PROC_CATEGORY_NO:
            return true;
        default:
            // Alphabetic marks and the like that Unicode counts as letters.
            return false;
    }
}

int64_t whole_seconds(base::WallTime t) {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
    return s < 0 ? 0 : s;
}

}  // namespace

std::optional<fs::path> save_home(const EnvLookup& env) {
    if (auto v = text::env_value(env, "XDG_DATA_HOME")) return fs::path(*v) / "brisel";
    if (auto v = text::env_value(env, "LOCALAPPDATA")) return fs::path(*v) / "brisel";
    if (auto v = text::env_value(env, "HOME")) return fs::path(*v) / ".local/share" / "brisel";
    return std::nullopt;
}

std::string slug(std::string_view prompt) {
    std::vector<std::string> words(1);
    const auto bytes = base::as_bytes(prompt);
    size_t at = 0;
    while (at < bytes.size() && words.size() <= SLUG_WORDS) {
        const auto step = base::utf8::decode(bytes.subspan(at));
        at += step.len == 0 ? 1 : step.len;
        if (step.kind != base::utf8::Step::Kind::Char || !alphanumeric(step.ch)) {
            if (!words.back().empty()) words.emplace_back();
            continue;
        }
        base::utf8::append(
            words.back(),
            static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(step.ch))));
    }
    std::string joined;
    size_t count = 0, chars = 0;
    for (const auto& w : words) {
        if (w.empty() || count == SLUG_WORDS) continue;
        if (count++ > 0) joined += '-';
        joined += w;
    }
    // Keep the first 48 characters.
    std::string out;
    const auto jb = base::as_bytes(joined);
    at = 0;
    while (at < jb.size() && chars < SLUG_CHARS) {
        const auto step = base::utf8::decode(jb.subspan(at));
        out.append(joined, at, step.len);
        at += step.len;
        ++chars;
    }
    return out.empty() ? "picture" : out;
}

base::Result<fs::path, std::string> save_picture(std::span<const uint8_t> bytes,
                                                 std::string_view prompt,
                                                 const std::optional<std::string>& save_to,
                                                 const EnvLookup& env, base::WallTime now) {
    fs::path path;
    if (save_to) {
        path = *save_to;
    } else {
        auto home = save_home(env);
        if (!home) return base::fail_with(std::string("no home to save the picture in"));
        path = *home / "images" / fmt::format("{}-{}.png", whole_seconds(now), slug(prompt));
    }
    if (const fs::path parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail_with(fmt::format("{}: {}", parent.string(), ec.message()));
    }
    // A picture never replaces a file that is there already.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return base::fail_with(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            ::close(fd);
            return base::fail_with(fmt::format("{}: {}", path.string(), std::strerror(err)));
        }
        done += static_cast<size_t>(n);
    }
    if (::close(fd) != 0) {
        return base::fail_with(fmt::format("{}: {}", path.string(), std::strerror(errno)));
    }
    return path;
}

}  // namespace brisel_mux::mcp_image

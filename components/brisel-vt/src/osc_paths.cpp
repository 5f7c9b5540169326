#include "brisel_vt/osc_paths.hpp"

#include "base/utf8.hpp"
#include "osc_text.hpp"

namespace brisel_vt::osc {
namespace {

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool iequals_ascii(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

std::optional<std::string> usable(std::string_view s) {
    if (s.empty() || text::has_control(s)) return std::nullopt;
    return std::string(s);
}

}  // namespace

std::optional<std::string> file_uri_path(std::string_view uri) {
    if (!text::starts_with(uri, "file://")) return std::nullopt;
    const std::string_view rest = uri.substr(7);
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string path = base::utf8::lossy(text::percent_decode(rest.substr(slash)));
    if (path.size() > 2 && path[0] == '/' && is_ascii_letter(path[1]) && path[2] == ':')
        path.erase(0, 1);
    return path;
}

std::optional<std::string> conemu_cwd(std::string_view t) {
    t = text::trim(t);
    if (text::starts_with(t, "file://")) return file_uri_path(t);
    while (!t.empty() && t.front() == '"') t.remove_prefix(1);
    while (!t.empty() && t.back() == '"') t.remove_suffix(1);

    // PowerShell provider paths: "Module\Provider::path".
    if (const size_t p = t.find("::"); p != std::string_view::npos) {
        const std::string_view before = t.substr(0, p);
        if (p == 0) return std::nullopt;
        const bool keep = t.front() == '\\' || before.find_first_of("/:") != std::string_view::npos;
        if (!keep) {
            const size_t bs = before.rfind('\\');
            const std::string_view provider =
                bs == std::string_view::npos ? before : before.substr(bs + 1);
            if (!iequals_ascii(provider, "filesystem")) return std::nullopt;
            t = t.substr(p + 2);
        }
    }

    std::string path(t);
    if (text::starts_with(path, "\\\\?\\UNC\\")) {
        path = "\\\\" + path.substr(8);
    } else if (text::starts_with(path, "\\\\?\\")) {
        path.erase(0, 4);
    }
    // A first component of more than two bytes ending in ':' is a scheme,
    // not a drive.
    const size_t k = std::min(path.find_first_of("\\/"), path.size());
    if (k > 2 && path[k - 1] == ':') return std::nullopt;
    return usable(path);
}

std::optional<std::string> clean_path(std::string_view t) {
    return usable(text::trim(t));
}

}  // namespace brisel_vt::osc

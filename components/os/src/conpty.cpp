// The bundle check. Windows reparse points (links, junctions) are symbolic
// links here; a bundle folder holds no other special files that matter.
#include "os/conpty.hpp"

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "base/sha256.hpp"

namespace brisel_mux::os::conpty {
namespace fs = std::filesystem;
namespace {

using Fail = tl::unexpected<std::string>;

Fail failed(std::string text) {
    return Fail(std::move(text));
}

std::string os_text(const std::error_code& ec) {
    return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

// A folder only when it is one and not a link; a file only when it is
// neither.
base::Result<void, std::string> kind_check(const fs::path& path, bool want_dir) {
    std::error_code ec;
    auto st = fs::symlink_status(path, ec);
    if (ec) return failed("cannot inspect " + path.string() + ": " + os_text(ec));
    bool ok = want_dir ? fs::is_directory(st) : (!fs::is_directory(st) && !fs::is_symlink(st));
    if (!ok)
        return failed(path.string() + " is not a regular " + (want_dir ? "directory" : "file"));
    return {};
}

base::Result<void, std::string> walk(const fs::path& root, const fs::path& dir,
                                     std::vector<std::string>& files) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return failed("cannot read " + dir.string() + ": " + os_text(ec));
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return failed(os_text(ec));
        const fs::path& path = it->path();
        auto st = fs::symlink_status(path, ec);
        if (ec) return failed("cannot inspect " + path.string() + ": " + os_text(ec));
        if (fs::is_symlink(st)) return failed(path.string() + " is a reparse point");
        if (fs::is_directory(st)) {
            if (auto ok = walk(root, path, files); !ok) return ok;
        } else {
            files.push_back(path.lexically_relative(root).generic_string());
        }
    }
    if (ec) return failed("cannot read " + dir.string() + ": " + os_text(ec));
    return {};
}

bool ends_with_folded(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    return std::equal(suffix.begin(), suffix.end(), s.end() - static_cast<long>(suffix.size()),
                      [](char a, char b) {
                          auto lower = [](char c) {
                              return (c >= 'A' && c <= 'Z') ? char(c + 32) : c;
                          };
                          return lower(a) == lower(b);
                      });
}

}  // namespace

bool is_licence_note(std::string_view relative) {
    if (relative.find('/') != std::string_view::npos) return false;
    return ends_with_folded(relative, ".txt") || ends_with_folded(relative, ".md") ||
           ends_with_folded(relative, ".json");
}

base::Result<std::vector<HeldFile>, std::string> verify_bundle(const fs::path& dir,
                                                               std::span<const PinnedFile> pinned) {
    if (auto ok = kind_check(dir, true); !ok) return failed("the ConPTY bundle: " + ok.error());
    std::vector<std::string> files;
    if (auto ok = walk(dir, dir, files); !ok) return failed(ok.error());
    for (const auto& f : files) {
        bool is_pinned =
            std::any_of(pinned.begin(), pinned.end(), [&](auto& p) { return p.name == f; });
        if (f.empty() || (!is_pinned && !is_licence_note(f))) {
            return failed("the ConPTY bundle at " + dir.string() + " holds " + f +
                          ", which it must not: only the pinned files and licence notes may sit "
                          "beside conpty.dll");
        }
    }
    std::vector<HeldFile> held;  // closed on every early return
    for (const auto& p : pinned) {
        bool present = std::find(files.begin(), files.end(), p.name) != files.end();
        if (!p.required && !present) continue;
        fs::path path = dir / fs::path(std::string(p.name));
        std::error_code ec;
        (void)fs::status(path, ec);
        if (ec)
            return failed("the ConPTY bundle is missing " + path.string() + " - reinstall brisel");
        if (auto ok = kind_check(path, false); !ok) return failed(ok.error());
        Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd) {
            return failed("cannot hold " + path.string() +
                          " against change (is something writing it?): " +
                          os_text(std::error_code(errno, std::generic_category())));
        }
        base::Sha256 h;
        std::vector<uint8_t> buf(65536);
        for (;;) {
            ssize_t n = ::read(fd.get(), buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                return failed("cannot read " + path.string() + ": " +
                              os_text(std::error_code(errno, std::generic_category())));
            }
            if (n == 0) break;
            h.update({buf.data(), static_cast<size_t>(n)});
        }
        std::string got = base::to_hex(h.finish());
        if (got != p.sha256) {
            return failed(path.string() + " has SHA-256 " + got + ", not the pinned " +
                          std::string(p.sha256) + " of ConPTY " + std::string(CONPTY_VERSION) +
                          " - reinstall brisel");
        }
        held.push_back({std::string(p.name), std::move(fd)});
    }
    return held;
}

base::Result<void, std::string> bundled(const fs::path&) {
    return failed(std::string(UNAVAILABLE));
}
base::Result<void, std::string> inbox() {
    return failed(std::string(UNAVAILABLE));
}

}  // namespace brisel_mux::os::conpty

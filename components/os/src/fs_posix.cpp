#include <array>
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/hex.hpp"
#include "os/fs.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os {
namespace fs = std::filesystem;
namespace {

constexpr int DIR_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// Checks an open folder: ours, and writable by nobody else; a mode other
// than 0700 is tightened or refused as `other` says.
base::Status vet_dir(int fd, const fs::path& path, OtherMode other) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) return base::fail(last_error("cannot inspect " + path.string()));
    if (!S_ISDIR(st.st_mode)) {
        return base::fail(
            base::Error(base::ErrorKind::InvalidData, path.string() + " is not a folder"));
    }
    if (st.st_uid != current_uid()) {
        return base::fail(base::Error(base::ErrorKind::PermissionDenied,
                                      fmt::format("{} belongs to uid {}, not to us (uid {})",
                                                  path.string(), st.st_uid, current_uid())));
    }
    if ((st.st_mode & 022) != 0) {
        return base::fail(
            base::Error(base::ErrorKind::PermissionDenied,
                        fmt::format("{} can be written by others (mode {:o}); it must be 0700",
                                    path.string(), st.st_mode & 07777)));
    }
    if ((st.st_mode & 07777) == 0700) return {};
    if (other == OtherMode::Refuse) {
        return base::fail(base::Error(base::ErrorKind::PermissionDenied,
                                      fmt::format("{} has mode {:o}; it must be 0700 (owner only)",
                                                  path.string(), st.st_mode & 07777)));
    }
    if (::fchmod(fd, 0700) != 0) {
        return base::fail(last_error("cannot make " + path.string() + " private"));
    }
    return {};
}

base::Result<Fd> open_dir(int at, const fs::path& name, const fs::path& shown) {
    int fd = ::openat(at, name.c_str(), DIR_FLAGS);
    if (fd < 0) {
        int err = errno;
        if (err == ELOOP || err == ENOTDIR) {
            return base::fail(base::Error(base::ErrorKind::PermissionDenied,
                                          shown.string() + " is not a folder (a symbolic link?)",
                                          err));
        }
        return base::fail(base::Error::from_errno("cannot open " + shown.string(), err));
    }
    return Fd(fd);
}

// Creates the missing folders of `path` (a plain parent chain, not checked).
base::Status make_parents(const fs::path& path) {
    fs::path at;
    for (const auto& part : path) {
        at /= part;
        if (::mkdir(at.c_str(), 0700) != 0 && errno != EEXIST) {
            return base::fail(last_error("cannot create " + at.string()));
        }
    }
    return {};
}

base::Status sync_dir(const fs::path& dir) {
    auto fd = Fd::check(::open(dir.empty() ? "." : dir.c_str(), DIR_FLAGS & ~O_NOFOLLOW),
                        "cannot open " + dir.string());
    if (!fd) return base::fail(fd.error());
    if (::fsync(fd->get()) != 0) return base::fail(last_error("cannot sync " + dir.string()));
    return {};
}

base::Status write_fd(int fd, std::span<const uint8_t> bytes, const fs::path& shown) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(last_error("cannot write " + shown.string()));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace

base::Result<Fd> make_private_dirs(const fs::path& root, const fs::path& rel, OtherMode other) {
    auto at = open_dir(AT_FDCWD, root, root);
    if (!at) return at;
    fs::path shown = root;
    for (const auto& part : rel) {
        if (part.empty() || part == "." || part == "..") {
            return base::fail(
                base::Error::invalid_data("not a plain folder name: " + rel.string()));
        }
        shown /= part;
        bool made = ::mkdirat(at->get(), part.c_str(), 0700) == 0;
        if (!made && errno != EEXIST)
            return base::fail(last_error("cannot create " + shown.string()));
        auto next = open_dir(at->get(), part, shown);
        if (!next) return next;
        // The umask may have taken bits from a folder made just now.
        if (auto ok = vet_dir(next->get(), shown, made ? OtherMode::Tighten : other); !ok) {
            return base::fail(ok.error());
        }
        at = std::move(next);
    }
    return at;
}

base::Result<Fd> make_instance_dir(const fs::path& dir) {
    // The private part starts at our own top folder, below folders that are
    // the user's or the system's business.
    fs::path d = dir.lexically_normal();
    fs::path root = d.parent_path();
    fs::path tmp_top = fmt::format("/tmp/brisel-{}", current_uid());
    if (d.parent_path() == tmp_top) {
        root = "/tmp";
    } else if (d.parent_path().filename() == "mux" &&
               d.parent_path().parent_path().filename() == "brisel") {
        root = d.parent_path().parent_path().parent_path();
        if (auto ok = make_parents(root); !ok) return base::fail(ok.error());
    }
    return make_private_dirs(root, d.lexically_relative(root));
}

base::Status check_private_dir(const fs::path& dir) {
    auto fd = open_dir(AT_FDCWD, dir, dir);
    if (!fd) return base::fail(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0)
        return base::fail(last_error("cannot inspect " + dir.string()));
    if (st.st_uid != current_uid() || (st.st_mode & 077) != 0) {
        return base::fail(base::Error(base::ErrorKind::PermissionDenied,
                                      fmt::format("{} is not private (uid {}, mode {:o})",
                                                  dir.string(), st.st_uid, st.st_mode & 07777)));
    }
    return {};
}

base::Status write_owner_only(const fs::path& path, std::span<const uint8_t> bytes) {
    std::array<uint8_t, 4> salt{};
    if (auto ok = random_bytes(salt); !ok) return ok;
    fs::path tmp = path;
    tmp += fmt::format(".{}-{}.tmp", ::getpid(), base::to_hex(salt));
    auto fd =
        Fd::check(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600),
                  "cannot create " + tmp.string());
    if (!fd) return base::fail(fd.error());
    auto written = [&]() -> base::Status {
        // The umask may have taken bits away, never added; say 0600 exactly.
        if (::fchmod(fd->get(), 0600) != 0)
            return base::fail(last_error("cannot chmod " + tmp.string()));
        if (auto ok = write_fd(fd->get(), bytes, tmp); !ok) return ok;
        if (::fsync(fd->get()) != 0) return base::fail(last_error("cannot sync " + tmp.string()));
        fd->reset();
        return replace_file(tmp, path);
    }();
    if (!written) ::unlink(tmp.c_str());
    return written;
}

base::Status replace_file(const fs::path& from, const fs::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return base::fail(
            last_error(fmt::format("cannot move {} onto {}", from.string(), to.string())));
    }
    return sync_dir(to.parent_path());
}

}  // namespace brisel_mux::os

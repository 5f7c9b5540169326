#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/lock.hpp"

namespace brisel_mux::os {
namespace {

struct flock whole_file(short type) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;  // to the end, however long
    return fl;
}

base::Error held_elsewhere(const std::filesystem::path& path) {
    return {base::ErrorKind::AlreadyExists,
            "cannot lock " + path.string() + " (is another keeper of this instance holding it?)",
            EWOULDBLOCK};
}

// Both locks, through `fd`. Taking a lock again through the description
// that already holds it succeeds, which is what adoption relies on.
base::Status lock_both(int fd, const std::filesystem::path& path) {
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return base::fail(held_elsewhere(path));
        return base::fail(last_error("flock " + path.string()));
    }
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd, F_OFD_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES) return base::fail(held_elsewhere(path));
        return base::fail(last_error("F_OFD_SETLK " + path.string()));
    }
    return {};
}

}  // namespace

base::Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
    auto fd = Fd::check(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600),
                        "cannot open " + path.string());
    if (!fd) return base::fail(fd.error());
    if (auto locked = lock_both(fd->get(), path); !locked) return base::fail(locked.error());
    return InstanceLock(std::move(*fd), path);
}

base::Result<InstanceLock> InstanceLock::adopt(Fd fd, const std::filesystem::path& path) {
    struct stat handed {
    }, named{};
    if (::fstat(fd.get(), &handed) != 0) return base::fail(last_error("fstat " + path.string()));
    if (::lstat(path.c_str(), &named) != 0) return base::fail(last_error("lstat " + path.string()));
    if (!S_ISREG(named.st_mode) || handed.st_dev != named.st_dev || handed.st_ino != named.st_ino) {
        return base::fail(base::Error::invalid_data("the handed descriptor is not the lock file " +
                                                    path.string()));
    }
    if (auto locked = lock_both(fd.get(), path); !locked) return base::fail(locked.error());
    return InstanceLock(std::move(fd), path);
}

base::Result<bool> InstanceLock::held(const std::filesystem::path& path) {
    int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (raw < 0) {
        if (errno == ENOENT) return false;
        return base::fail(last_error("cannot open " + path.string()));
    }
    Fd fd(raw);
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd.get(), F_OFD_GETLK, &fl) != 0)
        return base::fail(last_error("F_OFD_GETLK " + path.string()));
    return fl.l_type != F_UNLCK;
}

}  // namespace brisel_mux::os

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brisel_mux/os/lock.hpp"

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

}  // namespace

base::Result<InstanceLock> InstanceLock::acquire(const std::filesystem::path& path) {
    auto fd = Fd::check(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600),
                        "cannot open " + path.string());
    if (!fd) return base::fail(fd.error());
    if (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return base::fail(held_elsewhere(path));
        return base::fail(last_error("flock " + path.string()));
    }
    struct flock fl = whole_file(F_WRLCK);
    if (::fcntl(fd->get(), F_OFD_SETLK, &fl) != 0) {
        if (errno == EAGAIN || errno == EACCES) return base::fail(held_elsewhere(path));
        return base::fail(last_error("F_OFD_SETLK " + path.string()));
    }
    return InstanceLock(std::move(*fd), path);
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

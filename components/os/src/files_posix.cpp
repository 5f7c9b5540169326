// Opening single files: logs appended to, reports written afresh, the null
// device, and a file read through one descriptor.
#include <cerrno>
#include <string>

#include <fcntl.h>
#include <unistd.h>

#include "os/fs.hpp"

namespace brisel_mux::os {
namespace fs = std::filesystem;
namespace {

constexpr const char* NULL_DEVICE = "/dev/null";

class FdSource final : public base::ByteSource {
public:
    explicit FdSource(Fd fd) : fd_(std::move(fd)) {}

    base::Result<size_t> read(std::span<uint8_t> buf) override {
        const ssize_t n = ::read(fd_.get(), buf.data(), buf.size());
        if (n < 0) return base::fail(base::Error::from_errno("read", errno));
        return static_cast<size_t>(n);
    }

private:
    Fd fd_;
};

}  // namespace

base::Result<Fd> open_append_owner_only(const fs::path& path) {
    return Fd::check(
        ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600),
        "cannot open " + path.string());
}

base::Result<Fd> open_truncated(const fs::path& path) {
    return Fd::check(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644),
                     "cannot open " + path.string());
}

base::Result<Fd> open_null(NullAccess access) {
    const int mode = access == NullAccess::Read ? O_RDONLY : O_RDWR;
    return Fd::check(::open(NULL_DEVICE, mode | O_CLOEXEC),
                     std::string("cannot open ") + NULL_DEVICE);
}

base::Result<std::unique_ptr<base::ByteSource>> open_for_reading(const fs::path& path) {
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    auto owned = Fd::check(fd, "cannot open " + path.string());
    if (!owned) return base::fail(owned.error());
    return std::unique_ptr<base::ByteSource>(std::make_unique<FdSource>(std::move(*owned)));
}

}  // namespace brisel_mux::os

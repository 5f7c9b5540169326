// POSIX: the running executable is /proc/self/exe, which names the file this
// process was started from even after another file has replaced it on disk.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "own_exe.hpp"

namespace brisel_mux::keeper {
namespace {

class FdSource final : public base::ByteSource {
public:
    explicit FdSource(int fd) : fd_(fd) {}
    ~FdSource() override { ::close(fd_); }
    FdSource(const FdSource&) = delete;
    FdSource& operator=(const FdSource&) = delete;

    base::Result<size_t> read(std::span<uint8_t> buf) override {
        const ssize_t n = ::read(fd_, buf.data(), buf.size());
        if (n < 0) return base::fail(base::Error::from_errno("read", errno));
        return static_cast<size_t>(n);
    }

private:
    int fd_;
};

}  // namespace

base::Result<std::unique_ptr<base::ByteSource>> open_for_digest(std::string_view path) {
    const std::string p(path);
    int fd;
    do {
        fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return base::fail(base::Error::from_errno("cannot open " + p, errno));
    return std::unique_ptr<base::ByteSource>(std::make_unique<FdSource>(fd));
}

base::Result<std::unique_ptr<base::ByteSource>> open_own_executable() {
    return open_for_digest("/proc/self/exe");
}

}  // namespace brisel_mux::keeper

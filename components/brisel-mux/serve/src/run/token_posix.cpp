#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "brisel_mux/serve/run/token.hpp"
#include "os/fd.hpp"

namespace brisel_mux::serve::run {

namespace {

// More than a token and its white space ever needs.
constexpr size_t READ_LIMIT = 4096;

base::Result<Token> read_checked(const std::filesystem::path& path) {
    const int raw = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (raw < 0) {
        const int err = errno;
        if (err == ELOOP)
            return base::fail(base::Error::other(path.string() + " is a symbolic link"));
        return base::fail(base::Error::from_errno(path.string(), err));
    }
    const os::Fd fd(raw);
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return base::fail(os::last_error(path.string()));
    if (!S_ISREG(st.st_mode)) {
        return base::fail(base::Error::other(path.string() + " is not a regular file"));
    }
    if (st.st_uid != ::geteuid()) {
        return base::fail(base::Error::other(
            fmt::format("{} belongs to uid {}, not to us", path.string(), st.st_uid)));
    }
    if ((st.st_mode & 077) != 0) {
        return base::fail(
            base::Error::other(fmt::format("{} has mode {:04o}; others may read or change it",
                                           path.string(), st.st_mode & 07777)));
    }
    std::string text(READ_LIMIT, '\0');
    size_t got = 0;
    while (got < text.size()) {
        const ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return base::fail(os::last_error(path.string()));
        if (n == 0) break;
        got += static_cast<size_t>(n);
    }
    text.resize(got);
    auto bytes = base::unhex(text);
    if (!bytes || bytes->size() != TOKEN_LEN) {
        return base::fail(base::Error::invalid_data("the keeper's token is not 64 hex digits"));
    }
    Token token{};
    std::memcpy(token.data(), bytes->data(), TOKEN_LEN);
    // The copies are scrubbed; only the returned token stays.
    std::fill(text.begin(), text.end(), '\0');
    std::fill(bytes->begin(), bytes->end(), uint8_t{0});
    return token;
}

}  // namespace

base::Result<Token> read_token(const std::filesystem::path& state_dir) {
    auto token = read_checked(state_dir / TOKEN_FILE);
    if (!token) {
        return base::fail(base::Error(token.error().kind(),
                                      fmt::format("cannot read the keeper's token in {}: {}",
                                                  state_dir.string(), token.error().message()),
                                      token.error().os_code()));
    }
    return token;
}

}  // namespace brisel_mux::serve::run

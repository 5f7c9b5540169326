#include "glint/fatal.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/log.hpp"

namespace glint {

void fatal(std::string_view message) {
    BRISEL_LOG(base::log::Level::Error, "glint::app", "{}", message);
    // Also straight to standard error: a process that stops must say why even
    // when no logger is installed. One write, so lines of threads do not mix.
    std::string line = "glint: fatal: ";
    line.append(message);
    line.push_back('\n');
    const char* p = line.data();
    size_t left = line.size();
    while (left > 0) {
        ssize_t n = ::write(STDERR_FILENO, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<size_t>(n);
    }
    std::abort();
}

}  // namespace glint

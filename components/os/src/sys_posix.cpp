#include <cerrno>

#include <sys/random.h>
#include <unistd.h>

#include "os/fd.hpp"
#include "os/sys.hpp"

namespace brisel_mux::os {

base::Result<std::string> user_sid() {
    return std::to_string(current_uid());
}

uint32_t current_uid() {
    return static_cast<uint32_t>(::geteuid());
}

base::Status random_bytes(std::span<uint8_t> buf) {
    size_t done = 0;
    while (done < buf.size()) {
        ssize_t n = ::getrandom(buf.data() + done, buf.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return base::fail(last_error("getrandom"));
        }
        done += static_cast<size_t>(n);
    }
    return {};
}

}  // namespace brisel_mux::os

#include "brisel_mux/serve/persist/uuid.hpp"

#include "os/sys.hpp"

namespace brisel_mux::serve::persist {

std::string uuid_v4_text(std::array<uint8_t, 16> random) {
    random[6] = uint8_t((random[6] & 0x0f) | 0x40);  // version 4
    random[8] = uint8_t((random[8] & 0x3f) | 0x80);  // the RFC 4122 variant
    std::string text;
    text.reserve(36);
    for (size_t i = 0; i < random.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
        static constexpr char DIGITS[] = "0123456789abcdef";
        text += DIGITS[random[i] >> 4];
        text += DIGITS[random[i] & 0x0f];
    }
    return text;
}

base::Result<std::string> new_uuid() {
    std::array<uint8_t, 16> random{};
    if (auto ok = os::random_bytes(random); !ok) {
        return base::fail(ok.error().with_context("cannot make an instance uuid"));
    }
    return uuid_v4_text(random);
}

}  // namespace brisel_mux::serve::persist

// Base64 with the standard RFC 4648 alphabet ("+" and "/").
//
// Two readers, because the terminal formats ask for both: `decode_strict`
// wants canonical text (complete "=" padding, no white space, no stray bits in
// the last character); `decode_lenient_padding` takes padding present or
// absent but is otherwise just as strict.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/io.hpp"

namespace base::base64 {

// Standard alphabet, padded with "=".
std::string encode(std::span<const uint8_t> data);
inline std::string encode(std::string_view text) {
    return encode(as_bytes(text));
}

std::optional<Bytes> decode_strict(std::string_view text);
std::optional<Bytes> decode_lenient_padding(std::string_view text);

}  // namespace base::base64

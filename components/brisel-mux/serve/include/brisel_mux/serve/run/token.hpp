// The keeper's token as the brain reads it: the secret that lets it attach.
//
// The file must be a regular file of ours that nobody else may read or
// write, and is never followed through a symbolic link: a token anyone else
// could have planted or read proves nothing. The token is kept in memory
// only, to attach again after a keeper hand-off, and never logged.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/result.hpp"

namespace brisel_mux::serve::run {

inline constexpr std::string_view TOKEN_FILE = "keeper.token";
inline constexpr size_t TOKEN_LEN = 32;
using Token = std::array<uint8_t, TOKEN_LEN>;

// The 32 bytes of `state_dir`/keeper.token (64 hexadecimal digits, white
// space around them ignored). The error is the whole sentence: "cannot read
// the keeper's token in DIR: WHY".
base::Result<Token> read_token(const std::filesystem::path& state_dir);

}  // namespace brisel_mux::serve::run

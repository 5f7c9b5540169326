#include "brisel_mux/keeper/keep_options.hpp"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>

#include "base/hex.hpp"
#include "os/fs.hpp"

namespace brisel_mux::keeper {

namespace fs = std::filesystem;

std::optional<uint64_t> parse_decimal_u64(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        const uint64_t digit = static_cast<uint64_t>(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

base::Status make_state_dir(const fs::path& dir) {
    fs::path normal = dir.lexically_normal();
    if (!normal.has_filename()) normal = normal.parent_path();  // a trailing "/"
    const fs::path parent = normal.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) return base::fail(base::Error::from_errno(parent.string(), ec.value()));
    }
    auto made = os::make_private_dirs(parent.empty() ? fs::path(".") : parent, normal.filename(),
                                      os::OtherMode::Refuse);
    if (!made) return base::fail(made.error());
    return {};
}

base::Result<Token> read_token(const fs::path& state_dir) {
    const fs::path path = state_dir / TOKEN_FILE;
    std::ifstream in(path, std::ios::binary);
    if (!in) return base::fail(base::Error::from_errno("cannot read " + path.string(), errno));
    std::stringstream buf;
    buf << in.rdbuf();
    std::string text = buf.str();
    const auto first = text.find_first_not_of(" \t\r\n\f\v");
    const auto last = text.find_last_not_of(" \t\r\n\f\v");
    std::string_view digits;
    if (first != std::string::npos) digits = std::string_view(text).substr(first, last - first + 1);
    auto bytes = base::unhex(digits);
    if (!bytes || bytes->size() != TOKEN_LEN) {
        return base::fail(base::Error::invalid_data("the keeper's token is not 64 hex digits"));
    }
    Token token{};
    std::copy(bytes->begin(), bytes->end(), token.begin());
    return token;
}

}  // namespace brisel_mux::keeper

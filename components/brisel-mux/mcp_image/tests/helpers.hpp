// What the image tool's tests share: a throw-away world (codex's login, the
// data home, the settings) and pictures to answer with.
#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "base/base64.hpp"
#include "base/json.hpp"
#include "brisel_mux/mcp_image.hpp"
#include "fake_image_service.hpp"
#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::mcp_image::testing {

// A token no output may ever show.
inline const std::string TOKEN = "tok-SECRET-4f9a2c71e0";

inline void write(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
}

// The first 24 bytes of a PNG of `w` by `h`, then filler.
inline std::string png(uint32_t w, uint32_t h, size_t total = 64) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (uint32_t v : {w, h}) {
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xff);
    }
    b.resize(std::max(total, b.size()), '\x07');
    return b;
}

inline std::string picture_answer(std::string_view bytes) {
    return R"({"data":[{"b64_json":")" + base::base64::encode(bytes) + R"("}]})";
}

struct World {
    test_support::TempDir dir{"mcp-image"};
    std::map<std::string, std::string> vars;

    World() {
        vars["HOME"] = (dir.path() / "home").string();
        vars["CODEX_HOME"] = (dir.path() / "codex").string();
        vars["XDG_DATA_HOME"] = (dir.path() / "data").string();
        vars["XDG_CONFIG_HOME"] = (dir.path() / "config").string();
        login(R"({"auth_mode":"chatgpt","tokens":{"access_token":")" + TOKEN +
              R"(","account_id":"acct-1"}})");
    }
    void login(std::string_view auth) { write(dir.path() / "codex" / "auth.json", auth); }
    void settings(std::string_view text) {
        write(dir.path() / "config" / "brisel" / "settings.json", text);
    }
    void serve_at(const fake_image::FakeImageService& fake) {
        vars["BRISEL_IMAGE_ORIGIN"] = fake.origin();
        vars["BRISEL_IMAGE_CA_FILE"] = fake.ca_file().string();
    }
    std::filesystem::path images() const { return dir.path() / "data" / "brisel" / "images"; }
    std::filesystem::path logs() const { return dir.path() / "data" / "brisel" / "logs"; }

    EnvLookup env() const {
        return [vars = vars](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(std::string(name));
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
    }
};

}  // namespace brisel_mux::mcp_image::testing

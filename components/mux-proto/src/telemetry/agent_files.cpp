#include "mux_proto/telemetry/agent_files.hpp"

#include <algorithm>
#include <string>

#include "base/log.hpp"

namespace mux_proto::telemetry {
namespace {

// The version comes from a file on disk: keep the log line short and
// printable whatever it holds.
std::string printable(const base::json::Json& version) {
    constexpr size_t MAX_SHOWN = 64;
    if (!version.is_string()) return base::json::describe(version);
    const auto& text = version.get_ref<const std::string&>();
    std::string out = "\"";
    for (size_t i = 0; i < text.size() && i < MAX_SHOWN; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        out += (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') ? char(c) : '?';
    }
    if (text.size() > MAX_SHOWN) out += "...";
    return out + "\"";
}

}  // namespace

bool VersionGate::admits(const base::json::Json& version) {
    if (version.is_string()) {
        const auto& text = version.get_ref<const std::string&>();
        if (std::find(known_.begin(), known_.end(), text) != known_.end()) return true;
    }
    if (!warned_) {
        warned_ = true;
        BRISEL_LOG(base::log::Level::Warn, VERSION_LOG_TARGET,
                   "{} written by version {}, which this build cannot read; its telemetry is "
                   "ignored",
                   file_kind_, printable(version));
    }
    return false;
}

}  // namespace mux_proto::telemetry

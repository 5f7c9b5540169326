#include "brisel_mux/serve/run/startup.hpp"

#include <chrono>

#include <fmt/format.h>

#include "base/hex.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"

namespace brisel_mux::serve::run {

namespace {

constexpr std::string_view SPACE = " \t\r\n\f\v";

class FdLogger final : public base::log::Logger {
public:
    FdLogger(os::Fd fd, int raw) : fd_(std::move(fd)), raw_(raw) {}
    bool enabled(base::log::Level level, std::string_view) const override {
        return level <= base::log::Level::Info;
    }
    base::log::Level max_level() const override { return base::log::Level::Info; }
    void write(const base::log::Record& record) override {
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - start_)
                            .count();
        const std::string line = fmt::format("[{:>8} ms pid={}] {}\n", ms, pid_, record.message);
        // A log that cannot be written has nowhere to say so.
        (void)os::pipe::write_all_sync(raw_, base::as_bytes(line));
    }

private:
    os::Fd fd_;  // owned when the log is a file
    int raw_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    long pid_ = static_cast<long>(os::process::own_pid());
};

}  // namespace

base::Status fault_gate(std::string_view instance, const std::optional<std::string>& fault) {
    if (fault && !instance.starts_with("test-")) {
        return base::fail(
            base::Error::other("candidate fault injection is allowed only for test instances"));
    }
    return {};
}

base::Result<std::optional<base::Bytes>> read_candidacy(const std::optional<std::string>& value) {
    if (!value || value->empty()) return std::nullopt;
    std::string_view text = *value;
    const auto first = text.find_first_not_of(SPACE);
    text = first == std::string_view::npos
               ? std::string_view()
               : text.substr(first, text.find_last_not_of(SPACE) - first + 1);
    if (text.empty()) return std::optional<base::Bytes>(base::Bytes{});
    auto bytes = base::unhex_exact(text);
    if (!bytes)
        return base::fail(base::Error::invalid_data(fmt::format("{} is not hex", CANDIDATE_VAR)));
    return std::optional<base::Bytes>(std::move(*bytes));
}

base::Result<std::shared_ptr<base::log::Logger>> open_log(
    const std::optional<std::filesystem::path>& path) {
    if (!path) return std::make_shared<FdLogger>(os::Fd(), 2);
    auto fd = os::open_append_owner_only(*path);
    if (!fd) {
        return base::fail(
            base::Error::from_errno("cannot open the log " + path->string(), fd.error().os_code()));
    }
    const int raw = fd->get();
    return std::make_shared<FdLogger>(std::move(*fd), raw);
}

}  // namespace brisel_mux::serve::run

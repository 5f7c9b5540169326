#include "keeper/startup_log.hpp"

#include <fcntl.h>
#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "brisel_mux/os/fd.hpp"
#include "brisel_mux/os/pipe.hpp"

namespace brisel_mux::keeper {

namespace {

class FdLogger final : public base::log::Logger {
public:
    explicit FdLogger(os::Fd fd, int raw) : fd_(std::move(fd)), raw_(raw) {}
    bool enabled(base::log::Level level, std::string_view) const override {
        return level <= base::log::Level::Info;
    }
    base::log::Level max_level() const override { return base::log::Level::Info; }
    void write(const base::log::Record& record) override {
        auto now = std::chrono::system_clock::now();
        auto secs = std::chrono::system_clock::to_time_t(now);
        auto ms =
            std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()) % 1000;
        std::tm tm{};
        ::gmtime_r(&secs, &tm);
        std::string line =
            fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z {} {}: {}\n", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, ms.count(),
                        base::log::level_name(record.level), record.target, record.message);
        // A log that cannot be written has nowhere to say so.
        (void)os::pipe::write_all_sync(raw_, base::as_bytes(line));
    }

private:
    os::Fd fd_;  // owned when the log is a file
    int raw_;
};

}  // namespace

base::Result<std::shared_ptr<base::log::Logger>> open_log(
    const std::optional<std::filesystem::path>& path) {
    if (!path) return std::make_shared<FdLogger>(os::Fd(), 2);
    auto fd = os::Fd::check(
        ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600),
        "cannot open the log " + path->string());
    if (!fd) return base::fail(fd.error());
    const int raw = fd->get();
    return std::make_shared<FdLogger>(std::move(*fd), raw);
}

}  // namespace brisel_mux::keeper

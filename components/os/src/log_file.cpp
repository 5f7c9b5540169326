#include "os/log_file.hpp"

#include <chrono>

#include <fmt/format.h>

#include "os/fd.hpp"
#include "os/fs.hpp"
#include "os/pipe.hpp"
#include "os/process.hpp"

namespace brisel_mux::os {

namespace {

class FdLogger final : public base::log::Logger {
public:
    FdLogger(Fd fd, int raw, bool echo) : fd_(std::move(fd)), raw_(raw), echo_(echo) {}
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
        (void)pipe::write_all_sync(raw_, base::as_bytes(line));
        if (echo_ && raw_ != 2) (void)pipe::write_all_sync(2, base::as_bytes(line));
    }

private:
    Fd fd_;  // owned when the log is a file
    int raw_;
    bool echo_;
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    long pid_ = static_cast<long>(process::own_pid());
};

}  // namespace

base::Result<std::shared_ptr<base::log::Logger>> open_log(
    const std::optional<std::filesystem::path>& path, LogEcho echo) {
    const bool echoed = echo == LogEcho::StandardError;
    if (!path) return std::make_shared<FdLogger>(Fd(), 2, echoed);
    auto fd = open_append_owner_only(*path);
    if (!fd) {
        return base::fail(
            base::Error::from_errno("cannot open the log " + path->string(), fd.error().os_code()));
    }
    const int raw = fd->get();
    return std::make_shared<FdLogger>(std::move(*fd), raw, echoed);
}

}  // namespace brisel_mux::os

#include "brisel_mux/serve/lines.hpp"

#include <utility>

namespace brisel_mux::serve::letters {

void LineOut::send(const base::json::Json& value) {
    // Serialised before the lock: producers on other threads only wait for
    // the queue itself.
    std::string line = base::json::dump(value);
    line.push_back('\n');
    std::deque<std::string> dropped;
    {
        std::lock_guard lock(mu_);
        if (closed_) return;
        bytes_ += line.size();
        lines_.push_back(std::move(line));
        if (bytes_ > LIMIT) {
            // A reader this far behind has stopped reading: what it missed
            // is lost and its connection ends once the writer sees the close.
            dropped.swap(lines_);
            closed_ = true;
        }
    }
    cv_.notify_all();
}

void LineOut::close() {
    {
        std::lock_guard lock(mu_);
        closed_ = true;
    }
    cv_.notify_all();
}

bool LineOut::is_closed() const {
    std::lock_guard lock(mu_);
    return closed_;
}

std::optional<std::string> LineOut::next() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return !lines_.empty() || closed_; });
    if (lines_.empty()) return std::nullopt;
    std::string buffer;
    buffer.reserve(bytes_);
    for (auto& line : lines_) buffer += line;
    lines_.clear();
    bytes_ = 0;
    return buffer;
}

}  // namespace brisel_mux::serve::letters

#include "brisel_mux/keeper/handoff/transport.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "mux_proto/frame.hpp"

namespace brisel_mux::keeper::handoff {

namespace kh = mux_proto::kh;

namespace {

// The most bytes the socket layer takes in a message with descriptors.
constexpr size_t FIRST_CHUNK = 4096;

// Reads through recvmsg, exactly as much as asked, keeping every descriptor
// that arrives. Frames are read head first and then payload by exact size,
// so nothing of the next frame (nor its descriptors) is taken early.
class FdSource final : public base::ByteSource {
public:
    explicit FdSource(os::pipe::PipeConn& conn) : conn_(conn) {}
    base::Result<size_t> read(std::span<uint8_t> buf) override {
        auto got = conn_.recv_fds(buf, MAX_FDS_PER_RECORD);
        if (!got) return base::fail(got.error());
        for (auto& fd : got->second) fds.push_back(std::move(fd));
        return got->first;
    }
    std::vector<os::Fd> fds;

private:
    os::pipe::PipeConn& conn_;
};

}  // namespace

uint64_t FdBatch::add(int fd) {
    if (fd < 0) return 0;
    auto at = std::find(fds_.begin(), fds_.end(), fd);
    if (at != fds_.end()) return static_cast<uint64_t>(at - fds_.begin()) + 1;
    fds_.push_back(fd);
    return fds_.size();
}

base::Result<std::optional<os::Fd>> Received::take(uint64_t index) const {
    if (!kh::handle_present(index)) return std::optional<os::Fd>();
    if (index > fds.size()) {
        return base::fail(base::Error::invalid_data(
            fmt::format("descriptor {} was named, and {} came", index, fds.size())));
    }
    auto dup = os::duplicate(fds[index - 1].get(), 3);
    if (!dup) return base::fail(dup.error());
    return std::optional<os::Fd>(std::move(*dup));
}

base::Status KhLink::write_magic() {
    return conn_->write_all(base::as_bytes(mux_proto::MAGIC_KH));
}

base::Status KhLink::read_magic() {
    return mux_proto::read_magic(*conn_, mux_proto::MAGIC_KH, mux_proto::MAGIC_SCAN_LIMIT_PEER);
}

base::Status KhLink::write_frames(std::span<const uint8_t> frames, std::span<const int> fds) {
    if (fds.size() > MAX_FDS_PER_RECORD) {
        return base::fail(base::Error::invalid_data(fmt::format(
            "{} descriptors for one record; at most {} go", fds.size(), MAX_FDS_PER_RECORD)));
    }
    if (fds.empty()) return conn_->write_all(frames);
    if (frames.empty()) return base::fail(base::Error::invalid_data("descriptors with no record"));
    const size_t first = std::min(frames.size(), FIRST_CHUNK);
    if (auto sent = conn_->send_fds(frames.first(first), fds); !sent) return sent;
    return conn_->write_all(frames.subspan(first));
}

base::Status KhLink::write_record(const kh::Record& record, std::span<const int> fds) {
    const auto frame = record.to_frame();
    return write_frames(frame, fds);
}

base::Status KhLink::write_each(std::span<const uint8_t> frames,
                                std::span<const std::vector<int>> fds) {
    size_t at = 0;
    for (size_t i = 0; at < frames.size(); ++i) {
        const auto rest = frames.subspan(at);
        if (rest.size() < mux_proto::HEADER_LEN) {
            return base::fail(base::Error::invalid_data("a frame cut short in a batch"));
        }
        const size_t payload =
            size_t(rest[5]) | size_t(rest[6]) << 8 | size_t(rest[7]) << 16 | size_t(rest[8]) << 24;
        if (payload > rest.size() - mux_proto::HEADER_LEN) {
            return base::fail(base::Error::invalid_data("a frame cut short in a batch"));
        }
        const auto frame = rest.first(mux_proto::HEADER_LEN + payload);
        const std::span<const int> attached =
            i < fds.size() ? std::span<const int>(fds[i]) : std::span<const int>();
        if (auto sent = write_frames(frame, attached); !sent) return sent;
        at += frame.size();
    }
    return {};
}

base::Result<std::optional<Received>, KhLink::ReadError> KhLink::read_record() {
    using Out = base::Result<std::optional<Received>, ReadError>;
    FdSource source(*conn_);
    auto frame = mux_proto::read_frame(source, kh::MAX_PAYLOAD);
    if (!frame) return Out(tl::unexpect, ReadError(frame.error()));
    if (!*frame) return std::optional<Received>();
    auto record = kh::Record::from_frame(**frame);
    if (!record) return Out(tl::unexpect, ReadError(record.error()));
    return std::optional<Received>(Received{std::move(*record), std::move(source.fds)});
}

}  // namespace brisel_mux::keeper::handoff

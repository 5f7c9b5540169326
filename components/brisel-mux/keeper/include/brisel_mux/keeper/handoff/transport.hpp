// The keeper hand-off conversation on a local socket, with descriptors.
//
// Hand-off records are ordinary frames. Descriptors travel beside them with
// SCM_RIGHTS, attached to the message that carries the first bytes of the
// frame that names them; a handle field in the record is the 1-based index
// of a descriptor among those of its own frame (0: none). The reader reads
// exactly one frame at a time, so the descriptors it receives while reading
// a frame are that frame's and no other's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "mux_proto/kh.hpp"
#include "os/fd.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::keeper::handoff {

// At most this many descriptors go with one record; a pane needs five.
inline constexpr size_t MAX_FDS_PER_RECORD = 64;

// The descriptors one record names, numbered from 1 in the order added. A
// descriptor added twice gets its first number back, so one pseudo-terminal
// that is both a pane's input and its output travels once.
class FdBatch {
public:
    // The index for `fd`; 0 for -1 (nothing to pass).
    uint64_t add(int fd);
    std::span<const int> fds() const { return fds_; }

private:
    std::vector<int> fds_;
};

// A record as it was read, and the descriptors that came with its frame.
struct Received {
    mux_proto::kh::Record record;
    std::vector<os::Fd> fds;

    // Takes the descriptor a handle field names: a duplicate, so two fields
    // naming one descriptor both get their own. None for an absent handle;
    // an error for an index no descriptor came for.
    base::Result<std::optional<os::Fd>> take(uint64_t index) const;
};

class KhLink {
public:
    explicit KhLink(std::shared_ptr<os::pipe::PipeConn> conn) : conn_(std::move(conn)) {}

    os::pipe::PipeConn& conn() { return *conn_; }
    const std::shared_ptr<os::pipe::PipeConn>& shared() const { return conn_; }

    base::Status write_magic();
    // Reads the other side's magic line; at most 256 bytes before it.
    base::Status read_magic();

    // One frame (or several already encoded back to back, `frames`), with
    // `fds` attached to its first bytes.
    base::Status write_frames(std::span<const uint8_t> frames, std::span<const int> fds = {});
    base::Status write_record(const mux_proto::kh::Record& record, std::span<const int> fds = {});
    // Frames encoded back to back, the i-th with the descriptors `fds[i]`
    // attached to its first bytes. Frames past the end of `fds` carry none.
    base::Status write_each(std::span<const uint8_t> frames, std::span<const std::vector<int>> fds);

    // Why a record could not be read: the connection's own error, or a
    // frame that came whole but does not decode as a record.
    using ReadError = std::variant<base::Error, mux_proto::DecodeError>;

    // Reads one frame with the hand-off limit and the descriptors that came
    // with it. Nothing at the clean end of the stream.
    base::Result<std::optional<Received>, ReadError> read_record();

private:
    std::shared_ptr<os::pipe::PipeConn> conn_;
};

}  // namespace brisel_mux::keeper::handoff

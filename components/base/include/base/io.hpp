// Byte streams: the blocking source and sink every codec reads and writes
// through, so a socket, a pipe, a child's output or a buffer all serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace base {

using Bytes = std::vector<uint8_t>;

inline std::span<const uint8_t> as_bytes(std::string_view s) {
    return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const uint8_t> b) {
    return {reinterpret_cast<const char*>(b.data()), b.size()};
}

// A blocking reader. `read` fills at most `buf.size()` bytes and gives the
// count; 0 means the source ended. A read cut short by a signal may fail with
// ErrorKind::Interrupted, which callers retry.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual Result<size_t> read(std::span<uint8_t> buf) = 0;
};

// A blocking writer that writes all of `data` or fails.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual Status write_all(std::span<const uint8_t> data) = 0;
};

// Reads from a byte slice, advancing past what it gives.
class SliceSource final : public ByteSource {
public:
    explicit SliceSource(std::span<const uint8_t> data) : rest_(data) {}
    Result<size_t> read(std::span<uint8_t> buf) override;
    std::span<const uint8_t> remaining() const { return rest_; }

private:
    std::span<const uint8_t> rest_;
};

// Appends everything written to a byte vector.
class VectorSink final : public ByteSink {
public:
    Status write_all(std::span<const uint8_t> data) override;
    Bytes& bytes() { return bytes_; }

private:
    Bytes bytes_;
};

}  // namespace base

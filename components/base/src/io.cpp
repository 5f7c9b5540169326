#include "base/io.hpp"

#include <algorithm>
#include <cstring>

namespace base {

Result<size_t> SliceSource::read(std::span<uint8_t> buf) {
    const size_t n = std::min(buf.size(), rest_.size());
    if (n > 0) std::memcpy(buf.data(), rest_.data(), n);
    rest_ = rest_.subspan(n);
    return n;
}

Status VectorSink::write_all(std::span<const uint8_t> data) {
    bytes_.insert(bytes_.end(), data.begin(), data.end());
    return {};
}

}  // namespace base

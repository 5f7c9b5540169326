// A brain played from a script, for the keeper's tests.
//
// The fake brain and the keeper's end of its connection are the two ends of
// a Unix socket pair made in the test process: no file, no listener. The
// fake brain writes what its script says (the magic line, a Hello, records)
// and reads back, frame by frame, what the keeper wrote.
#pragma once

#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "base/io.hpp"
#include "base/result.hpp"
#include "mux_proto/kp.hpp"
#include "os/pipe.hpp"

namespace keeper_test {

namespace kp = mux_proto::kp;

class FakeBrain {
public:
    // A fake brain connected to the keeper's end that comes with it.
    static std::pair<std::unique_ptr<FakeBrain>, std::shared_ptr<brisel_mux::os::pipe::PipeConn>>
    connect();
    ~FakeBrain();
    FakeBrain(const FakeBrain&) = delete;
    FakeBrain& operator=(const FakeBrain&) = delete;

    // The brain's side of a greeting: the magic line, then `hello`.
    base::Status greet(const kp::Hello& hello);
    // Each record of `script` as one frame, in order.
    base::Status play(const std::vector<kp::Record>& script);
    base::Status send(const kp::Record& record) { return play({record}); }
    // Ends the brain's writing; the keeper reads the end of the stream.
    void hang_up();

    // The keeper's magic line.
    base::Status expect_magic();
    // The next record the keeper wrote; nothing at the end of the stream. A
    // frame off stream 0 or one that does not decode is an error.
    base::Result<std::optional<kp::Record>> next();
    // Every record until the keeper's end is shut or closed.
    base::Result<std::vector<kp::Record>> read_to_end();

private:
    explicit FakeBrain(int fd);
    int fd_;
    std::unique_ptr<base::ByteSource> source_;
};

}  // namespace keeper_test

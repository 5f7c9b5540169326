// The compat endpoint: the socket that agent hooks written for Zudev and
// the peers tools inside panes talk to (panes find it in ZUDEV_SOCKET_PATH).
//
// A client sends newline-ended lines and gets one line back for each line
// that is not blank. Two small JSON requests are served here, so that tools
// in different panes can wake each other:
//   {"method":"peer.subscribe","id":ID,"params":{"session":NAME}}  -> {"id":ID,"result":{}}
//   {"method":"peer.mail","id":ID,"params":{"to":NAME}}            -> {"id":ID,"result":{"told":N}}
// and every subscriber of NAME is pushed {"method":"peer.signal","params":{"to":NAME}}.
// Every other line is the hook protocol's, answered by the brain.
//
// Each client has a reader (the thread the accept loop gives it) and a
// "compat writer" thread that drains the client's `LineOut`, so a client
// that stops reading never holds up the one that signals it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "brisel_mux/serve/lines.hpp"
#include "os/pipe.hpp"

namespace brisel_mux::serve::brain {
class Brain;
}  // namespace brisel_mux::serve::brain

namespace brisel_mux::serve::compat {

// The most bytes that may wait without a line end; one more cuts the client
// off.
inline constexpr size_t LINE_LIMIT = 262144;
// The longest session name a peer request may carry, in bytes.
inline constexpr size_t NAME_LIMIT = 512;

// Who listens for peer signals under which name. Thread-safe; its lock is
// held only while the list is read or changed, never while a line is sent.
// An entry lives as long as its writer exists and is open; dead ones are
// dropped by the next subscribe or mail.
class PeerSubscriptions {
public:
    // The one list every compat client of this process shares.
    static PeerSubscriptions& shared();

    // Adds (name, writer) unless that pair is there already.
    void subscribe(const std::string& name, const std::shared_ptr<letters::LineOut>& writer);
    // The live writers subscribed under `name`, compared byte for byte.
    std::vector<std::shared_ptr<letters::LineOut>> subscribers(std::string_view name);

private:
    struct Entry {
        std::string name;
        std::weak_ptr<letters::LineOut> writer;
    };
    void drop_dead();  // with mu_ held

    std::mutex mu_;
    std::vector<Entry> entries_;  // guarded by mu_
};

// Answers the lines that are not peer requests: the line, trimmed, and the
// client's process id when known.
using Fallback = std::function<base::json::Json(std::string_view, std::optional<uint32_t>)>;

// The reply to one line (a line end may still be on it); none for a blank
// line. Peer requests are served with `subs`, `own` being the asking
// client's writer; everything else goes to `fallback`.
std::optional<base::json::Json> answer_line(std::string_view line,
                                            const std::shared_ptr<letters::LineOut>& own,
                                            PeerSubscriptions& subs, const Fallback& fallback,
                                            std::optional<uint32_t> pid);

// Serves one accepted client until it hangs up, a read or write fails, or
// it sends more than LINE_LIMIT bytes without a line end. Runs on the
// caller's thread and starts the client's "compat writer".
void serve_client(std::shared_ptr<os::pipe::PipeConn> conn, PeerSubscriptions& subs,
                  const Fallback& fallback);

// The brain's handler of one compat client: the shared subscriptions, and
// the brain for every line that is not a peer request.
void compat_client(const std::shared_ptr<brain::Brain>& brain,
                   std::shared_ptr<os::pipe::PipeConn> conn);

}  // namespace brisel_mux::serve::compat

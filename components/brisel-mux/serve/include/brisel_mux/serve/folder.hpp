// Pane folders: when to ask a pane's folders again, how a folder read
// changes the pane's record, and when two folder texts name one folder.
//
// Folder texts are compared lexically: letter case matters, "/" is the only
// separator (a backslash is an ordinary byte), repeated separators count as
// one and trailing ones do not count. A real path is made where folder
// texts are produced (the /proc reads on the worker pool), never here: these
// functions run under the session lock, which must never wait on a file
// system.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "brisel_mux/serve/session/pane_rec.hpp"

namespace brisel_mux::serve::folder {

// The comparison form of a folder text: repeated "/" collapsed into one and
// a trailing "/" dropped, except that the root stays "/".
std::string folder_key(std::string_view folder);

// Whether two folder texts name the same folder: their keys are equal byte
// for byte.
bool same_folder(std::string_view a, std::string_view b);

// The long form of a folder text. There are no short names here: the text
// comes back unchanged.
std::string long_name(std::string_view folder);

// The folder without trailing "/"; a text made only of "/" (the root) is
// given back as it is.
std::string plain_folder(std::string folder);

// What a folder read found for one pane; both folders have been through
// `plain_folder`.
struct FolderReport {
    std::optional<std::string> foreground;  // the foreground process's folder
    std::optional<std::string> shell;       // the shell's folder
    bool agent = false;  // the foreground process is an agent program, not the shell
};

// Applies a folder read to the pane's record; answers whether it changed.
// The shell's folder does not replace a folder the terminal reported
// itself, nor the same folder in another spelling.
bool apply(session::PaneRec& rec, const FolderReport& report);

// Whether to ask about one pane's folders again. A pane is asked about only
// when the caller's key has changed since the last ask, at most once a
// second, and never while an answer is outstanding; an answer outstanding
// for ten seconds is given up.
struct Follow {
    static constexpr base::Millis MIN_GAP{1000};
    static constexpr base::Millis GIVE_UP{10000};

    std::optional<uint64_t> key;       // the caller's key of the last ask
    std::optional<base::MonoTime> at;  // when the last ask was made
    bool pending = false;              // asked, and the answer has not come back

    // Answers whether to ask now; when it does, the ask is recorded as
    // pending under `key` at `now`.
    bool take(base::MonoTime now, uint64_t key);
};

// The brain's folder asking state: one `Follow` per keeper pane number and
// the counts its information report shows. Thread-safe; the lock is held
// only for the map access, never with the session lock.
class Folders {
public:
    // Folder reads handed to the worker pool.
    std::atomic<uint64_t> asks{0};
    // Process folder reads the workers made.
    std::atomic<uint64_t> reads{0};

    // `Follow::take` for pane `n`, making its `Follow` the first time.
    bool take(uint64_t n, base::MonoTime now, uint64_t key);
    // The pane's ask is answered: no longer pending.
    void settled(uint64_t n);
    // The pane is gone: its `Follow` goes with it.
    void forget(uint64_t n);
    // {"asks": n, "reads": n}
    base::json::Json info() const;

private:
    std::mutex mu_;
    std::map<uint64_t, Follow> follows_;  // guarded by mu_
};

}  // namespace brisel_mux::serve::folder

// The hello exchange of the client-brain wire.
//
// Each side's first record (HELLO, kind 0x01, stream 0) is a JSON object that
// describes the sender: the brain sends a `ServerHello` right after its magic
// line, a client sends a `ClientHello`. Both sides then run `agree`: the
// majors must be equal or neighbours, the older version is used, and only the
// features both name are used. Everything here is a pure value or function.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mux_proto/bytes.hpp"

namespace mux_proto::hello {

// The record kind that carries a hello; its decode errors name it.
inline constexpr uint8_t HELLO_KIND = 0x01;

struct Proto {
    uint16_t major = 0;
    uint16_t minor = 0;

    // "1.0"
    std::string text() const;
    friend auto operator<=>(const Proto&, const Proto&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Proto& p) { return os << p.text(); }
};

// The version every side of this build speaks.
inline constexpr Proto PROTO{1, 0};

// What a client says it is (`ClientHello::client_kind`).
inline constexpr std::string_view CLIENT_DECK = "deck";
inline constexpr std::string_view CLIENT_CLI = "cli";
inline constexpr std::string_view CLIENT_BRAIN = "brain";

// What the brain of this build says of itself.
inline constexpr std::string_view MUX_VERSION = "0.3.5";
inline constexpr std::string_view VT_VERSION = "kestrel_terminal-0.26.0+brisel; checksum 1";

// Sent by the deck on a redial: what it already holds.
struct Resume {
    std::string boot_id;
    uint64_t event_seq = 0;
    // Pane id to the output offset held; a std::map keeps the byte order of
    // the keys that the JSON form is written in.
    std::map<std::string, uint64_t> pane_offsets;
    friend bool operator==(const Resume&, const Resume&) = default;
};

struct KeeperInfo {
    std::string version;
    uint16_t kp = 0;
    std::string sha;  // left out of the JSON when empty
    friend bool operator==(const KeeperInfo&, const KeeperInfo&) = default;
};

struct MachineInfo {
    std::string os;
    std::string arch;
    std::string hostname;

    // The machine this program runs on: the build's operating system and
    // processor family, and COMPUTERNAME, else HOSTNAME, else empty.
    static MachineInfo local();
    friend bool operator==(const MachineInfo&, const MachineInfo&) = default;
};

struct ClientHello {
    std::optional<Proto> proto;
    std::vector<std::string> features;
    std::string client_kind;
    std::string client_id;
    std::string instance;
    std::optional<Resume> resume;

    // Compact JSON; `proto` and `resume` are left out when absent.
    Bytes to_json() const;
    // Missing (or null) keys take their defaults and unknown keys are
    // skipped; anything else wrong is BadJson of kind 0x01.
    static DResult<ClientHello> from_json(std::span<const uint8_t> payload);
    friend bool operator==(const ClientHello&, const ClientHello&) = default;
};

struct ServerHello {
    std::optional<Proto> proto;
    std::vector<std::string> features;
    std::string instance;
    std::string instance_uuid;
    std::string boot_id;
    std::string mux_version;
    std::string binary_sha;
    std::string vt_version;
    KeeperInfo keeper;
    MachineInfo machine;

    Bytes to_json() const;
    static DResult<ServerHello> from_json(std::span<const uint8_t> payload);
    friend bool operator==(const ServerHello&, const ServerHello&) = default;
};

// Why two hellos cannot talk. `text()` is what the refusing side sends in
// its ERROR record, word for word.
class Refusal {
public:
    enum class Kind : uint8_t { NoProto, NotAMajor, TooFarApart };

    static Refusal no_proto() { return Refusal(Kind::NoProto, {}, {}); }
    static Refusal not_a_major(Proto theirs) { return Refusal(Kind::NotAMajor, {}, theirs); }
    static Refusal too_far_apart(Proto ours, Proto theirs) {
        return Refusal(Kind::TooFarApart, ours, theirs);
    }

    Kind kind() const { return kind_; }
    Proto ours() const { return ours_; }
    Proto theirs() const { return theirs_; }
    std::string text() const;

    friend bool operator==(const Refusal&, const Refusal&) = default;
    friend std::ostream& operator<<(std::ostream& os, const Refusal& r) { return os << r.text(); }

private:
    Refusal(Kind kind, Proto ours, Proto theirs) : kind_(kind), ours_(ours), theirs_(theirs) {}
    Kind kind_;
    Proto ours_;
    Proto theirs_;
};

struct Agreed {
    std::vector<std::string> features;
    Proto proto;
    friend bool operator==(const Agreed&, const Agreed&) = default;
};

// The version both sides use: the older of the two when their majors are
// equal or one apart. Only the other side's version is tested.
base::Result<Proto, Refusal> negotiate(Proto ours, std::optional<Proto> theirs);

// `negotiate`, then the entries of our list (in our order, repeats kept) that
// the other side also names.
base::Result<Agreed, Refusal> agree(Proto ours, std::span<const std::string> our_features,
                                    std::optional<Proto> theirs,
                                    std::span<const std::string> their_features);

}  // namespace mux_proto::hello

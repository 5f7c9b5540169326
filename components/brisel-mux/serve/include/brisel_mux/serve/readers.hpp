// Readers of request parameters shared by the brain's modules.
//
// Each reader walks one parameter item by item and stops at the first bad
// item: the caller gets every item or the first refusal, never a part.
// Refusals carry the code "bad_params" unless a reader says otherwise.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "brisel_mux/serve/refusal.hpp"

namespace re2 {
class RE2;
}

namespace brisel_mux::serve::readers {

using base::json::Json;
using TextPairs = std::vector<std::pair<std::string, std::string>>;

// A program's environment from a JSON object, in the object's order;
// "env values are strings" for a value that is not one. Anything but an
// object gives no pairs.
base::Result<TextPairs, Refusal> env_object(const Json& object);

// The texts of a JSON array; "{name} is a list of strings" for an element
// that is not a string, or for a value that is not an array.
base::Result<std::vector<std::string>, Refusal> string_list(const Json& array,
                                                            std::string_view name);

// File name -> text from a JSON object; "file {name} is not text".
base::Result<TextPairs, Refusal> file_texts(const Json& object);

// (name, text) from an array of {"name", "text"} objects; "a file is
// {name, text}" for an element lacking either as a string.
base::Result<TextPairs, Refusal> named_files(const Json& array);

// Compiled detection patterns. `\w`, `\d` and `\s` (and `\W`, `\D`, `\S`
// outside a bracket class) mean their Unicode classes, as a person writing
// a rule expects; `\b` keeps its ASCII sense. The refusal is the library's
// own text for the first pattern that does not compile.
base::Result<std::vector<std::shared_ptr<const re2::RE2>>, std::string> patterns(
    const std::vector<std::string>& texts);
// The pattern as it is compiled (the Unicode classes written out).
std::string unicode_pattern(std::string_view pattern);

// One {"image_url": "data:TYPE;base64,..."} per path of a JSON array, the
// type by the lower-cased ending (.png, .jpg/.jpeg, .webp, .gif). Refusals
// carry no code: "an image path is not text", "{path}: only png, jpeg, webp
// and gif are taken", "{path}: {read error}".
base::Result<std::vector<Json>, std::string> image_paths(const Json& array);
// The image type of a path's ending, or nothing.
std::optional<std::string_view> image_type(std::string_view path);

// ------------------------------------------------------------- telemetry

inline constexpr uint32_t MAX_TELEMETRY_READERS = 32;

// One running telemetry reader's place in the collector's shared count; the
// place is given back when the last handle goes.
class ReaderSlot {
public:
    explicit ReaderSlot(std::shared_ptr<std::atomic<uint32_t>> count) : count_(std::move(count)) {}
    ~ReaderSlot() { count_->fetch_sub(1); }
    ReaderSlot(const ReaderSlot&) = delete;
    ReaderSlot& operator=(const ReaderSlot&) = delete;

private:
    std::shared_ptr<std::atomic<uint32_t>> count_;
};

// `wanted` places in `count`, each taken while fewer than 32 run; "too many
// running telemetry readers" once 32 do (the places taken so far are given
// back).
base::Result<std::vector<std::shared_ptr<ReaderSlot>>, Refusal> telemetry_readers(
    const std::shared_ptr<std::atomic<uint32_t>>& count, size_t wanted);

// A requested telemetry selection: a pane and the agent identity the client
// believes it runs.
struct TelemetrySelection {
    std::string pane_id;
    Json identity;
};

// What the collector knows of a pane's authenticated source.
struct SourceLocator {
    std::string session_first;
    std::string session_second;
    uint64_t first = 0;
    uint64_t second = 0;
    uint64_t series_first_max = 0;
    uint64_t series_second_max = 0;
};

// The look-ups the selections need, supplied by the collector and the pane
// table.
class TelemetryLookups {
public:
    virtual ~TelemetryLookups() = default;
    virtual bool identity_valid(const Json& identity) const = 0;
    virtual bool pane_exists(std::string_view pane) const = 0;
    // The pane's current agent session binding (an identity), if any.
    virtual std::optional<Json> binding(std::string_view pane) const = 0;
    virtual std::optional<std::string> agent(std::string_view pane) const = 0;
    virtual std::optional<SourceLocator> authenticated_source(std::string_view pane) const = 0;
};

inline constexpr std::string_view FILE_COLLECTOR = "file-collector-v1";

struct CollectorBinding {
    std::string pane_id;
    std::string kind;                 // FILE_COLLECTOR
    std::array<std::string, 4> args;  // two texts, then two numbers in decimal
    uint64_t series_first_max = 0;
    uint64_t series_second_max = 0;
};

// One binding per selection, in order; the first refusal of "duplicate or
// invalid telemetry selection", "telemetry pane no longer exists",
// "telemetry session binding changed" or "no authenticated source locator".
base::Result<std::vector<CollectorBinding>, Refusal> telemetry_selections(
    const std::vector<TelemetrySelection>& selections, const TelemetryLookups& lookups);

}  // namespace brisel_mux::serve::readers

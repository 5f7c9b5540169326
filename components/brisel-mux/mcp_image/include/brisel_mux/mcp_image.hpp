// `brisel-mux mcp image`: a Model Context Protocol server on standard input
// and output whose two tools draw pictures on the image service, signed in
// with the ChatGPT login that codex keeps (read, never written), and save
// them as files whose paths the agent then reads.
//
// The login's token goes only into the Authorization header of a verified
// TLS request to the image service; it is never logged, shown or saved.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.hpp"
#include "base/io.hpp"
#include "base/json.hpp"

namespace brisel_mux::mcp_image {

using base::json::Json;

// The service's origin when BRISEL_IMAGE_ORIGIN is not set: the service that
// issues codex's ChatGPT login.
inline constexpr std::string_view DEFAULT_ORIGIN = "https://chatgpt.com";
inline constexpr std::string_view BASE_PATH = "/backend-api/codex";
inline constexpr std::chrono::milliseconds EXCHANGE_LIMIT{300'000};
inline constexpr size_t BODY_LIMIT = 64u << 20;
inline constexpr uint64_t LOG_ROTATE_AT = 5u << 20;

// Reads an environment variable; none when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;
EnvLookup process_env();

// The program's entry: exactly the word "image" serves until standard input
// ends (status 0); anything else is a usage error (status 2).
int run(std::span<const std::string_view> args);

// What a tool call ends in.
struct Outcome {
    bool is_error = false;
    std::string text;
    friend bool operator==(const Outcome&, const Outcome&) = default;
};

using ToolCall = std::function<Json(const Json& params)>;

// The answer to one input line, or none (a notification, or no request).
std::optional<Json> answer(std::string_view line, const ToolCall& tool_call);

Json tool_list();
Json tool_result(const Outcome& outcome);

// One header as sent or received, in order.
using Headers = std::vector<std::pair<std::string, std::string>>;

// The exchange with the image service.
struct Answer {
    long status = 0;
    Headers headers;   // names in lower case
    std::string body;  // valid UTF-8
};
struct Exchange {
    // Either an answer, or the failure message ("the image service did not
    // answer: ..." or "... could not be read: ...").
    std::optional<Answer> answer;
    std::string failure;
};

class Http {
public:
    virtual ~Http() = default;
    virtual Exchange post(const std::string& url, const Headers& headers,
                          const std::string& body) = 0;
};

struct HttpOptions {
    std::optional<std::filesystem::path> ca_file;  // none: the system's roots
    std::chrono::milliseconds limit = EXCHANGE_LIMIT;
};
// The real client, over TLS that checks the service's certificate always.
std::unique_ptr<Http> curl_http(HttpOptions options);

// What a tool call reads of its surroundings, so that tests can set it.
struct Setup {
    EnvLookup env;
    base::Clock* clock = nullptr;  // the system clock when null
    uint32_t pid = 0;
    // The client for one call, set up afresh each time.
    std::function<std::unique_ptr<Http>(const HttpOptions&)> make_http;
    std::chrono::milliseconds limit = EXCHANGE_LIMIT;
};
Setup process_setup();

// The request a call would send, before anything is sent.
struct Request {
    std::string url;
    Headers headers;
    Json body;
};

Outcome call_tool(const Json& params, const Setup& setup);

// Pieces of a call, exposed for their tests.
base::Result<base::Bytes, std::string> read_answer(long status, std::string_view body);
std::optional<std::filesystem::path> save_home(const EnvLookup& env);
std::string slug(std::string_view prompt);
base::Result<std::filesystem::path, std::string> save_picture(
    std::span<const uint8_t> bytes, std::string_view prompt,
    const std::optional<std::string>& save_to, const EnvLookup& env, base::WallTime now);
Json redact(const Json& value);
bool log_enabled(const EnvLookup& env);
std::optional<std::filesystem::path> settings_file(const EnvLookup& env);
void log_exchange(const EnvLookup& env, base::WallTime now, const Request& request,
                  const Exchange& exchange, std::chrono::milliseconds took);
std::string origin(const EnvLookup& env);
std::string user_agent();

}  // namespace brisel_mux::mcp_image

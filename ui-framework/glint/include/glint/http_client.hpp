// The App's HTTP client seam. Until the program sets one, the App holds
// the null client, whose every request fails on its first poll.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace glint {

struct HttpRequest {
    std::string method = "GET";
    std::string uri;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

struct HttpResponse {
    int status = 0;
    std::string body;
};

// A request under way. `poll` answers nothing while it runs and the result
// once; polling again after that is a fault of the caller.
class HttpRequestFuture {
public:
    virtual ~HttpRequestFuture() = default;
    virtual std::optional<base::Result<HttpResponse>> poll() = 0;
};

class HttpClient {
public:
    virtual ~HttpClient() = default;
    virtual std::unique_ptr<HttpRequestFuture> send(HttpRequest request) = 0;
    virtual std::optional<std::string> proxy() const = 0;
    virtual std::string_view type_name() const = 0;
};

class NullHttpClient final : public HttpClient {
public:
    std::unique_ptr<HttpRequestFuture> send(HttpRequest request) override;
    std::optional<std::string> proxy() const override { return std::nullopt; }
    std::string_view type_name() const override { return "glint::app::NullHttpClient"; }
};

}  // namespace glint

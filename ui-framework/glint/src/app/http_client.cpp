#include "glint/http_client.hpp"

#include "glint/fatal.hpp"

namespace glint {

namespace {

class NoClientFuture final : public HttpRequestFuture {
public:
    std::optional<base::Result<HttpResponse>> poll() override {
        if (polled_) fatal("an HTTP request future was polled after it completed");
        polled_ = true;
        return base::Result<HttpResponse>(
            base::fail(base::Error::other("No HttpClient available")));
    }

private:
    bool polled_ = false;
};

}  // namespace

std::unique_ptr<HttpRequestFuture> NullHttpClient::send(HttpRequest) {
    return std::make_unique<NoClientFuture>();
}

}  // namespace glint

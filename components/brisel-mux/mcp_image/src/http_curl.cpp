#include <curl/curl.h>

#include <mutex>

#include <fmt/format.h>

#include "base/utf8.hpp"
#include "brisel_mux/mcp_image.hpp"

namespace brisel_mux::mcp_image {

namespace {

constexpr std::string_view NO_ANSWER = "the image service did not answer: ";
constexpr std::string_view UNREADABLE = "the image service's answer could not be read: ";

void global_init() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct Reading {
    Answer answer;
    bool has_status = false;
    bool too_long = false;
};

size_t on_body(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Reading*>(user);
    const size_t n = size * count;
    // Stop one byte past the limit, so that a body of exactly the limit is
    // still taken and a longer one is never held whole.
    if (r->answer.body.size() + n > BODY_LIMIT) {
        r->too_long = true;
        return 0;
    }
    r->answer.body.append(data, n);
    return n;
}

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* r = static_cast<Reading*>(user);
    const size_t n = size * count;
    std::string_view line(data, n);
    while (line.ends_with('\n') || line.ends_with('\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
        // A new status line: an interim answer's headers are not the answer's.
        r->answer.headers.clear();
        r->has_status = true;
        return n;
    }
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) return n;
    std::string name(line.substr(0, colon));
    for (char& c : name) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    r->answer.headers.emplace_back(std::move(name), std::string(value));
    return n;
}

class CurlHttp final : public Http {
public:
    explicit CurlHttp(HttpOptions options) : options_(std::move(options)) { global_init(); }

    Exchange post(const std::string& url, const Headers& headers,
                  const std::string& body) override {
        Exchange out;
        CURL* curl = curl_easy_init();
        if (curl == nullptr) {
            out.failure = std::string(NO_ANSWER) + "the HTTP client could not be set up";
            return out;
        }
        curl_slist* list = nullptr;
        for (const auto& [name, value] : headers) {
            list = curl_slist_append(list, (name + ": " + value).c_str());
        }
        // Sent at once rather than after a wait for "100 Continue".
        list = curl_slist_append(list, "Expect:");

        Reading reading;
        char error[CURL_ERROR_SIZE] = {};
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        if (options_.ca_file) curl_easy_setopt(curl, CURLOPT_CAINFO, options_.ca_file->c_str());
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.limit.count()));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reading);
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);

        const CURLcode rc = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);

        const std::string why = error[0] != '\0' ? std::string(error) : curl_easy_strerror(rc);
        if (reading.too_long) {
            out.failure =
                fmt::format("{}the answer is longer than {} bytes", UNREADABLE, BODY_LIMIT);
        } else if (rc != CURLE_OK && (!reading.has_status || status == 0)) {
            out.failure = std::string(NO_ANSWER) + why;
        } else if (rc != CURLE_OK) {
            out.failure = std::string(UNREADABLE) + why;
        } else if (!base::utf8::is_valid(reading.answer.body)) {
            out.failure = std::string(UNREADABLE) + "the answer is not UTF-8 text";
        } else {
            reading.answer.status = status;
            out.answer = std::move(reading.answer);
        }
        return out;
    }

private:
    HttpOptions options_;
};

}  // namespace

std::unique_ptr<Http> curl_http(HttpOptions options) {
    return std::make_unique<CurlHttp>(std::move(options));
}

}  // namespace brisel_mux::mcp_image

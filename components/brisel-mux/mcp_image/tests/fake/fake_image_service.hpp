// A stand-in for the image service: HTTPS on 127.0.0.1 with a certificate
// authority made when it starts (nothing is kept on disk past the test's
// folder), answering each request as a test scripted it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace fake_image {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Scripted {
    long status = 200;
    HeaderList headers;
    std::string body;
    std::chrono::milliseconds delay{0};
    bool never_answer = false;  // hold the connection until the service stops
};

struct Received {
    std::string method;
    std::string target;
    HeaderList headers;
    std::string body;
};

class FakeImageService {
public:
    // With `trusted` false the certificate authority written to `ca_file`
    // is not the one that signed the service's certificate.
    explicit FakeImageService(const std::filesystem::path& dir, bool trusted = true);
    ~FakeImageService();
    FakeImageService(const FakeImageService&) = delete;
    FakeImageService& operator=(const FakeImageService&) = delete;

    std::string origin() const;
    const std::filesystem::path& ca_file() const { return ca_file_; }

    // The answers to the next requests in order; the last one stays.
    void script(Scripted answer);
    std::vector<Received> received() const;

private:
    void serve();
    void handle(int fd);

    std::filesystem::path ca_file_;
    void* ctx_ = nullptr;  // SSL_CTX
    int listen_fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Scripted> answers_;
    Scripted last_;
    std::vector<Received> received_;
    std::thread thread_;
};

}  // namespace fake_image

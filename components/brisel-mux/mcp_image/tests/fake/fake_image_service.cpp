#include "fake_image_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>

#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace fake_image {

namespace {

void check(bool ok, const char* what) {
    if (!ok) throw std::runtime_error(std::string("fake image service: ") + what);
}

EVP_PKEY* new_key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    check(key != nullptr, "key");
    return key;
}

void add_ext(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    check(ext != nullptr, "extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

struct Issued {
    EVP_PKEY* key;
    X509* cert;
};

// A certificate for `cn` signed by `issuer` (itself when null).
Issued issue(const char* cn, const Issued* issuer, long serial) {
    Issued out{new_key(), X509_new()};
    X509_set_version(out.cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(out.cert), serial);
    X509_gmtime_adj(X509_getm_notBefore(out.cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(out.cert), 3600L * 24);
    X509_set_pubkey(out.cert, out.key);
    X509_NAME* name = X509_get_subject_name(out.cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                               -1, -1, 0);
    X509* signer_cert = issuer != nullptr ? issuer->cert : out.cert;
    EVP_PKEY* signer_key = issuer != nullptr ? issuer->key : out.key;
    X509_set_issuer_name(out.cert, X509_get_subject_name(signer_cert));
    if (issuer == nullptr) {
        add_ext(out.cert, out.cert, NID_basic_constraints, "critical,CA:TRUE");
        add_ext(out.cert, out.cert, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_ext(out.cert, out.cert, NID_subject_key_identifier, "hash");
    } else {
        add_ext(out.cert, signer_cert, NID_basic_constraints, "critical,CA:FALSE");
        add_ext(out.cert, signer_cert, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
        add_ext(out.cert, signer_cert, NID_ext_key_usage, "serverAuth");
        add_ext(out.cert, signer_cert, NID_authority_key_identifier, "keyid");
    }
    check(X509_sign(out.cert, signer_key, EVP_sha256()) > 0, "sign");
    return out;
}

void drop(Issued& i) {
    X509_free(i.cert);
    EVP_PKEY_free(i.key);
}

}  // namespace

FakeImageService::FakeImageService(const std::filesystem::path& dir, bool trusted) {
    Issued ca = issue("brisel test authority", nullptr, 1);
    Issued stranger = issue("brisel stranger authority", nullptr, 2);
    Issued server = issue("127.0.0.1", trusted ? &ca : &stranger, 3);

    ca_file_ = dir / "fake-ca.pem";
    FILE* f = std::fopen(ca_file_.c_str(), "w");
    check(f != nullptr, "ca file");
    PEM_write_X509(f, ca.cert);
    std::fclose(f);

    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(ctx, server.cert) == 1, "certificate");
    check(SSL_CTX_use_PrivateKey(ctx, server.key) == 1, "private key");
    ctx_ = ctx;
    drop(ca);
    drop(stranger);
    drop(server);

    listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    check(listen_fd_ >= 0, "socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
    check(::listen(listen_fd_, 8) == 0, "listen");
    socklen_t len = sizeof addr;
    ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

FakeImageService::~FakeImageService() {
    {
        std::lock_guard lock(mu_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
    ::close(listen_fd_);
    SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

std::string FakeImageService::origin() const {
    return "https://127.0.0.1:" + std::to_string(port_);
}

void FakeImageService::script(Scripted answer) {
    std::lock_guard lock(mu_);
    answers_.push_back(std::move(answer));
}

std::vector<Received> FakeImageService::received() const {
    std::lock_guard lock(mu_);
    return received_;
}

void FakeImageService::serve() {
    while (!stop_) {
        pollfd p{listen_fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) continue;
        const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
        handle(fd);
        ::close(fd);
    }
}

void FakeImageService::handle(int fd) {
    SSL* ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    std::string data;
    char buf[65536];
    size_t head_end = std::string::npos;
    size_t need = 0;
    for (;;) {
        if (head_end == std::string::npos) {
            head_end = data.find("\r\n\r\n");
            if (head_end != std::string::npos) {
                const std::string head = data.substr(0, head_end);
                const auto cl = head.find("\r\nContent-Length: ");
                const size_t length =
                    cl == std::string::npos ? 0 : std::stoul(head.substr(cl + 18));
                need = head_end + 4 + length;
            }
        }
        if (head_end != std::string::npos && data.size() >= need) break;
        const int n = SSL_read(ssl, buf, sizeof buf);
        if (n <= 0) {
            SSL_free(ssl);
            ERR_clear_error();
            return;
        }
        data.append(buf, static_cast<size_t>(n));
    }

    Received got;
    const std::string head = data.substr(0, head_end);
    size_t at = head.find("\r\n");
    const std::string request_line = head.substr(0, at);
    got.method = request_line.substr(0, request_line.find(' '));
    got.target =
        request_line.substr(got.method.size() + 1, request_line.rfind(' ') - got.method.size() - 1);
    while (at != std::string::npos && at < head.size()) {
        const size_t next = head.find("\r\n", at + 2);
        const std::string line =
            head.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const size_t colon = line.find(':');
        if (colon != std::string::npos) {
            got.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
        at = next;
    }
    got.body = data.substr(head_end + 4);

    Scripted answer;
    {
        std::unique_lock lock(mu_);
        received_.push_back(std::move(got));
        if (!answers_.empty()) {
            last_ = std::move(answers_.front());
            answers_.pop_front();
        }
        answer = last_;
        if (answer.never_answer) {
            cv_.wait(lock, [&] { return stop_.load(); });
        } else if (answer.delay.count() > 0) {
            cv_.wait_for(lock, answer.delay, [&] { return stop_.load(); });
        }
    }
    if (!answer.never_answer) {
        std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " Scripted\r\n";
        out += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
        out += "Connection: close\r\n";
        for (const auto& [name, value] : answer.headers) out += name + ": " + value + "\r\n";
        out += "\r\n";
        out += answer.body;
        size_t done = 0;
        while (done < out.size()) {
            const int n = SSL_write(ssl, out.data() + done,
                                    static_cast<int>(std::min<size_t>(out.size() - done, 1 << 20)));
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    ERR_clear_error();
}

}  // namespace fake_image

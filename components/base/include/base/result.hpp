// The project-wide result type and its error.
//
// Operations that can fail return `Result<T>`: the value, or an `Error` that
// says in one English sentence what went wrong. Protocol decoders with their
// own error vocabulary use `Result<T, TheirError>`.
#pragma once

#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace base {

// What kind of failure an `Error` is, so callers can branch without reading
// the message. `Os` errors carry the system's code.
enum class ErrorKind {
    Other,
    EndOfStream,  // a source ended before what was expected
    InvalidData,  // content that breaks the rules of its format
    Interrupted,  // a system call interrupted by a signal; callers retry
    Aborted,      // the operation was cancelled
    NotFound,
    AlreadyExists,
    PermissionDenied,
    TimedOut,
    Os,  // any other system error; `os_code` holds errno
};

class [[nodiscard]] Error {
public:
    Error() = default;
    Error(ErrorKind kind, std::string message, int os_code = 0)
        : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

    ErrorKind kind() const { return kind_; }
    int os_code() const { return os_code_; }
    const std::string& message() const { return message_; }

    // The error with `context` and ": " put in front of its message.
    Error with_context(std::string_view context) const;

    static Error other(std::string message) { return {ErrorKind::Other, std::move(message)}; }
    static Error end_of_stream(std::string message) {
        return {ErrorKind::EndOfStream, std::move(message)};
    }
    static Error invalid_data(std::string message) {
        return {ErrorKind::InvalidData, std::move(message)};
    }
    static Error aborted() { return {ErrorKind::Aborted, "the operation was aborted"}; }
    // From errno: ENOENT reads as NotFound, EACCES/EPERM as PermissionDenied,
    // EINTR as Interrupted, ECANCELED as Aborted, EEXIST as AlreadyExists.
    // The message is "<context>: <strerror>".
    static Error from_errno(std::string_view context, int err);

    friend bool operator==(const Error&, const Error&) = default;

private:
    ErrorKind kind_ = ErrorKind::Other;
    int os_code_ = 0;
    std::string message_;
};

// `tl::expected` that must not be dropped: a call whose result nobody looks
// at does not compile, so a failure cannot pass unnoticed. Where dropping is
// meant, say so with `(void)`.
template <class T, class E = Error>
class [[nodiscard]] Result : public tl::expected<T, E> {
public:
    using tl::expected<T, E>::expected;
    Result(const tl::expected<T, E>& other) : tl::expected<T, E>(other) {}
    Result(tl::expected<T, E>&& other) : tl::expected<T, E>(std::move(other)) {}

    // Without these, comparing a result would be ambiguous between
    // `expected`'s result-to-result and result-to-value forms.
    friend bool operator==(const Result& a, const Result& b) {
        return static_cast<const tl::expected<T, E>&>(a) ==
               static_cast<const tl::expected<T, E>&>(b);
    }
    template <class U>
    friend bool operator==(const Result& a, const U& value) {
        return static_cast<const tl::expected<T, E>&>(a) == value;
    }
};

using Status = Result<void>;

inline tl::unexpected<Error> fail(Error e) {
    return tl::unexpected<Error>(std::move(e));
}

template <class E>
tl::unexpected<E> fail_with(E e) {
    return tl::unexpected<E>(std::move(e));
}

}  // namespace base

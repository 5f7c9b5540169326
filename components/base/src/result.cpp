#include "base/result.hpp"

#include <cerrno>
#include <cstring>

namespace base {

Error Error::with_context(std::string_view context) const {
    Error e = *this;
    e.message_ = std::string(context) + ": " + message_;
    return e;
}

Error Error::from_errno(std::string_view context, int err) {
    ErrorKind kind = ErrorKind::Os;
    switch (err) {
        case ENOENT:
            kind = ErrorKind::NotFound;
            break;
        case EACCES:
        case EPERM:
            kind = ErrorKind::PermissionDenied;
            break;
        case EINTR:
            kind = ErrorKind::Interrupted;
            break;
        case ECANCELED:
            kind = ErrorKind::Aborted;
            break;
        case EEXIST:
            kind = ErrorKind::AlreadyExists;
            break;
        case ETIMEDOUT:
            kind = ErrorKind::TimedOut;
            break;
        default:
            break;
    }
    std::string msg(context);
    if (!msg.empty()) msg += ": ";
    msg += std::strerror(err);
    return {kind, std::move(msg), err};
}

}  // namespace base

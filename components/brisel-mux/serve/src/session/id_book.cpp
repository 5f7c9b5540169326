#include "brisel_mux/serve/session/id_book.hpp"

#include <algorithm>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "os/fs.hpp"

namespace brisel_mux::serve::session {

namespace fs = std::filesystem;
using base::json::Json;

namespace {

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

uint64_t saturating_add(uint64_t a, uint64_t b) {
    return a > U64_MAX - b ? U64_MAX : a + b;
}

// The system's words for a failure, without the context the seam put in
// front of them: "cannot read PATH: " names the file once.
std::string reason_of(const base::Error& e) {
    if (e.os_code() != 0) return std::system_category().message(e.os_code());
    return e.message();
}

base::Error cannot_read(const fs::path& path, std::string_view why) {
    return base::Error::other(fmt::format("cannot read {}: {}", path.string(), why));
}

// The whole file, or nothing when there is none. Only a regular file is
// read: a symbolic link could point the book at another instance's counters.
base::Result<std::optional<std::string>> read_whole(const fs::path& path) {
    std::error_code ec;
    auto status = fs::symlink_status(path, ec);
    if (status.type() == fs::file_type::not_found) return std::optional<std::string>{};
    if (ec) return base::fail(cannot_read(path, ec.message()));
    if (status.type() == fs::file_type::symlink) {
        return base::fail(cannot_read(path, "it is a symbolic link"));
    }
    if (status.type() != fs::file_type::regular) {
        return base::fail(cannot_read(path, "it is not a regular file"));
    }
    auto source = os::open_for_reading(path);
    if (!source) {
        if (source.error().kind() == base::ErrorKind::NotFound) {
            return std::optional<std::string>{};
        }
        return base::fail(cannot_read(path, reason_of(source.error())));
    }
    std::string text;
    std::vector<uint8_t> chunk(4096);
    for (;;) {
        auto got = (*source)->read(chunk);
        if (!got) {
            if (got.error().kind() == base::ErrorKind::Interrupted) continue;
            return base::fail(cannot_read(path, reason_of(got.error())));
        }
        if (*got == 0) break;
        text.append(reinterpret_cast<const char*>(chunk.data()), *got);
    }
    return std::optional<std::string>(std::move(text));
}

// A stored mark: anything but a positive unsigned integer reads as 1.
uint64_t stored_mark(const Json& doc, IdKind kind) {
    auto reserved = doc.find("reserved");
    if (reserved == doc.end() || !reserved->is_object()) return 1;
    auto mark = reserved->find(std::string(kind_name(kind)));
    if (mark == reserved->end() || !mark->is_number_unsigned()) return 1;
    return std::max<uint64_t>(mark->get<uint64_t>(), 1);
}

}  // namespace

std::string_view kind_name(IdKind kind) {
    switch (kind) {
        case IdKind::Space:
            return "space";
        case IdKind::Tab:
            return "tab";
        case IdKind::Spawn:
            return "spawn";
    }
    return "spawn";
}

std::string_view kind_prefix(IdKind kind) {
    switch (kind) {
        case IdKind::Space:
            return "s";
        case IdKind::Tab:
            return "t";
        case IdKind::Spawn:
            return "p";
    }
    return "p";
}

IdBook IdBook::in_memory(std::string instance_uuid) {
    IdBook book;
    book.instance_uuid = std::move(instance_uuid);
    return book;
}

base::Result<std::optional<IdBook>> IdBook::read(const fs::path& path) {
    auto text = read_whole(path);
    if (!text) return base::fail(text.error());
    if (!*text) return std::optional<IdBook>{};
    // Other keys are ignored, so a key written twice is no reason to refuse
    // the file either: the last one counts.
    auto doc =
        base::json::parse(**text, base::json::DEFAULT_MAX_DEPTH, base::json::keep_last_everywhere);
    if (!doc) {
        return base::fail(base::Error::invalid_data(
            fmt::format("{} is unreadable: {}", path.string(), doc.error().message)));
    }
    const Json* uuid = nullptr;
    if (doc->is_object()) {
        auto found = doc->find("instance_uuid");
        if (found != doc->end()) uuid = &*found;
    }
    if (uuid == nullptr || !uuid->is_string() || uuid->get_ref<const std::string&>().empty()) {
        return base::fail(
            base::Error::invalid_data(fmt::format("{} names no instance", path.string())));
    }
    IdBook book = in_memory(uuid->get<std::string>());
    for (IdKind kind : ID_KINDS) {
        uint64_t mark = stored_mark(*doc, kind);
        book.reserved[size_t(kind)] = mark;
        book.next[size_t(kind)] = mark;
    }
    auto input = doc->find("input_seq");
    if (input != doc->end() && input->is_number_unsigned()) book.input_seq = input->get<uint64_t>();
    book.path = path;
    return std::optional<IdBook>(std::move(book));
}

base::Status IdBook::write() const {
    if (held) {
        return base::fail(
            base::Error::other("this brain has not taken over: ids.json is the serving brain's"));
    }
    if (!path) return {};
    Json marks = Json::object();
    for (IdKind kind : ID_KINDS) marks[std::string(kind_name(kind))] = reserved[size_t(kind)];
    Json doc = Json::object();
    doc["instance_uuid"] = instance_uuid;
    doc["reserved"] = std::move(marks);
    doc["input_seq"] = input_seq;
    std::string text;
    try {
        text = doc.dump(2);
    } catch (const Json::exception& e) {
        return base::fail(base::Error::invalid_data(e.what()));
    }
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size());
    if (auto ok = os::write_owner_only(*path, bytes); !ok) {
        return base::fail(base::Error::other(fmt::format("cannot keep the id counters in {}: {}",
                                                         path->string(), ok.error().message())));
    }
    return {};
}

base::Result<uint64_t, Refusal> IdBook::take(IdKind kind) {
    const size_t k = size_t(kind);
    const uint64_t n = next[k];
    // The last number cannot be handed out: the counter would wrap to 0 and
    // give out every number again.
    if (n == U64_MAX) {
        return base::fail_with(
            Refusal::failed(fmt::format("no {} number is left", kind_name(kind))));
    }
    if (n >= reserved[k]) {
        const uint64_t old = reserved[k];
        reserved[k] = saturating_add(n, BLOCK);
        if (auto ok = write(); !ok) {
            reserved[k] = old;
            return base::fail_with(Refusal::failed(ok.error().message()));
        }
    }
    next[k] = n + 1;
    return n;
}

base::Result<std::string, Refusal> IdBook::id(IdKind kind) {
    auto n = take(kind);
    if (!n) return base::fail_with(n.error());
    return fmt::format("{}{}", kind_prefix(kind), *n);
}

void IdBook::at_least(IdKind kind, uint64_t n) {
    next[size_t(kind)] = std::max(next[size_t(kind)], n);
}

base::Result<uint64_t> IdBook::reserve_input(uint64_t n) {
    if (n < input_seq) return input_seq;
    const uint64_t old = input_seq;
    input_seq = saturating_add(n, INPUT_BLOCK);
    if (auto ok = write(); !ok) {
        input_seq = old;
        return base::fail(ok.error());
    }
    return input_seq;
}

base::Result<uint64_t> IdBook::adopt() {
    if (path) {
        auto stored = read(*path);
        if (!stored) return base::fail(stored.error());
        if (*stored) {
            const IdBook& s = **stored;
            for (size_t k = 0; k < ID_KINDS.size(); ++k) {
                reserved[k] = std::max(reserved[k], s.reserved[k]);
                next[k] = std::max(next[k], reserved[k]);
            }
            input_seq = std::max(input_seq, s.input_seq);
            instance_uuid = s.instance_uuid;
        }
    }
    held = false;
    return input_seq;
}

Json IdBook::next_numbers() const {
    Json numbers = Json::object();
    for (IdKind kind : ID_KINDS) numbers[std::string(kind_name(kind))] = next[size_t(kind)];
    return numbers;
}

}  // namespace brisel_mux::serve::session

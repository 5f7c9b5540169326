#include "brisel_mux/serve/session/id_book.hpp"

#include <sys/stat.h>
#include <fstream>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "test_support/files.hpp"
#include "test_support/temp_dir.hpp"

namespace brisel_mux::serve::session {
namespace {

namespace fs = std::filesystem;
using base::json::Json;

constexpr uint64_t U64_MAX = std::numeric_limits<uint64_t>::max();

void write_text(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

std::set<std::string> entries(const fs::path& dir) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
    return names;
}

std::string ids_text(const std::string& uuid, uint64_t space, uint64_t tab, uint64_t spawn,
                     uint64_t input_seq) {
    return "{\n  \"instance_uuid\": \"" + uuid +
           "\",\n  \"reserved\": {\n    \"space\": " + std::to_string(space) +
           ",\n    \"tab\": " + std::to_string(tab) + ",\n    \"spawn\": " + std::to_string(spawn) +
           "\n  },\n  \"input_seq\": " + std::to_string(input_seq) + "\n}";
}

// A fresh instance's book, as a serving brain starts it: kept at `path`.
IdBook fresh(const fs::path& path, std::string uuid = "u-1") {
    IdBook book = IdBook::in_memory(std::move(uuid));
    book.path = path;
    return book;
}

IdBook read_book(const fs::path& path) {
    auto book = IdBook::read(path);
    EXPECT_TRUE(book.has_value()) << book.error().message();
    EXPECT_TRUE(book.has_value() && book->has_value());
    return book.has_value() && book->has_value() ? **book : IdBook::in_memory("none");
}

TEST(IdBook, FreshInstanceWritesAMarkForEachKindAtItsFirstId) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook book = fresh(path);
    EXPECT_EQ(book.id(IdKind::Space), "s1");
    EXPECT_EQ(book.id(IdKind::Spawn), "p1");
    // Only the kinds used so far are reserved.
    EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 65, 1, 65, 0));
    EXPECT_EQ(book.id(IdKind::Tab), "t1");
    EXPECT_EQ(book.id(IdKind::Spawn), "p2");
    EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 65, 65, 65, 0));

    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"ids.json"});
}

TEST(IdBook, RestartSkipsTheRestOfTheBlock) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook first = fresh(path);
    for (const char* want : {"p1", "p2", "p3"}) EXPECT_EQ(first.id(IdKind::Spawn), want);

    IdBook again = read_book(path);
    EXPECT_EQ(again.instance_uuid, "u-1");
    EXPECT_EQ(again.id(IdKind::Spawn), "p65");
    EXPECT_EQ(again.id(IdKind::Space), "s1");
    EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 65, 1, 129, 0));
}

TEST(IdBook, ABookWithoutAPathNeverWrites) {
    test_support::TempDir dir;
    IdBook book = IdBook::in_memory("u");
    for (uint64_t n = 1; n <= 200; ++n) ASSERT_EQ(book.take(IdKind::Tab), n);
    EXPECT_EQ(book.reserve_input(1000), 1000 + IdBook::INPUT_BLOCK);
    EXPECT_TRUE(entries(dir.path()).empty());
}

TEST(IdBook, ReadsStoredMarks) {
    struct Case {
        const char* text;
        std::array<uint64_t, 3> marks;
        uint64_t input_seq;
    };
    const Case cases[] = {
        {R"({"instance_uuid":"u","reserved":{"space":0}})", {1, 1, 1}, 0},
        {R"({"instance_uuid":"u","reserved":{"space":7,"tab":"9","spawn":-3},"input_seq":5})",
         {7, 1, 1},
         5},
        {R"({"instance_uuid":"u","reserved":{"tab":2.0,"spawn":12},"input_seq":-1,"x":[]})",
         {1, 1, 12},
         0},
        {R"({"instance_uuid":"u","reserved":[65,65,65],"input_seq":"7"})", {1, 1, 1}, 0},
        {R"({"instance_uuid":"u","instance_uuid":"v","reserved":{"spawn":18446744073709551615}})",
         {1, 1, U64_MAX},
         0},
    };
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        write_text(path, c.text);
        IdBook book = read_book(path);
        EXPECT_EQ(book.reserved, c.marks);
        EXPECT_EQ(book.next, c.marks);
        EXPECT_EQ(book.input_seq, c.input_seq);
        EXPECT_EQ(book.path, path);
        EXPECT_FALSE(book.held);
    }
}

TEST(IdBook, RefusesFilesItCannotTrust) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    const std::string p = path.string();
    write_text(dir.path() / "other.json", R"({"instance_uuid":"theirs"})");
    struct Case {
        const char* name;
        std::function<void()> lay;
        std::string error;  // the whole text, or its start when it ends in "…"
    };
    const Case cases[] = {
        {"empty uuid", [&] { write_text(path, R"({"instance_uuid":""})"); },
         p + " names no instance"},
        {"numeric uuid", [&] { write_text(path, R"({"instance_uuid":5})"); },
         p + " names no instance"},
        {"no object", [&] { write_text(path, "[]"); }, p + " names no instance"},
        {"not JSON", [&] { write_text(path, "{\"instance_uuid\":"); }, p + " is unreadable: …"},
        {"empty file", [&] { write_text(path, ""); }, p + " is unreadable: …"},
        {"symbolic link", [&] { fs::create_symlink(dir.path() / "other.json", path); },
         "cannot read " + p + ": it is a symbolic link"},
        {"dangling link", [&] { fs::create_symlink(dir.path() / "gone.json", path); },
         "cannot read " + p + ": it is a symbolic link"},
        {"folder", [&] { fs::create_directory(path); },
         "cannot read " + p + ": it is not a regular file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(path);
        c.lay();
        auto book = IdBook::read(path);
        ASSERT_FALSE(book.has_value());
        if (c.error.ends_with("…")) {
            const auto start = c.error.substr(0, c.error.size() - std::string("…").size());
            EXPECT_TRUE(book.error().message().starts_with(start)) << book.error().message();
            EXPECT_GT(book.error().message().size(), start.size());
        } else {
            EXPECT_EQ(book.error().message(), c.error);
        }
    }
    fs::remove_all(path);
    auto none = IdBook::read(path);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
}

TEST(IdBook, AHeldBookRefusesUntilItAdoptsTheServingBrainsMarks) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook serving = fresh(path);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(serving.take(IdKind::Spawn).has_value());

    IdBook candidate = read_book(path);
    candidate.held = true;
    const auto refused = candidate.id(IdKind::Spawn);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(),
              Refusal::failed("this brain has not taken over: ids.json is the serving brain's"));
    EXPECT_EQ(refused.error().code_word(), "failed");
    EXPECT_EQ(candidate.next_of(IdKind::Spawn), 65u);
    EXPECT_EQ(candidate.reserved_of(IdKind::Spawn), 65u);
    EXPECT_FALSE(candidate.reserve_input(5).has_value());
    EXPECT_EQ(candidate.input_seq, 0u);

    // The serving brain goes on meanwhile and moves the marks.
    for (int i = 0; i < 70; ++i) ASSERT_TRUE(serving.take(IdKind::Spawn).has_value());
    ASSERT_EQ(serving.reserve_input(1000), 1000 + IdBook::INPUT_BLOCK);
    ASSERT_TRUE(serving.take(IdKind::Space).has_value());
    ASSERT_EQ(serving.next_of(IdKind::Spawn), 74u);
    write_text(path, ids_text("u-2", 65, 1, 129, 1000 + IdBook::INPUT_BLOCK));

    EXPECT_EQ(candidate.adopt(), 1000 + IdBook::INPUT_BLOCK);
    EXPECT_FALSE(candidate.held);
    EXPECT_EQ(candidate.instance_uuid, "u-2");
    EXPECT_EQ(candidate.id(IdKind::Spawn), "p129");
    EXPECT_EQ(candidate.id(IdKind::Space), "s65");
    EXPECT_EQ(candidate.id(IdKind::Tab), "t1");
    EXPECT_EQ(test_support::read_file(path),
              ids_text("u-2", 129, 65, 193, 1000 + IdBook::INPUT_BLOCK));
}

TEST(IdBook, AdoptWithAnUnreadableFileStaysHeld) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook candidate = fresh(path);
    candidate.held = true;
    write_text(path, "{}");
    auto adopted = candidate.adopt();
    ASSERT_FALSE(adopted.has_value());
    EXPECT_EQ(adopted.error().message(), path.string() + " names no instance");
    EXPECT_TRUE(candidate.held);

    // No file at all: the candidate's own fresh book is the instance's.
    fs::remove(path);
    EXPECT_EQ(candidate.adopt(), 0u);
    EXPECT_FALSE(candidate.held);
    EXPECT_EQ(candidate.id(IdKind::Space), "s1");
    EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 65, 1, 1, 0));
}

TEST(IdBook, ReserveInputWritesOnlyAtTheMark) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook book = fresh(path);
    const uint64_t mark = 1000 + IdBook::INPUT_BLOCK;
    struct Step {
        uint64_t n;
        uint64_t answer;
        bool writes;
    };
    const Step steps[] = {
        {1000, mark, true},           {0, mark, false},
        {mark - 1, mark, false},      {mark, mark + IdBook::INPUT_BLOCK, true},
        {U64_MAX - 5, U64_MAX, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.n);
        fs::remove(path);
        EXPECT_EQ(book.reserve_input(s.n), s.answer);
        EXPECT_EQ(book.input_seq, s.answer);
        EXPECT_EQ(fs::exists(path), s.writes);
        if (s.writes) EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 1, 1, 1, s.answer));
    }
}

TEST(IdBook, AFailedWriteRefusesAndLeavesTheCounters) {
    test_support::TempDir dir;
    const auto path = dir.path() / "ids.json";
    IdBook book = fresh(path);
    for (int i = 0; i < 64; ++i) ASSERT_TRUE(book.take(IdKind::Spawn).has_value());
    ASSERT_EQ(book.next_of(IdKind::Spawn), 65u);

    // Tests run as root, which a read-only folder does not stop; a folder
    // in the file's place makes the final rename fail the same way, after
    // the temporary file was made.
    fs::remove(path);
    fs::create_directories(path / "in-the-way");

    const auto refused = book.id(IdKind::Spawn);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().code, RefusalCode::Failed);
    const std::string start = "cannot keep the id counters in " + path.string() + ": ";
    EXPECT_TRUE(refused.error().message.starts_with(start)) << refused.error().message;
    EXPECT_GT(refused.error().message.size(), start.size());
    EXPECT_EQ(book.next_of(IdKind::Spawn), 65u);
    EXPECT_EQ(book.reserved_of(IdKind::Spawn), 65u);

    const uint64_t input_mark = book.input_seq;
    const auto input = book.reserve_input(77);
    ASSERT_FALSE(input.has_value());
    EXPECT_TRUE(input.error().message().starts_with(start));
    EXPECT_EQ(book.input_seq, input_mark);

    EXPECT_EQ(entries(dir.path()), std::set<std::string>{"ids.json"});

    fs::remove_all(path);
    EXPECT_EQ(book.id(IdKind::Spawn), "p65");
    EXPECT_EQ(test_support::read_file(path), ids_text("u-1", 1, 1, 129, 0));
}

TEST(IdBook, CountersRiseButNeverWrap) {
    IdBook book = IdBook::in_memory("u");
    book.at_least(IdKind::Tab, 10);
    book.at_least(IdKind::Tab, 4);
    EXPECT_EQ(book.id(IdKind::Tab), "t10");
    EXPECT_EQ(book.reserved_of(IdKind::Tab), 74u);
    EXPECT_EQ(base::json::dump(book.next_numbers()), R"({"space":1,"tab":11,"spawn":1})");

    book.at_least(IdKind::Space, U64_MAX);
    const auto refused = book.take(IdKind::Space);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), Refusal::failed("no space number is left"));
    EXPECT_EQ(book.next_of(IdKind::Space), U64_MAX);
}

}  // namespace
}  // namespace brisel_mux::serve::session

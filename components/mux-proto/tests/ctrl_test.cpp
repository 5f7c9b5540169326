#include "mux_proto/ctrl.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mux_proto::ctrl;
using mux_proto::Bytes;
using mux_proto::DecodeError;

std::span<const uint8_t> bytes_of(std::string_view s) {
    return base::as_bytes(s);
}
std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
Json parsed(std::string_view s) {
    return *base::json::parse(s);
}

TEST(CtrlJson, WrittenCompactInKeyOrder) {
    const std::pair<CtrlMessage, const char*> cases[] = {
        {Request{7, "pane.list", nullptr, std::nullopt},
         R"({"id":7,"method":"pane.list","params":null})"},
        {Request{7, "pane.list", nullptr, 5000},
         R"({"id":7,"method":"pane.list","params":null,"deadline_ms":5000})"},
        {Response{7, parsed(R"({"panes":[]})"), std::nullopt}, R"({"id":7,"result":{"panes":[]}})"},
        {Response{7, std::nullopt, CtrlError{"not_found", "no pane p"}},
         R"({"id":7,"error":{"code":"not_found","message":"no pane p"}})"},
        {Response{7, std::nullopt, std::nullopt}, R"({"id":7})"},
        {Event{1, "session.delta", parsed(R"({"b":1,"a":2.5,"s":"é"})")},
         R"({"seq":1,"kind":"session.delta","data":{"b":1,"a":2.5,"s":"é"}})"},
    };
    for (const auto& [message, want] : cases) {
        EXPECT_EQ(text_of(message.to_json()), want);
        auto back = CtrlMessage::from_json(message.to_json());
        ASSERT_TRUE(back) << want << ": " << back.error();
        EXPECT_EQ(*back, message) << want;
    }
    EXPECT_EQ(CtrlMessage(Request{7, "pane.list", nullptr, {}}).to_json().size(), 43u);
}

TEST(CtrlJson, FormIsChosenByTheKeysPresent) {
    const std::pair<const char*, CtrlMessage> cases[] = {
        {R"({"method":"pane.list"})", Request{0, "pane.list", nullptr, {}}},
        {R"({"id":3})", Response{3, {}, {}}},
        {R"({"seq":1})", Event{1, "", nullptr}},
        {R"({"id":3,"seq":4})", Response{3, {}, {}}},
        {R"({"seq":9,"id":2,"method":"m"})", Request{2, "m", nullptr, {}}},
        {R"({"id":1,"result":null,"error":null})", Response{1, {}, {}}},
        {R"({"method":"m","deadline_ms":null,"params":[1,2.0],"x":{}})",
         Request{0, "m", parsed("[1,2.0]"), {}}},
        {"\n{\"seq\":2,\"kind\":\"k\",\"data\":{\"z\":[]}}  \t\r\n",
         Event{2, "k", parsed(R"({"z":[]})")}},
        // A repeated key counts once, with its last value, at any depth.
        {R"({"id":1,"id":5,"result":{"a":1,"a":2}})", Response{5, parsed(R"({"a":2})"), {}}},
    };
    for (const auto& [in, want] : cases) {
        auto r = CtrlMessage::from_json(bytes_of(in));
        ASSERT_TRUE(r) << in << ": " << r.error();
        EXPECT_EQ(*r, want) << in;
    }
    // Number kinds survive the trip: 2.0 stays a fraction, 1 an integer.
    auto r = CtrlMessage::from_json(bytes_of(R"({"method":"m","params":[1,2.0]})"));
    EXPECT_EQ(text_of(r->to_json()), R"({"id":0,"method":"m","params":[1,2.0]})");
}

TEST(CtrlJson, ReadErrorsAreBadJsonOfKind8) {
    const std::pair<std::string, const char*> cases[] = {
        {"{}", "a control message with no method, id or seq"},
        {R"({"params":1})", "a control message with no method, id or seq"},
        {"[]", "a control message is a JSON object"},
        {R"("pane.list")", "a control message is a JSON object"},
        {"7", "a control message is a JSON object"},
        {R"({"method":5})", "invalid type: integer `5`, expected a string"},
        {R"({"id":-1})", "invalid value: integer `-1`, expected u64"},
        {R"({"id":1.5})", "invalid type: floating point `1.5`, expected u64"},
        {R"({"id":18446744073709551616})",
         "invalid type: floating point `1.8446744073709552e+19`, expected u64"},
        {R"({"id":1,"error":5})", "invalid type: integer `5`, expected struct CtrlError"},
        {R"({"id":1,"error":{"code":1}})", "invalid type: integer `1`, expected a string"},
        {R"({"method":"m","deadline_ms":"5"})", "invalid type: string \"5\", expected u64"},
        {R"({"seq":1,"kind":[]})", "invalid type: sequence, expected a string"},
        {R"({"id":1}{"id":2})", "trailing characters at line 1 column 9"},
    };
    for (const auto& [in, message] : cases) {
        auto r = CtrlMessage::from_json(bytes_of(in));
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error(), DecodeError::bad_json(0x08, message)) << in;
    }
    EXPECT_EQ(CtrlMessage::from_json(bytes_of("{}")).error().message(),
              "the JSON of a record of kind 0x08: a control message with no method, id or seq");
    // Broken syntax and text that is not UTF-8 fail with the reader's words.
    for (std::string_view in : {"{", "{\"method\":\"\xFF\"}", "{\"id\":1,}"}) {
        auto r = CtrlMessage::from_json(bytes_of(in));
        ASSERT_FALSE(r) << in;
        EXPECT_EQ(r.error().tag(), DecodeError::Tag::BadJson);
        EXPECT_EQ(r.error().kind(), 0x08);
    }
}

TEST(CtrlJson, NestingLimit) {
    auto nested = [](int levels) {
        return R"({"method":"m","params":)" + std::string(levels - 1, '[') +
               std::string(levels - 1, ']') + "}";
    };
    EXPECT_TRUE(CtrlMessage::from_json(bytes_of(nested(127))));
    auto deep = CtrlMessage::from_json(bytes_of(nested(128)));
    ASSERT_FALSE(deep);
    EXPECT_EQ(deep.error().detail().rfind("recursion limit exceeded", 0), 0u);
}

TEST(CtrlResponse, IntoResult) {
    EXPECT_EQ(*(Response{1, parsed("[1]"), std::nullopt}.into_result()), parsed("[1]"));
    EXPECT_EQ(*(Response{1, std::nullopt, std::nullopt}.into_result()), Json(nullptr));
    auto both = Response{1, parsed("[1]"), CtrlError{"bad_params", "no"}}.into_result();
    ASSERT_FALSE(both);
    EXPECT_EQ(both.error(), (CtrlError{"bad_params", "no"}));
    EXPECT_EQ(both.error().text(), "bad_params: no");

    auto read = CtrlMessage::from_json(bytes_of(R"({"id":1,"result":null})"));
    ASSERT_TRUE(read);
    Response r = *read->get_if<Response>();
    EXPECT_EQ(*std::move(r).into_result(), Json(nullptr));
}

TEST(CtrlResponse, UnknownVerb) {
    const std::pair<std::string, std::string> cases[] = {
        {"pane.frob", R"(no method "pane.frob" here)"},
        {"a\"b", R"(no method "a\"b" here)"},
        {"a\\b", R"(no method "a\\b" here)"},
        {"t\tn\nr\r", R"(no method "t\tn\nr\r" here)"},
        {std::string("e\x1b") + "\x7f", R"(no method "e\u{1b}\u{7f}" here)"},
        {"", R"(no method "" here)"},
    };
    for (const auto& [method, message] : cases) {
        const Response r = Response::unknown_verb(Request{12, method, nullptr, {}});
        EXPECT_EQ(r, (Response{12, std::nullopt, CtrlError{"unknown_verb", message}}));
    }
    EXPECT_EQ(Response::unknown_verb(Request{12, "pane.frob", nullptr, {}}).error->message.size(),
              26u);
}

}  // namespace

#include <gtest/gtest.h>

#include "mux_proto/telemetry.hpp"
#include "telemetry/telemetry_support.hpp"

namespace {

using namespace telemetry_test;

const char* const IDENTITY_JSON =
    R"({"pane":"0123456789abcdef","session":"1111111111111111","backend":"2222222222222222",)"
    R"("host":"3333333333333333","profile":null,"account":null})";
const char* const STAMP_JSON =
    R"({"epoch":"eeeeeeeeeeeeeeee","sequence":1,"measured_unix_ms":null,)"
    R"("received_unix_ms":1700000000000,"age_ms":0,"ttl_ms":15000})";

TEST(TelemetryJson, WritesEveryKeyInOrderWithNulls) {
    Telemetry t = record({reading(Metric::OutputTokens, 42, Source::CodexRollout)});
    const std::string want = std::string(R"({"version":1,"identity":)") + IDENTITY_JSON +
                             R"(,"readings":[{"metric":"output_tokens","value":42,)" +
                             R"("source":"codex_rollout","stamp":)" + STAMP_JSON +
                             R"(,"resets_unix_ms":null}],"task":null})";
    EXPECT_EQ(base::json::dump(to_json(t)), want);

    Task tk = task(3, Phase::Review);
    tk.progress_bp = 2500;
    EXPECT_EQ(base::json::dump(to_json(tk)),
              std::string(R"({"phase":"review","progress_bp":2500,"source":"explicit_task_event",)"
                          R"("stamp":)") +
                  R"({"epoch":"eeeeeeeeeeeeeeee","sequence":3,"measured_unix_ms":null,)"
                  R"("received_unix_ms":1700000000000,"age_ms":0,"ttl_ms":15000}})");

    HostTelemetry h{1, std::string(16, '5'), {}};
    EXPECT_EQ(base::json::dump(to_json(h)),
              R"({"version":1,"host":"5555555555555555","readings":[]})");
}

TEST(TelemetryJson, RoundTripsEveryField) {
    Reading r = reading(Metric::QuotaSessionUsedBp, 1234, Source::ClaudeQuota, stamp(9, EPOCH, 7));
    r.resets_unix_ms = 1'700'000'360'000;
    r.stamp.measured_unix_ms = 1'699'999'999'000;
    Identity id = identity(ACCOUNT);
    id.profile = "bbbbbbbbbbbbbbbb";
    Task tk = task(2, Phase::Test);
    tk.progress_bp = 0;
    const Telemetry t = record({r}, tk, id);
    ASSERT_TRUE(t.valid());
    auto back = parse_telemetry(base::json::dump(to_json(t)));
    ASSERT_TRUE(back) << back.error().message;
    EXPECT_EQ(*back, t);

    HostTelemetry h{
        1, std::string(16, '5'), {reading(Metric::CpuUsedBp, 1, Source::MachineSampler)}};
    auto host_back = parse_host_telemetry(base::json::dump(to_json(h)));
    ASSERT_TRUE(host_back) << host_back.error().message;
    EXPECT_EQ(*host_back, h);
}

TEST(TelemetryJson, AbsentNullAndUnknownKeys) {
    const std::string without_task = std::string(R"({"version":1,"identity":)") + IDENTITY_JSON +
                                     R"(,"readings":[],"extra":{"x":[1,2]}})";
    auto a = parse_telemetry(without_task);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_FALSE(a->task);
    auto b = parse_telemetry(base::json::dump(to_json(*a)));
    ASSERT_TRUE(b);
    EXPECT_EQ(*a, *b);

    // Optional identity fields may be left out entirely.
    auto id = read_identity(base::json::Json::parse(
        R"({"pane":"0123456789abcdef","session":"1111111111111111","backend":"2222222222222222","host":"3333333333333333"})"));
    ASSERT_TRUE(id);
    EXPECT_EQ(*id, identity());
}

TEST(TelemetryJson, ArrayForm) {
    auto s =
        read_stamp(base::json::Json::parse(R"(["eeeeeeeeeeeeeeee",4,null,1700000000000,5,15000])"));
    ASSERT_TRUE(s) << s.error().message;
    EXPECT_EQ(*s, stamp(4, EPOCH, 5));

    EXPECT_EQ(
        read_stamp(base::json::Json::parse(R"(["eeeeeeeeeeeeeeee",4,null,1,5])")).error().message,
        "invalid length 5, expected struct Stamp with 6 elements");
    EXPECT_EQ(read_task(base::json::Json::parse(R"([null,null,"explicit_task_event",[],1])"))
                  .error()
                  .message,
              "invalid length 5, expected struct Task with 4 elements");
}

TEST(TelemetryJson, Errors) {
    const std::string id = IDENTITY_JSON;
    const std::pair<std::string, std::string> cases[] = {
        {R"({"version":70000,"identity":)" + id + R"(,"readings":[]})",
         "invalid value: integer `70000`, expected u16"},
        {R"({"version":-1,"identity":)" + id + R"(,"readings":[]})",
         "invalid value: integer `-1`, expected u16"},
        {R"({"version":1.5,"identity":)" + id + R"(,"readings":[]})",
         "invalid type: floating point `1.5`, expected u16"},
        {R"({"version":1,"readings":[]})", "missing field `identity`"},
        {R"({"version":1,"version":1})", "duplicate field `version`"},
        {R"("x")", "invalid type: string \"x\", expected struct Telemetry"},
        {R"({"version":1,"identity":5,"readings":[]})",
         "invalid type: integer `5`, expected struct Identity"},
        {R"({"version":1,"identity":)" + id + R"(,"readings":{}})",
         "invalid type: map, expected a sequence"},
        {R"({"version":1,"identity":)" + id + R"(,"readings":[],"task":{"phase":"nap"}})",
         "unknown variant `nap`, expected one of `plan`, `implement`, `test`, `review`"},
        {R"([1,)" + id + R"(,[]])", "invalid length 3, expected struct Telemetry with 4 elements"},
        {R"([1,)" + id + R"(,[],null,null])",
         "invalid length 5, expected struct Telemetry with 4 elements"},
    };
    for (const auto& [text, message] : cases) {
        auto r = parse_telemetry(text);
        ASSERT_FALSE(r) << text;
        EXPECT_EQ(r.error().message, message) << text;
    }
}

TEST(TelemetryJson, Enumerations) {
    using base::json::Json;
    EXPECT_EQ(*read_metric(Json("gpu_power_milli_w")), Metric::GpuPowerMilliW);
    EXPECT_EQ(*read_source(Json::parse(R"({"pane_roster":null})")), Source::PaneRoster);
    EXPECT_EQ(read_phase(Json::parse(R"({"plan":null,"test":null})")).error().message,
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read_phase(Json::parse("{}")).error().message,
              "invalid value: map, expected map with a single key");
    EXPECT_EQ(read_phase(Json(3)).error().message,
              "invalid type: integer `3`, expected string or map");
    EXPECT_EQ(read_source(Json("Codex_Rollout"))
                  .error()
                  .message.rfind("unknown variant `Codex_Rollout`", 0),
              0u);
    for (uint8_t code = 0; code <= 26; ++code) {
        EXPECT_EQ(*read_metric(to_json(Metric(code))), Metric(code));
    }
    for (uint8_t code = 0; code <= 8; ++code) {
        EXPECT_EQ(*read_source(to_json(Source(code))), Source(code));
    }
}

}  // namespace

#include "mux_proto/hello.hpp"

#include <gtest/gtest.h>

namespace {

using namespace mux_proto::hello;
using mux_proto::Bytes;
using mux_proto::DecodeError;

std::string text_of(const Bytes& b) {
    return std::string(b.begin(), b.end());
}
std::span<const uint8_t> bytes_of(std::string_view s) {
    return base::as_bytes(s);
}

TEST(HelloJson, ClientHelloIsWrittenCompactInKeyOrder) {
    ClientHello h;
    h.client_kind = "deck";
    h.client_id = "brisel-42";
    h.instance = "main";
    EXPECT_EQ(text_of(h.to_json()),
              R"({"features":[],"client_kind":"deck","client_id":"brisel-42","instance":"main"})");

    h.proto = PROTO;
    h.resume = Resume{"boot-1", 9, {{"7", 100}, {"12", 5}}};
    EXPECT_EQ(text_of(h.to_json()),
              R"({"proto":[1,0],"features":[],"client_kind":"deck","client_id":"brisel-42",)"
              R"("instance":"main","resume":{"boot_id":"boot-1","event_seq":9,)"
              R"("pane_offsets":{"12":5,"7":100}}})");
    EXPECT_EQ(*ClientHello::from_json(h.to_json()), h);
}

TEST(HelloJson, ServerHelloLeavesOutAnEmptyKeeperDigest) {
    ServerHello h;
    h.proto = PROTO;
    h.instance = "main";
    h.mux_version = std::string(MUX_VERSION);
    h.vt_version = std::string(VT_VERSION);
    h.keeper = KeeperInfo{"0.3.5", 5, ""};
    h.machine = MachineInfo{"linux", "x86_64", "box"};
    EXPECT_EQ(text_of(h.to_json()),
              R"({"proto":[1,0],"features":[],"instance":"main","instance_uuid":"","boot_id":"",)"
              R"("mux_version":"0.3.5","binary_sha":"",)"
              R"("vt_version":"kestrel_terminal-0.26.0+brisel; checksum 1",)"
              R"("keeper":{"version":"0.3.5","kp":5},)"
              R"("machine":{"os":"linux","arch":"x86_64","hostname":"box"}})");
    EXPECT_EQ(*ServerHello::from_json(h.to_json()), h);

    h.keeper.sha = "abc";
    EXPECT_NE(text_of(h.to_json()).find(R"("kp":5,"sha":"abc"})"), std::string::npos);
    EXPECT_EQ(*ServerHello::from_json(h.to_json()), h);
}

TEST(HelloJson, TheLocalMachineIsTheOneThisBuildRunsOn) {
    const MachineInfo local = MachineInfo::local();
    EXPECT_EQ(local.os, "linux");
    EXPECT_TRUE(local.arch == "x86_64" || local.arch == "aarch64" || local.arch == "x86")
        << local.arch;
}

TEST(HelloJson, MissingNullAndUnknownKeysReadAsDefaults) {
    EXPECT_EQ(*ClientHello::from_json(bytes_of("{}")), ClientHello{});
    EXPECT_EQ(*ServerHello::from_json(bytes_of(" {} \n")), ServerHello{});

    auto c = ClientHello::from_json(bytes_of(
        R"({"x":[1,{"y":null}],"proto":null,"features":null,"client_kind":null,"resume":null})"));
    ASSERT_TRUE(c);
    EXPECT_EQ(*c, ClientHello{});

    auto s = ServerHello::from_json(bytes_of(R"({"keeper":{"kp":4},"machine":{},"zz":true})"));
    ASSERT_TRUE(s);
    EXPECT_EQ(s->keeper, (KeeperInfo{"", 4, ""}));

    // A repeated pane id keeps its last offset.
    auto r = ClientHello::from_json(bytes_of(R"({"resume":{"pane_offsets":{"p":1,"p":2}}})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->resume->pane_offsets.at("p"), 2u);
}

TEST(HelloJson, ReadErrorsAreBadJsonOfKindOne) {
    const std::pair<const char*, const char*> cases[] = {
        {"[]", "invalid type: sequence, expected struct ClientHello"},
        {"{} x", "trailing characters at line 1 column 4"},
        {R"({"instance":"a","instance":"b"})", "duplicate field `instance`"},
        {R"({"resume":{"boot_id":"a","boot_id":"b"}})", "duplicate field `boot_id`"},
        {R"({"proto":[1]})", "invalid length 1, expected tuple struct Proto with 2 elements"},
        {R"({"proto":"1.0"})",
         "invalid type: string \"1.0\", expected tuple struct Proto with 2 elements"},
        {R"({"proto":[1,70000]})", "invalid value: integer `70000`, expected u16"},
        {R"({"features":[1]})", "invalid type: integer `1`, expected a string"},
        {R"({"client_id":5})", "invalid type: integer `5`, expected a string"},
        {R"({"resume":[]})", "invalid type: sequence, expected struct Resume"},
        {R"({"resume":{"event_seq":-1}})", "invalid value: integer `-1`, expected u64"},
        {R"({"resume":{"pane_offsets":{"p":1.5}}})",
         "invalid type: floating point `1.5`, expected u64"},
    };
    for (const auto& [json, message] : cases) {
        auto r = ClientHello::from_json(bytes_of(json));
        ASSERT_FALSE(r) << json;
        EXPECT_EQ(r.error(), DecodeError::bad_json(0x01, message)) << json;
    }

    auto s = ServerHello::from_json(bytes_of(R"({"keeper":{"kp":65536}})"));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().message(),
              "the JSON of a record of kind 0x01: invalid value: integer `65536`, expected u16");
    EXPECT_EQ(ServerHello::from_json(bytes_of(R"({"machine":7})")).error().detail(),
              "invalid type: integer `7`, expected struct MachineInfo");
    EXPECT_EQ(ServerHello::from_json(bytes_of(R"({"keeper":{"sha":null}})")).error().detail(),
              "invalid type: null, expected a string");
}

TEST(HelloAgree, VersionPairs) {
    struct Case {
        Proto ours;
        std::optional<Proto> theirs;
        std::optional<Proto> agreed;
        const char* refusal;
    };
    const Case cases[] = {
        {{1, 0}, std::nullopt, std::nullopt, "the other side's hello says no protocol version"},
        {{1, 0}, Proto{0, 7}, std::nullopt, "the other side's hello claims version 0.7"},
        {{1, 0},
         Proto{3, 2},
         std::nullopt,
         "this side speaks 1.0 and the one before it, the other side speaks 3.2; the older of "
         "the two has to be updated"},
        {{3, 0},
         Proto{1, 4},
         std::nullopt,
         "this side speaks 3.0 and the one before it, the other side speaks 1.4; the older of "
         "the two has to be updated"},
        {{1, 0}, Proto{1, 5}, Proto{1, 0}, nullptr},
        {{1, 5}, Proto{1, 0}, Proto{1, 0}, nullptr},
        {{2, 3}, Proto{1, 9}, Proto{1, 9}, nullptr},
        {{2, 3}, Proto{3, 0}, Proto{2, 3}, nullptr},
        {{1, 0}, Proto{1, 0}, Proto{1, 0}, nullptr},
        {{65535, 1}, Proto{65534, 65535}, Proto{65534, 65535}, nullptr},
    };
    for (const auto& c : cases) {
        auto r = agree(c.ours, {}, c.theirs, {});
        const std::string label = c.ours.text() + " vs " + (c.theirs ? c.theirs->text() : "none");
        if (c.agreed) {
            ASSERT_TRUE(r) << label << ": " << r.error();
            EXPECT_EQ(r->proto, *c.agreed) << label;
            EXPECT_EQ(*negotiate(c.ours, c.theirs), *c.agreed) << label;
        } else {
            ASSERT_FALSE(r) << label;
            EXPECT_EQ(r.error().text(), c.refusal) << label;
            EXPECT_EQ(negotiate(c.ours, c.theirs).error(), r.error()) << label;
        }
    }
}

TEST(HelloAgree, FeaturesFollowOurOrderAndKeepRepeats) {
    using V = std::vector<std::string>;
    const std::tuple<V, V, V> cases[] = {
        {{"a", "b", "a"}, {"a"}, {"a", "a"}},
        {{"b", "a"}, {"a", "b"}, {"b", "a"}},
        {{"a"}, {}, {}},
        {{}, {"a"}, {}},
        {{"A"}, {"a"}, {}},
    };
    for (const auto& [ours, theirs, want] : cases) {
        auto r = agree(PROTO, ours, PROTO, theirs);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->features, want);
    }
    // A refused version looks at no features.
    EXPECT_FALSE(agree(PROTO, V{"a"}, std::nullopt, V{"a"}));
}

TEST(HelloAgree, AnEmptyHelloIsRefusedForItsMissingVersion) {
    auto h = ClientHello::from_json(bytes_of("{}"));
    ASSERT_TRUE(h);
    auto r = agree(PROTO, {}, h->proto, h->features);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), Refusal::Kind::NoProto);
}

}  // namespace

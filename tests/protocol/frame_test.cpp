#include "protocol/frame.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "util/json_reader.hpp"

using namespace sorvendale;

namespace sorvendale {
// Frames show as their JSON in failure messages.
void PrintTo(const Frame &f, std::ostream *os) { *os << frame_to_json(f); }
}  // namespace sorvendale

namespace {

Frame frame(const std::function<void(Frame &)> &set) {
    Frame f = default_frame();
    set(f);
    return f;
}

struct WriteCase {
    Frame frame;
    std::string bytes;
};

TEST(FrameToJson, ExactBytes) {
    const WriteCase cases[] = {
        {new_frame("ping"), R"({"type":"ping"})"},
        {default_frame(), R"({"type":""})"},
        {frame([](Frame &f) { f.type = "ack", f.id = "c7"; }), R"({"type":"ack","id":"c7"})"},
        {frame([](Frame &f) { f.type = "status", f.id = "c7", f.status = "sent"; }),
         R"({"type":"status","id":"c7","status":"sent"})"},
        {frame([](Frame &f) { f.type = "x", f.expires_at = -5; }), R"({"type":"x","expires_at":-5})"},
        {frame([](Frame &f) { f.type = "x", f.expires_at = INT64_MIN; }),
         R"({"type":"x","expires_at":-9223372036854775808})"},
        {frame([](Frame &f) { f.type = "x", f.params = CommandParams{}; }),
         R"({"type":"x","params":{"to":"","body":""}})"},
        {frame([](Frame &f) {
             f.type = "hello", f.device_id = "d", f.signature = "c2ln", f.app_version = "0.4.2";
             f.capabilities = {"sms.send"};
         }),
         R"({"type":"hello","device_id":"d","signature":"c2ln","app_version":"0.4.2","capabilities":["sms.send"]})"},
        {frame([](Frame &f) {
             f.type = "t", f.id = "i", f.nonce = "n", f.device_id = "d", f.signature = "s",
             f.app_version = "v";
             f.capabilities = {"a", "b"}, f.command = "c", f.params = CommandParams{"+1", "b"};
             f.approval = "p", f.expires_at = 7, f.status = "st", f.error = "e", f.code = "co",
             f.message = "m";
         }),
         R"({"type":"t","id":"i","nonce":"n","device_id":"d","signature":"s","app_version":"v",)"
         R"("capabilities":["a","b"],"command":"c","params":{"to":"+1","body":"b"},"approval":"p",)"
         R"("expires_at":7,"status":"st","error":"e","code":"co","message":"m"})"},
        {frame([](Frame &f) {
             f.type = "status", f.error = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\0", 15);
         }),
         std::string(R"({"type":"status","error":"q\"b\\s/\b\f\n\r\t\u0001\u001f)") + "\x7f" + R"(\u0000"})"},
        {frame([](Frame &f) { f.type = "status", f.error = "\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80"; }),
         "{\"type\":\"status\",\"error\":\"\xC3\xA9\xE2\x80\xA8\xF0\x9F\x98\x80\"}"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(frame_to_json(c.frame), c.bytes);
        const auto back = frame_from_json(c.bytes);
        ASSERT_TRUE(back.ok()) << c.bytes << ": " << back.error();
        EXPECT_EQ(*back, c.frame) << c.bytes;
    }
    EXPECT_EQ(frame_to_json(new_frame("ping")).size(), 15u);
}

struct ReadCase {
    std::string input;
    std::optional<Frame> frame;  // nullopt: unreadable
};

TEST(FrameFromJson, Table) {
    const auto command = frame([](Frame &f) {
        f.type = "command", f.id = "c1", f.command = "sms.send",
        f.params = CommandParams{"+15551234567", "hi"};
        f.approval = "auto", f.expires_at = 1700000000;
    });
    const ReadCase cases[] = {
        {R"({"type":"ready"})", new_frame("ready")},
        {R"({"type":"ready","extra":[{"a":[1,2,{"b":null}]},"x"]})", new_frame("ready")},
        {R"({"unknown":{"type":5},"type":"ready"})", new_frame("ready")},
        {R"({"type":"ready","deep":)" + std::string(300, '[') + std::string(300, ']') + "}",
         new_frame("ready")},
        {R"({"type":"challenge","nonce":"abc"})",
         frame([](Frame &f) { f.type = "challenge", f.nonce = "abc"; })},
        {R"({"type":"error","code":"device_revoked","message":"gone"})",
         frame([](Frame &f) { f.type = "error", f.code = "device_revoked", f.message = "gone"; })},
        {R"({"type":"command","id":"c1","command":"sms.send","params":{"to":"+15551234567","body":"hi"},)"
         R"("approval":"auto","expires_at":1700000000})",
         command},
        {R"(["command","c1"])", frame([](Frame &f) { f.type = "command", f.id = "c1"; })},
        {R"(["command","c1","","","","",[],"sms.send",["+15551234567","hi"],"auto",1700000000,"","","",""])",
         command},
        {R"(["a","","","","","",[],"",null,"",0,"","","","",""])", std::nullopt},  // 16 elements
        {"{}", default_frame()},
        {"[]", default_frame()},
        {"{\"type\":\"ready\"} \r\n\t", new_frame("ready")},
        {R"({"type":"ready"}{"type":"ready"})", std::nullopt},
        {R"({"type":"ready","type":"ready"})", std::nullopt},
        {R"({"\u0074ype":"ready"})", new_frame("ready")},
        {R"({"type":"ready","\u0074ype":"ready"})", std::nullopt},
        {R"({"Type":"x","type ":"y"})", default_frame()},
        {R"({"id":"a","id":"b"})", std::nullopt},
        {R"({"type":"command","expires_at":1.5})", std::nullopt},
        {R"({"type":"command","expires_at":1e3})", std::nullopt},
        {R"({"type":"command","expires_at":"5"})", std::nullopt},
        {R"({"type":"command","expires_at":null})", std::nullopt},
        {R"({"type":"command","expires_at":9223372036854775808})", std::nullopt},
        {R"({"expires_at":-9223372036854775808})", frame([](Frame &f) { f.expires_at = INT64_MIN; })},
        {R"({"expires_at":9223372036854775807})", frame([](Frame &f) { f.expires_at = INT64_MAX; })},
        {R"({"expires_at":-0})", default_frame()},
        {R"({"type":"command","id":null})", std::nullopt},
        {R"({"type":null})", std::nullopt},
        {R"({"type":1})", std::nullopt},
        {R"({"capabilities":["sms.send",1]})", std::nullopt},
        {R"({"capabilities":"sms.send"})", std::nullopt},
        {R"({"capabilities":["a","b"]})", frame([](Frame &f) {
             f.capabilities = {"a", "b"};
         })},
        {R"({"params":null})", default_frame()},
        {R"({"params":{}})", frame([](Frame &f) { f.params = CommandParams{}; })},
        {R"({"params":[]})", frame([](Frame &f) { f.params = CommandParams{}; })},
        {R"({"params":["+1"]})", frame([](Frame &f) {
             f.params = CommandParams{"+1", ""};
         })},
        {R"({"params":["+1","b","c"]})", std::nullopt},
        {R"({"params":{"body":"b","x":[{}],"to":"+1"}})", frame([](Frame &f) {
             f.params = CommandParams{"+1", "b"};
         })},
        {R"({"params":{"to":"+1","to":"+1"}})", std::nullopt},
        {R"({"params":{"body":null}})", std::nullopt},
        {R"({"params":"x"})", std::nullopt},
        {R"({"params":5})", std::nullopt},
        {R"({"params":nul})", std::nullopt},
        {R"({"params":null,"params":null})", std::nullopt},
        {R"({"type":"a\u0000\n\ud83d\ude00"})",
         frame([](Frame &f) { f.type = std::string("a\0\n\xF0\x9F\x98\x80", 7); })},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"\"ready\"", std::nullopt},
        {"null", std::nullopt},
        {"true", std::nullopt},
        {"12", std::nullopt},
        {R"({"type":"ready")", std::nullopt},
        {R"({"type":"re)"
         "\xFF"
         R"(ady"})",
         std::nullopt},
    };
    for (const auto &c : cases) {
        const auto r = frame_from_json(c.input);
        if (c.frame) {
            ASSERT_TRUE(r.ok()) << c.input << ": " << r.error();
            EXPECT_EQ(*r, *c.frame) << c.input;
        } else {
            EXPECT_FALSE(r.ok()) << c.input;
        }
    }
}

TEST(FrameFromJson, ErrorsNameTheFrame) {
    EXPECT_EQ(frame_from_json("\"x\"").error(),
              "invalid type: string, expected struct Frame at line 1 column 3");
    EXPECT_EQ(frame_from_json(R"({"params":5})").error(),
              "invalid type: integer `5`, expected struct CommandParams at line 1 column 11");
    EXPECT_EQ(frame_from_json(R"({"params":["a","b","c"]})").error(),
              "invalid length 3, expected struct CommandParams with 2 elements at line 1 column 23");
}

TEST(ReadCommandParams, NullLeavesThemAbsent) {
    std::optional<CommandParams> params = CommandParams{"+1", "b"};
    const Status st =
        json::read_whole(" null ", [&](json::Reader &r) { return read_command_params(r, params); });
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_FALSE(params.has_value());
}

}  // namespace

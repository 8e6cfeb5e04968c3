#include "client/pairing.hpp"

#include <gtest/gtest.h>

namespace sorvendale {
namespace {

TEST(PairingCode, NormalisesCaseSeparatorsAndLookAlikes) {
    const struct {
        std::string typed;
        std::string sent;
    } cases[] = {
        {"k7q2-m9xd", "K7Q2M9XD"},
        {"K7Q2-M9XD", "K7Q2M9XD"},
        {"K7Q2 M9XD", "K7Q2M9XD"},
        {"lo i", "101"},
        {"  -ab-  cd-", "ABCD"},
        {"stra\xc3\x9f"
         "e",
         "STRASSE"},                // sharp s becomes two letters
        {"\xef\xac\x81", "F1"},     // the fi ligature upper-cases to F, I
        {"\xc5\x89", "\xca\xbcN"},  // n preceded by apostrophe becomes two characters
        {"\xc7\xb0", "J\xcc\x8c"},  // j with caron becomes J and a combining caron
        {"\xc4\xb1", "1"},          // dotless i upper-cases to I
        {"\xc4\xb0", "\xc4\xb0"},   // capital I with dot stays
        {"\xc3\xa9t\xc3\xa9", "\xc3\x89T\xc3\x89"},
        {"a\tb", "A\tB"},  // only U+0020 counts as a space
        {"a\xc2\xa0"
         "b",
         "A\xc2\xa0"
         "B"},  // no-break space stays
        {"a\xe2\x80\x93"
         "b",
         "A\xe2\x80\x93"
         "B"},  // en dash stays
        {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(normalize_pairing_code(c.typed), c.sent) << c.typed;
}

TEST(PairingUrl, HasExactlyOneSlashBeforeTheRoute) {
    const struct {
        std::string server;
        std::string url;
    } cases[] = {
        {"https://sorvendale.com", "https://sorvendale.com/v1/device/pair"},
        {"https://sorvendale.com/", "https://sorvendale.com/v1/device/pair"},
        {"https://sorvendale.com///", "https://sorvendale.com/v1/device/pair"},
        {"http://127.0.0.1:8080/base/", "http://127.0.0.1:8080/base/v1/device/pair"},
    };
    for (const auto &c : cases) EXPECT_EQ(pairing_url(c.server), c.url) << c.server;
    EXPECT_EQ(trim_trailing_slashes("https://h//"), "https://h");
    EXPECT_EQ(trim_trailing_slashes("///"), "");
}

TEST(PairingBody, IsCompactWithMembersInAscendingOrder) {
    EXPECT_EQ(pairing_request_body("K7Q2M9XD", "Kim's \"PC\" \xc3\xa9/\n", "linux", "AAAA=="),
              "{\"capabilities\":[\"sms.send\"],\"code\":\"K7Q2M9XD\",\"kind\":\"bridge\","
              "\"name\":\"Kim's \\\"PC\\\" \xc3\xa9/\\n\",\"platform\":\"linux\",\"public_key\":\"AAAA==\"}");
}

TEST(PairingDriverOptions, FollowTheDriverAndTheGivenTexts) {
    using Options = std::map<std::string, std::string>;
    const struct {
        std::string driver, device, service;
        Options options;
    } cases[] = {
        {"dry-run", "phone1", "", {{"device", "phone1"}}},
        {"macos-messages", "", "", {{"service", ""}}},
        {"macos-messages", "", "imessage", {{"service", "imessage"}}},
        {"kdeconnect", "", "sms", {}},
        {"kdeconnect", "abc", "sms", {{"device", "abc"}}},
        {"Macos-Messages", "", "sms", {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(pairing_driver_options(c.driver, c.device, c.service), c.options)
            << c.driver << " " << c.device;
}

struct AnswerCase {
    int status;
    std::string body;
    std::string device_id;  // expected on success
    std::string account_id;
    std::string error;  // expected failure (exact), or empty for success
};

const AnswerCase k_answers[] = {
    {201, R"({"device_id":"d1","account_id":"a1"})", "d1", "a1", ""},
    {201, R"({"device_id":"d1"})", "d1", "", ""},
    {201, R"({"account_id":"a1","extra":{"x":[1,{"y":null}]},"device_id":"d1","n":1.5})", "d1", "a1", ""},
    {201, " \t\r\n{\"device_id\":\"d1\"} \n", "d1", "", ""},
    {201, R"(["d1","a1"])", "d1", "a1", ""},
    {201, R"(["d1"])", "d1", "", ""},
    {201, "{}", "", "", "pairing failed: missing field `device_id` at line 1 column 2"},
    {201, "[]", "", "",
     "pairing failed: invalid length 0, expected struct PairResult with 2 elements at line 1 column 2"},
    {201, R"({"device_id":"d","device_id":"d"})", "", "",
     "pairing failed: duplicate field `device_id` at line 1 column 28"},
    {201, R"({"device_id":"d","account_id":null})", "", "",
     "pairing failed: invalid type: null, expected a string at line 1 column 34"},
};

TEST(PairAnswer, Reads201StrictlyAsPairResult) {
    for (const auto &c : k_answers) {
        auto r = read_pair_answer(c.status, c.body);
        if (c.error.empty()) {
            ASSERT_TRUE(r.ok()) << c.body << ": " << r.error();
            EXPECT_EQ(r->device_id, c.device_id) << c.body;
            EXPECT_EQ(r->account_id, c.account_id) << c.body;
        } else {
            ASSERT_FALSE(r.ok()) << c.body;
            EXPECT_EQ(r.error(), c.error) << c.body;
        }
    }
}

TEST(PairAnswer, RefusesMalformedOrTrailingText) {
    const char *bodies[] = {"",
                            "{\"device_id\":\"d\"",
                            "{\"device_id\":\"d\"} {}",
                            "{\"device_id\":\"d\"}x",
                            "\xEF\xBB\xBF{\"device_id\":\"d\"}",
                            "{\"device_id\":\"\xff\"}",
                            "null"};
    for (const char *body : bodies) {
        auto r = read_pair_answer(201, body);
        ASSERT_FALSE(r.ok()) << body;
        EXPECT_EQ(r.error().rfind("pairing failed: ", 0), 0u) << r.error();
        EXPECT_NE(r.error().find("line"), std::string::npos) << r.error();
    }
}

TEST(PairAnswer, OtherStatusesGiveTheServersMessageOrTheStatusLine) {
    const struct {
        int status;
        std::string body;
        std::string error;
    } cases[] = {
        {400, R"({"message":"invalid pairing code"})", "pairing failed: invalid pairing code"},
        {400, " {\"message\":\"  spaced  \"} ", "pairing failed:   spaced  "},
        {404, "<html><body>Not here</body></html>", "pairing failed: 404 Not Found"},
        {500, R"({"message":""})", "pairing failed: 500 Internal Server Error"},
        {409, R"({"message":5})", "pairing failed: 409 Conflict"},
        {400, R"({"message":"m"} trailing)", "pairing failed: 400 Bad Request"},
        {400, R"([{"message":"m"}])", "pairing failed: 400 Bad Request"},
        {200, "{}", "pairing failed: 200 OK"},
        {200, R"({"device_id":"d1"})", "pairing failed: 200 OK"},
        {200, R"({"message":"use 201"})", "pairing failed: use 201"},
        {299, "", "pairing failed: 299"},
        {418, "", "pairing failed: 418 I'm a teapot"},
    };
    for (const auto &c : cases) {
        auto r = read_pair_answer(c.status, c.body);
        ASSERT_FALSE(r.ok()) << c.status;
        EXPECT_EQ(r.error(), c.error) << c.status << " " << c.body;
    }
}

}  // namespace
}  // namespace sorvendale

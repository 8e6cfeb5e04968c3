/*
 * Checks how the server's pairing answer is parsed and how errors are worded. An object may list
 * its fields in any order and hold unknown ones, an array goes by position, and in both only the
 * device id is required.
 */
#include "client/pair_result.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

// An empty result means that parsing must fail with exactly the text in error.
struct PairCase {
    std::string body;
    std::optional<PairResult> result;
    std::string error;
};

TEST(PairResultFromJson, Forms) {
    // Columns count from 1 and point at the byte where parsing gave up. A repeated `device_id` is
    // reported at column 29, the closing quote of the second key, before its value is read.
    const PairCase cases[] = {
        {R"({"device_id":"d1","account_id":"a1"})", PairResult{"d1", "a1"}, ""},
        {R"({"account_id":"a1","extra":{"x":[1]},"device_id":"d1"} )", PairResult{"d1", "a1"}, ""},
        {R"({"device_id":"d1"})", PairResult{"d1", ""}, ""},
        {R"(["d1","a1"])", PairResult{"d1", "a1"}, ""},
        {R"(["d1"])", PairResult{"d1", ""}, ""},
        {"{}", std::nullopt, "missing field `device_id` at line 1 column 2"},
        {"[]", std::nullopt,
         "invalid length 0, expected struct PairResult with 2 elements at line 1 column 2"},
        {R"(["d1","a1","x"])", std::nullopt,
         "invalid length 3, expected struct PairResult with 2 elements at line 1 column 15"},
        {R"({"device_id":"d1","device_id":"d1"})", std::nullopt,
         "duplicate field `device_id` at line 1 column 29"},
        {R"({"device_id":null})", std::nullopt, "invalid type: null, expected a string at line 1 column 17"},
        {R"({"device_id":"d1"} x)", std::nullopt, "trailing characters at line 1 column 20"},
        {"<html></html>", std::nullopt, "expected value at line 1 column 1"},
        {"42", std::nullopt, "invalid type: integer `42`, expected struct PairResult at line 1 column 2"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.body);
        const auto r = pair_result_from_json(c.body);
        if (c.result) {
            ASSERT_TRUE(r.ok()) << r.error();
            EXPECT_EQ(*r, *c.result);
        } else {
            ASSERT_FALSE(r.ok());
            EXPECT_EQ(r.error(), c.error);
        }
    }
}

}  // namespace

#include <gtest/gtest.h>

#include "protocol/frame.hpp"

using namespace sorvendale;

namespace {

const std::string k_body_error = "body must be 1-1600 characters";

std::string repeat(const std::string &unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
}

struct ValidateCase {
    const char *label;
    CommandParams params;
    std::string error;  // empty: valid
};

TEST(ValidateSendParams, Boundaries) {
    const std::string recipient_bad = "recipient \"+0234567\" is not E.164";
    const ValidateCase cases[] = {
        {"8 bytes", {"+1234567", "hi"}, ""},
        {"16 bytes", {"+123456789012345", "hi"}, ""},
        {"7 bytes", {"+123456", "hi"}, "recipient \"+123456\" is not E.164"},
        {"17 bytes", {"+1234567890123456", "hi"}, "recipient \"+1234567890123456\" is not E.164"},
        {"first digit 0", {"+0234567", "hi"}, recipient_bad},
        {"no plus", {"12345678", "hi"}, "recipient \"12345678\" is not E.164"},
        {"space among digits", {"+1234 5678", "hi"}, "recipient \"+1234 5678\" is not E.164"},
        {"quotation mark", {"+1\"234567", "hi"}, "recipient \"+1\\\"234567\" is not E.164"},
        {"control and format characters",
         {"+1\t\n\xE2\x80\x8B", "hi"},
         "recipient \"+1\\t\\n\\u{200b}\" is not E.164"},
        {"non-ASCII digits",
         {"+1\xD9\xA3\xD9\xA3\xD9\xA3\xD9\xA3", "hi"},
         "recipient \"+1\xD9\xA3\xD9\xA3\xD9\xA3\xD9\xA3\" is not E.164"},
        {"empty recipient", {"", "hi"}, "recipient \"\" is not E.164"},
        {"both bad", {"+0", ""}, "recipient \"+0\" is not E.164"},
        {"1600 four-byte characters", {"+1234567", repeat("\xF0\x9F\x98\x80", 1600)}, ""},
        {"1600 ASCII characters", {"+1234567", repeat("a", 1600)}, ""},
        {"1601 characters", {"+1234567", repeat("a", 1601)}, k_body_error},
        {"1601 four-byte characters", {"+1234567", repeat("\xF0\x9F\x98\x80", 1601)}, k_body_error},
        {"one character", {"+1234567", "x"}, ""},
        {"empty body", {"+1234567", ""}, k_body_error},
        {"spaces and line breaks", {"+1234567", " \n\r\n\t "}, k_body_error},
        {"Unicode white space only",
         {"+1234567", "\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xC2\x85\xE2\x80\xA8"},
         k_body_error},
        {"zero width space is not white space", {"+1234567", "\xE2\x80\x8B"}, ""},
        {"text inside white space", {"+1234567", "  hi\n"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const Status st = validate_send_params(c.params);
        if (c.error.empty()) {
            EXPECT_TRUE(st.ok()) << st.error();
        } else {
            ASSERT_FALSE(st.ok());
            EXPECT_EQ(st.error(), c.error);
        }
    }
}

}  // namespace

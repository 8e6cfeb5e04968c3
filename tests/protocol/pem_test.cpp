#include "protocol/pem.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

namespace sorvendale {
namespace {

std::vector<std::string> split_lines(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(PemEncode, CutsA138ByteDocumentIntoThreeLinesOf241CharactersInAll) {
    std::string doc;
    for (int i = 0; i < 138; ++i) doc += static_cast<char>(i * 7);
    const std::string pem = pem_encode("PRIVATE KEY", doc);
    EXPECT_EQ(pem.size(), 241u);
    EXPECT_EQ(pem.find('\r'), std::string::npos);
    ASSERT_EQ(pem.back(), '\n');
    const auto lines = split_lines(pem);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "-----BEGIN PRIVATE KEY-----");
    EXPECT_EQ(lines[1].size(), 64u);
    EXPECT_EQ(lines[2].size(), 64u);
    EXPECT_EQ(lines[3].size(), 56u);
    EXPECT_EQ(lines[4], "-----END PRIVATE KEY-----");
    auto back = pem_decode(pem, "PRIVATE KEY");
    ASSERT_TRUE(back.ok()) << back.error();
    EXPECT_EQ(*back, doc);
}

TEST(PemEncode, WritesNoBodyLineForNoBytesAndNoShortLineForAFullOne) {
    EXPECT_EQ(pem_encode("X", ""), "-----BEGIN X-----\n-----END X-----\n");
    EXPECT_EQ(pem_encode("X", std::string(48, '\0')),
              "-----BEGIN X-----\n" + std::string(64, 'A') + "\n-----END X-----\n");
}

struct DecodeCase {
    const char *name;
    std::string text;
    bool ok;
};

// "aGVsbG8gd29ybGQh" is the Base64 of "hello world!".
const DecodeCase k_decode_cases[] = {
    {"canonical", "-----BEGIN X-----\naGVsbG8gd29ybGQh\n-----END X-----\n", true},
    {"crlf", "-----BEGIN X-----\r\naGVsbG8g\r\nd29ybGQh\r\n-----END X-----\r\n", true},
    {"short lines", "-----BEGIN X-----\naGVs\nbG8g\nd29y\nbGQh\n-----END X-----", true},
    {"one line", "-----BEGIN X-----aGVsbG8gd29ybGQh-----END X-----", true},
    {"text around", "key follows\n-----BEGIN X-----\naGVsbG8gd29ybGQh\n-----END X-----\nand more", true},
    {"unicode white space",
     "-----BEGIN X-----\xc2\xa0 aGVs\tbG8g\xe2\x80\xa8 d29y\xe3\x80\x80 bGQh\x0b\x0c-----END X-----", true},
    {"first block",
     "-----BEGIN X-----\naGVsbG8gd29ybGQh\n-----END X-----\n-----BEGIN X-----\nAAAA\n-----END X-----\n",
     true},
    {"other end line inside", "-----BEGIN X-----\naGVsbG8gd29ybGQh-----END Y-----\n-----END X-----", false},
    {"no begin line", "aGVsbG8gd29ybGQh\n-----END X-----\n", false},
    {"no end line", "-----BEGIN X-----\naGVsbG8gd29ybGQh\n", false},
    {"end only before begin", "-----END X-----\n-----BEGIN X-----\naGVsbG8gd29ybGQh\n", false},
    {"other label", "-----BEGIN RSA X-----\naGVsbG8gd29ybGQh\n-----END RSA X-----\n", false},
    {"lower-case boundary", "-----begin X-----\naGVsbG8gd29ybGQh\n-----end X-----\n", false},
    {"character outside the alphabet", "-----BEGIN X-----\naGVsbG8gd29ybGQ*\n-----END X-----\n", false},
    {"non-zero unused bits", "-----BEGIN X-----\nZh==\n-----END X-----\n", false},
    {"missing padding", "-----BEGIN X-----\nZg\n-----END X-----\n", false},
    {"invalid UTF-8 byte",
     "-----BEGIN X-----\naGVsbG8g\xff"
     "d29ybGQh\n-----END X-----\n",
     false},
};

TEST(PemDecode, FollowsTheBoundaryAndBase64Rules) {
    for (const auto &c : k_decode_cases) {
        auto bytes = pem_decode(c.text, "X");
        EXPECT_EQ(bytes.ok(), c.ok) << c.name << (bytes.ok() ? "" : ": " + bytes.error());
        if (bytes.ok() && c.ok) {
            EXPECT_EQ(*bytes, "hello world!") << c.name;
        }
    }
}

}  // namespace
}  // namespace sorvendale

#include "protocol/base64.hpp"

#include <gtest/gtest.h>

namespace sorvendale {
namespace {

struct Vector {
    std::string bytes;
    std::string text;
};

const Vector k_vectors[] = {
    {"", ""},
    {"f", "Zg=="},
    {"fo", "Zm8="},
    {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="},
    {"fooba", "Zm9vYmE="},
    {"foobar", "Zm9vYmFy"},
    {"\xfb\xff", "+/8="},
    {std::string("\x00\x00\x00", 3), "AAAA"},
    {"\xff\xff\xff", "////"},
};

TEST(Base64, EncodesAndDecodesTheStandardVectors) {
    for (const auto &v : k_vectors) {
        EXPECT_EQ(base64_encode(v.bytes), v.text);
        auto back = base64_decode(v.text);
        ASSERT_TRUE(back.ok()) << v.text << ": " << back.error();
        EXPECT_EQ(*back, v.bytes) << v.text;
    }
}

TEST(Base64, DecodeRefusesEveryNonCanonicalText) {
    const char *bad[] = {
        "Zg",        // length not a multiple of 4
        "Zg=",       // same, padded short
        "Zm9vY",     // five characters
        "Zh==",      // unused bits of "h" are not zero
        "Zm9=",      // unused bits of "9" are not zero
        "Z===",      // three "=" never occur
        "====",      // padding only
        "Zg==Zg==",  // "=" in the middle
        "Zg=a",      // "=" before a data character
        "=Zg=",      // "=" first
        "Zm 9",      // white space inside
        "Zm9v\n",    // line break
        "Zm9-",      // URL-safe alphabet
        "Zm9_",      // URL-safe alphabet
        "Zm9\xc3",   // non-ASCII byte
    };
    for (const char *text : bad) EXPECT_FALSE(base64_decode(text).ok()) << text;
}

}  // namespace
}  // namespace sorvendale

/*
 * Checks the JSON reader from two sides: skipping a value, which tests syntax alone, and reading
 * into a typed record, which also tests types, ranges and required members. Both go through
 * json::read_whole, which takes a callback for the value and refuses anything but whitespace after
 * it. Tables pin down the exact message with its line and column. A final randomized test compares
 * the skipping path with nlohmann::json on mutated texts.
 */
#include "util/json_reader.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>

using namespace sorvendale;

namespace {

// A small record with one member of each kind, to exercise the typed reads.
struct Sample {
    std::string text;
    std::int64_t number = 0;
    std::vector<std::string> list;
    std::map<std::string, std::string> map;
};

// The order of the entries matters: a JSON array fills the members by position, so ["t", 7] sets
// text and number. Each json::into refers to a member of the local s, which outlives the read.
// After a failure the partly filled s is discarded and only the failure is returned.
Result<Sample> read_sample(std::string_view text) {
    Sample s;
    const Status st = json::read_whole(text, [&](json::Reader &r) {
        return r.record("struct Sample", {{"text", json::into(s.text)},
                                          {"number", json::into(s.number)},
                                          {"list", json::into(s.list)},
                                          {"map", json::into(s.map)}});
    });
    if (!st) return st.failure();
    return s;
}

// Keeps nothing of the value, so the faults it reports are purely syntactic.
Status skip_whole(std::string_view text) {
    return json::read_whole(text, [](json::Reader &r) { return r.skip(); });
}

// The input is a std::string so that a row can build its text, such as the one with 100000 opening
// brackets.
struct FaultCase {
    std::string input;
    std::string message;
};

TEST(JsonReader, SyntaxFaultsNameTheFaultAndPosition) {
    const FaultCase cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {" \n ", "EOF while parsing a value at line 2 column 1"},
        {"{}\nx", "trailing characters at line 2 column 1"},
        {"{} {}", "trailing characters at line 1 column 4"},
        {"\xEF\xBB\xBF{}", "expected value at line 1 column 1"},
        {"nul", "EOF while parsing a value at line 1 column 3"},
        {"nulx", "expected ident at line 1 column 4"},
        {"tru", "EOF while parsing a value at line 1 column 3"},
        {"[1,]", "trailing comma at line 1 column 4"},
        {"{\"a\":1,}", "trailing comma at line 1 column 8"},
        {"[1 2]", "expected `,` or `]` at line 1 column 4"},
        {"{\"a\" 1}", "expected `:` at line 1 column 6"},
        {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
        {"{1:2}", "key must be a string at line 1 column 2"},
        {"{\"a\":1", "EOF while parsing an object at line 1 column 6"},
        {"[1", "EOF while parsing a list at line 1 column 2"},
        {"[1,", "EOF while parsing a value at line 1 column 3"},
        {"\"abc", "EOF while parsing a string at line 1 column 4"},
        {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
        {"\"\\x\"", "invalid escape at line 1 column 3"},
        {"\"\\u12g4\"", "invalid escape at line 1 column 6"},
        {"\"\\ud800\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"\\ud800\\u0041\"", "lone surrogate in hex escape at line 1 column 13"},
        {"\"\\udc00\"", "lone surrogate in hex escape at line 1 column 7"},
        {"\"\xC3(\"", "invalid unicode code point at line 1 column 2"},
        {"\"\xED\xA0\x80\"", "invalid unicode code point at line 1 column 2"},
        {"01", "invalid number at line 1 column 2"},
        {"-", "EOF while parsing a value at line 1 column 1"},
        {"-a", "invalid number at line 1 column 2"},
        {"1.", "EOF while parsing a value at line 1 column 2"},
        {"1.e5", "invalid number at line 1 column 3"},
        {"1e+", "EOF while parsing a value at line 1 column 3"},
        {"+1", "expected value at line 1 column 1"},
        {"[\n  x]", "expected value at line 2 column 3"},
        {std::string(100000, '['), "EOF while parsing a value at line 1 column 100000"},
        {"[{\"a\":[{}]", "EOF while parsing an object at line 1 column 10"},
        {"[{\"a\":[{}]]", "expected `,` or `}` at line 1 column 11"},
    };
    for (const auto &c : cases) {
        const Status st = skip_whole(c.input);
        ASSERT_FALSE(st.ok()) << c.input;
        EXPECT_EQ(st.error(), c.message) << c.input;
    }
    // A skipped value may nest to any depth.
    std::string deep;
    // Even levels open a list and odd levels an object with one key. The last level, 99999, is
    // odd, so the 0 appended next becomes the value of a "k".
    for (int i = 0; i < 100000; ++i) deep += i % 2 ? "{\"k\":" : "[";
    deep += "0";
    // The condition compares before it decrements, so the body sees 99999 down to 0 and closes the
    // levels in reverse order of opening.
    for (int i = 100000; i-- > 0;) deep += i % 2 ? "}" : "]";
    EXPECT_TRUE(skip_whole(deep).ok()) << skip_whole(deep).error();
}

// A scalar of the wrong type is reported at its last character and a list or object at its opening
// bracket: in {"text":null} the null ends at column 12, while in {"text":["x"]} the bracket is at
// column 9. An integer one past the i64 range is an invalid value, not an invalid type. A repeated
// field is refused at the end of its second key, and an overlong array at its closing bracket,
// after its elements have been counted.
TEST(JsonReader, TypedFaults) {
    const FaultCase cases[] = {
        {"{\"text\":null}", "invalid type: null, expected a string at line 1 column 12"},
        {"{\"text\":5}", "invalid type: integer `5`, expected a string at line 1 column 9"},
        {"{\"text\":true}", "invalid type: boolean `true`, expected a string at line 1 column 12"},
        {"{\"text\":[\"x\"]}", "invalid type: sequence, expected a string at line 1 column 9"},
        {"{\"number\":1.5}", "invalid type: floating point `1.5`, expected i64 at line 1 column 13"},
        {"{\"number\":1e3}", "invalid type: floating point `1e3`, expected i64 at line 1 column 13"},
        {"{\"number\":\"1\"}", "invalid type: string, expected i64 at line 1 column 13"},
        {"{\"number\":9223372036854775808}",
         "invalid value: integer `9223372036854775808`, expected i64 at line 1 column 29"},
        {"{\"number\":-9223372036854775809}",
         "invalid value: integer `-9223372036854775809`, expected i64 at line 1 column 30"},
        {"{\"list\":{}}", "invalid type: map, expected a sequence at line 1 column 9"},
        {"{\"list\":[\"a\",1]}", "invalid type: integer `1`, expected a string at line 1 column 14"},
        {"{\"map\":[]}", "invalid type: sequence, expected a map at line 1 column 8"},
        {"{\"map\":{\"a\":null}}", "invalid type: null, expected a string at line 1 column 16"},
        {"\"x\"", "invalid type: string, expected struct Sample at line 1 column 3"},
        {"null", "invalid type: null, expected struct Sample at line 1 column 4"},
        {"{\"text\":\"a\",\n \"text\":\"a\"}", "duplicate field `text` at line 2 column 7"},
        {"[\"a\",1,[],{},5]", "invalid length 5, expected struct Sample with 4 elements at line 1 column 15"},
        // A malformed value is reported as such, before its type.
        {"{\"text\":nul}", "expected ident at line 1 column 12"},
    };
    for (const auto &c : cases) {
        const auto r = read_sample(c.input);
        ASSERT_FALSE(r.ok()) << c.input;
        EXPECT_EQ(r.error(), c.message) << c.input;
    }
}

// Members come in a different order than declared, and the undeclared "skip" is passed over with
// its nested content. The number is the lowest i64, whose magnitude does not fit in a positive
// i64.
TEST(JsonReader, TypedValues) {
    const auto r = read_sample(
        "{\"skip\":{\"a\":[1,{\"b\":null}]},\"number\":-9223372036854775808,\"text\":"
        "\"a\\u00e9\\ud83d\\ude00\\/\","
        "\"map\":{\"k\":\"1\",\"k\":\"2\",\"j\":\"\"},\"list\":[\"x\",\"\"]}");
    ASSERT_TRUE(r.ok()) << r.error();
    EXPECT_EQ(r->text, "a\xC3\xA9\xF0\x9F\x98\x80/");
    EXPECT_EQ(r->number, INT64_MIN);
    // In a map the later of two equal keys wins, unlike a repeated record field, which is an
    // error.
    EXPECT_EQ(r->map, (std::map<std::string, std::string>{{"j", ""}, {"k", "2"}}));
    EXPECT_EQ(r->list, (std::vector<std::string>{"x", ""}));

    // An array may be shorter than the record as long as the members left out are not required.
    // Whitespace around the whole value is accepted.
    const auto short_array = read_sample(" [\"t\", 7] ");
    ASSERT_TRUE(short_array.ok()) << short_array.error();
    EXPECT_EQ(short_array->text, "t");
    EXPECT_EQ(short_array->number, 7);
    EXPECT_TRUE(read_sample("[]").ok());
    EXPECT_TRUE(read_sample("{}").ok());
}

TEST(JsonReader, RequiredMembers) {
    std::string a, b;
    // The third item of an entry marks the member as required; b leaves it out and is optional. An
    // object without a is reported as a missing field at its closing brace, but an array that is
    // too short is reported by its length.
    const auto read = [&](std::string_view text) {
        return json::read_whole(text, [&](json::Reader &r) {
            return r.record("struct Two", {{"a", json::into(a), true}, {"b", json::into(b)}});
        });
    };
    EXPECT_EQ(read("{\"b\":\"x\"}").error(), "missing field `a` at line 1 column 9");
    EXPECT_EQ(read("[]").error(), "invalid length 0, expected struct Two with 2 elements at line 1 column 2");
    EXPECT_TRUE(read("[\"x\"]").ok());
}

// Mutated JSON texts: in a skipped position the reader accepts exactly what a conforming parser
// accepts.
TEST(JsonReader, SkipAgreesWithConformingParser) {
    // All three seeds are valid JSON. The last is an ordinary literal because its UTF-8 bytes are
    // written as hex escapes, which a raw string would leave unprocessed.
    const std::string seeds[] = {
        R"({"a":[1,-0.5e+3,true,false,null],"b":{"c":"d\"\\\/\b\f\n\r\t\u00e9"}})",
        R"([[],{},"",0,1E2,-12.25,"\ud83d\ude00","x\u0000y"])",
        "{\"k\":\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"}",
    };
    // Mostly bytes that mean something in JSON, plus a control character and pieces of UTF-8
    // sequences, so that edits often land near the edge between valid and invalid.
    const char alphabet[] = "{}[]\",:\\ -+.eE01u9anlfrt\x01\x80\xC3\xA9";
    // A fixed seed makes a failure repeatable. Taking remainders instead of using a standard
    // distribution keeps the edits the same across standard libraries.
    std::mt19937 rng(12345);
    int accepted = 0;
    for (int i = 0; i < 20000; ++i) {
        std::string text = seeds[i % std::size(seeds)];
        const int edits = 1 + static_cast<int>(rng() % 3);
        for (int e = 0; e < edits && !text.empty(); ++e) {
            // The emptiness test in the loop condition keeps this from dividing by zero.
            const std::size_t at = rng() % text.size();
            // Subtracting 1 leaves out the terminating zero of the literal.
            const char c = alphabet[rng() % (sizeof alphabet - 1)];
            switch (rng() % 3) {
                case 0:
                    text[at] = c;
                    break;
                case 1:
                    text.insert(text.begin() + static_cast<long>(at), c);
                    break;
                default:
                    text.erase(at, 1);
            }
        }
        const bool expected = nlohmann::json::accept(text);
        // Agreement alone would prove little if nearly every text were rejected, so the
        // acceptances are counted; the limits below are 5 and 95 percent of 20000.
        accepted += expected;
        EXPECT_EQ(skip_whole(text).ok(), expected) << text;
    }
    // Both outcomes are well represented.
    EXPECT_GT(accepted, 1000);
    EXPECT_LT(accepted, 19000);
}

}  // namespace

/*
 * Drives parse_flags through a table of argument lists and compares either the exact error text or
 * the parsed result. One parameterized body serves the whole table, with one set of declared
 * names: two flags that take a value and one boolean. Two separate tests at the end pass their own
 * declarations, because they examine what happens when no flag is declared and when a name is
 * declared as both kinds.
 */
#include "util/flags.hpp"

#include <gtest/gtest.h>

#include <map>

using namespace sorvendale;

namespace {

using Strings = std::vector<std::string>;
using Values = std::map<std::string, std::string>;
using Bools = std::map<std::string, bool>;

// One row of the table. A non-empty error means failure is expected, and then the three result
// columns are not compared, so they can stay empty.
struct FlagCase {
    // Also becomes the last part of the generated test name, so it must be unique and hold only
    // letters, digits and underscores.
    const char *label;
    Strings args;
    std::map<std::string, std::string> values;
    std::map<std::string, bool> bools;
    Strings positionals;
    std::string error;  // empty when the parse succeeds
};

// Names are declared without dashes; the rows then reach the same flag as -server, --server or
// ---server.
const Strings k_value_flags = {"server", "name"};
const Strings k_bool_flags = {"background"};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FlagCase. Without it a failing row would be printed as raw bytes.
void PrintTo(const FlagCase &c, std::ostream *os) { *os << c.label; }

class ParseFlagsTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(ParseFlagsTest, Parses) {
    const auto &c = GetParam();
    auto parsed = parse_flags(c.args, k_value_flags, k_bool_flags);
    if (!c.error.empty()) {
        ASSERT_FALSE(parsed.ok());
        EXPECT_EQ(parsed.error(), c.error);
        return;
    }
    // Has to be an ASSERT: the lines below reach into the result, which exists only after a
    // successful parse.
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // Copying into ordered maps makes the comparison independent of the container the parser
    // returns and of its iteration order.
    EXPECT_EQ(Values(parsed->values.begin(), parsed->values.end()), c.values);
    EXPECT_EQ(Bools(parsed->bools.begin(), parsed->bools.end()), c.bools);
    EXPECT_EQ(parsed->positionals, c.positionals);
}

// Rows differ mostly by one rule at a time. "-server=a=b" yields "a=b", since only the first
// equals sign splits. In {"--server", "--name"} the second argument is consumed as the value,
// although it is itself a declared flag. A "--" ends the flags and is dropped, whereas a lone "-"
// ends them and is kept as a positional.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseFlagsTest,
    ::testing::Values(
        FlagCase{"separate_value", {"--server", "http://x"}, {{"server", "http://x"}}, {}, {}, ""},
        FlagCase{"inline_value", {"--server=http://x"}, {{"server", "http://x"}}, {}, {}, ""},
        FlagCase{"inline_empty_value", {"--server="}, {{"server", ""}}, {}, {}, ""},
        FlagCase{"inline_value_keeps_later_equals", {"-server=a=b"}, {{"server", "a=b"}}, {}, {}, ""},
        FlagCase{"value_may_look_like_a_flag", {"--server", "--name"}, {{"server", "--name"}}, {}, {}, ""},
        FlagCase{"value_may_be_empty", {"--name", "", "code"}, {{"name", ""}}, {}, {"code"}, ""},
        FlagCase{
            "value_flag_twice_keeps_last", {"--server", "a", "-server=b"}, {{"server", "b"}}, {}, {}, ""},
        FlagCase{
            "bool_then_false", {"--background", "--background=false"}, {}, {{"background", false}}, {}, ""},
        FlagCase{"bool_one", {"-background=1"}, {}, {{"background", true}}, {}, ""},
        FlagCase{"bool_zero", {"-background=0"}, {}, {{"background", false}}, {}, ""},
        FlagCase{"bool_true", {"-background=true"}, {}, {{"background", true}}, {}, ""},
        FlagCase{"bool_capital_true",
                 {"--background=TRUE"},
                 {},
                 {},
                 {},
                 "invalid boolean value \"TRUE\" for -background"},
        FlagCase{
            "bool_empty_value", {"--background="}, {}, {}, {}, "invalid boolean value \"\" for -background"},
        FlagCase{
            "first_positional_ends_flags", {"code", "--server", "x"}, {}, {}, {"code", "--server", "x"}, ""},
        FlagCase{"double_dash_ends_flags", {"--", "--server", "x"}, {}, {}, {"--server", "x"}, ""},
        FlagCase{"lone_dash_is_positional",
                 {"-name", "n", "-", "--server"},
                 {{"name", "n"}},
                 {},
                 {"-", "--server"},
                 ""},
        FlagCase{"three_dashes_name_the_same_flag",
                 {"---server", "x", "rest"},
                 {{"server", "x"}},
                 {},
                 {"rest"},
                 ""},
        FlagCase{"undeclared_shown_after_one_dash",
                 {"---colour=red"},
                 {},
                 {},
                 {},
                 "flag provided but not defined: -colour"},
        FlagCase{"names_are_case_sensitive",
                 {"--Server", "x"},
                 {},
                 {},
                 {},
                 "flag provided but not defined: -Server"},
        FlagCase{"only_dashes_is_an_empty_name", {"---"}, {}, {}, {}, "flag provided but not defined: -"},
        FlagCase{"starts_with_equals", {"-=x"}, {}, {}, {}, "flag provided but not defined: -"},
        FlagCase{"last_value_flag_needs_argument",
                 {"--name", "n", "--server"},
                 {},
                 {},
                 {},
                 "flag needs an argument: -server"},
        FlagCase{"inline_value_for_last_is_fine", {"--server=x"}, {{"server", "x"}}, {}, {}, ""},
        FlagCase{"no_arguments", {}, {}, {}, {}, ""}, FlagCase{"double_dash_alone", {"--"}, {}, {}, {}, ""},
        FlagCase{"empty_argument_is_positional", {"", "--server", "x"}, {}, {}, {"", "--server", "x"}, ""}),
    [](const auto &info) { return std::string(info.param.label); });

// The refusal applies only while flags are still being read: "extra" is a positional and ends
// them, so the undeclared "--x" after it is kept as plain text.
TEST(ParseFlags, NoDeclaredFlagsRefusesEveryFlag) {
    auto parsed = parse_flags({"--background"}, {}, {});
    ASSERT_FALSE(parsed.ok());
    EXPECT_EQ(parsed.error(), "flag provided but not defined: -background");
    auto plain = parse_flags({"extra", "--x"}, {}, {});
    ASSERT_TRUE(plain.ok());
    EXPECT_EQ(plain->positionals, (Strings{"extra", "--x"}));
}

// With the boolean list searched first, "--x" would be set to true and "v" left over as a
// positional.
TEST(ParseFlags, ValueFlagsAreSearchedBeforeBooleanFlags) {
    auto parsed = parse_flags({"--x", "v"}, {"x"}, {"x"});
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->values.at("x"), "v");
    EXPECT_TRUE(parsed->bools.empty());
}

}  // namespace

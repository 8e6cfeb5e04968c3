#pragma once
// A program run's result as one comparable value, for tables of expected outcomes.

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "util/result.hpp"

namespace sorvendale::testing {

struct Outcome {
    bool ok;
    std::string text;  // the output, or the error
    bool operator==(const Outcome &) const = default;
};

inline std::ostream &operator<<(std::ostream &os, const Outcome &o) {
    return os << (o.ok ? "ok " : "error ") << ::testing::PrintToString(o.text);
}

inline Outcome outcome(const Result<std::string> &r) {
    return r ? Outcome{true, *r} : Outcome{false, r.error()};
}

}  // namespace sorvendale::testing

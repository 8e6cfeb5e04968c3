#pragma once
// The server's answer to an accepted pairing (the body of its 201 answer).

#include <string>
#include <string_view>

#include "util/result.hpp"

namespace sorvendale {

struct PairResult {
    std::string device_id;   // required
    std::string account_id;  // empty when absent

    bool operator==(const PairResult &) const = default;
};

// An object with "device_id" (required) and "account_id", or an array of one or two texts in
// that order; the error is the JSON reader's message (the record is called "struct PairResult").
Result<PairResult> pair_result_from_json(std::string_view body);

}  // namespace sorvendale

/*
 * Turns the body of an accepted pairing into a PairResult: the JSON reader fills the fields in
 * place, and a failed read returns only its error, never a half-filled result.
 */
#include "client/pair_result.hpp"

#include "util/json_reader.hpp"

namespace sorvendale {

Result<PairResult> pair_result_from_json(std::string_view body) {
    PairResult result;
    const Status read = json::read_whole(body, [&](json::Reader &r) {
        return r.record("struct PairResult", {
                                                 {"device_id", json::into(result.device_id), true},
                                                 {"account_id", json::into(result.account_id)},
                                             });
    });
    if (!read) return read.failure();
    return result;
}

}  // namespace sorvendale

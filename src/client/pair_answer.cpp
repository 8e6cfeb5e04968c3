// Reading the server's answer to a pairing request.

#include <nlohmann/json.hpp>

#include "client/pairing.hpp"
#include "util/http_reason.hpp"
#include "util/text.hpp"

namespace sorvendale {
namespace {

using Json = nlohmann::json;

// The JSON reader would skip a byte order mark; the server's answer may not start with one.
bool starts_with_bom(std::string_view text) { return text.substr(0, 3) == "\xEF\xBB\xBF"; }

// The server's own "message" when the body is an object holding a non-empty text there, else
// the status number and its reason phrase.
std::string failure_detail(int status, std::string_view body) {
    if (!starts_with_bom(body)) {
        const Json doc = Json::parse(body, nullptr, false);
        if (doc.is_object()) {
            auto it = doc.find("message");
            if (it != doc.end() && it->is_string() && !it->get_ref<const std::string &>().empty())
                return it->get<std::string>();
        }
    }
    return std::string(trim(std::to_string(status) + " " + std::string(reason_phrase(status))));
}

}  // namespace

Result<PairResult> read_pair_answer(int status, std::string_view body) {
    if (status != 201) return fail("pairing failed: " + failure_detail(status, body));
    auto result = pair_result_from_json(body);
    if (!result) return fail("pairing failed: " + result.error());
    // A configuration without a device id reads as "not paired": writing one would replace a
    // working pairing with nothing while reporting success.
    if (result->device_id.empty()) return fail("pairing failed: the server's answer holds an empty `device_id`");
    return result;
}

}  // namespace sorvendale

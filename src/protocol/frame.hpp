#pragma once
// The device session's message record, its exact JSON forms, and the "sms.send" parameter check.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace sorvendale {

namespace json {
class Reader;
}

struct CommandParams {
    std::string to;
    std::string body;

    bool operator==(const CommandParams &) const = default;
};

// One protocol message. Empty texts and list, absent params and expires_at 0 mean "not given".
// Fields in declaration order, which is also the order of the written members.
struct Frame {
    std::string type;
    std::string id;
    std::string nonce;
    std::string device_id;
    std::string signature;
    std::string app_version;
    std::vector<std::string> capabilities;
    std::string command;
    std::optional<CommandParams> params;
    std::string approval;
    std::int64_t expires_at = 0;  // Unix seconds; 0 means none
    std::string status;
    std::string error;
    std::string code;
    std::string message;

    bool operator==(const Frame &) const = default;
};

Frame default_frame();
Frame new_frame(std::string_view type);

// Compact JSON: `type` always, every other member only when given, in field order.
std::string frame_to_json(const Frame &frame);

// A received text by the strict rules; one bad member makes the whole text unreadable.
Result<Frame> frame_from_json(std::string_view text);

// The value of `params`: null leaves it absent; an object or an array of at most two strings.
bool read_command_params(json::Reader &reader, std::optional<CommandParams> &out);

// Recipient in E.164 form, then a body of 1 to 1600 characters that is not only white space.
Status validate_send_params(const CommandParams &params);

}  // namespace sorvendale

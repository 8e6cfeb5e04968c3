#pragma once
// The pure steps of pairing: the code as sent, the request body and address, reading the
// server's answer, and the driver options kept in the configuration.

#include <map>
#include <string>
#include <string_view>

#include "client/pair_result.hpp"
#include "util/result.hpp"

namespace sorvendale {

// Full Unicode upper-casing ("ß" becomes "SS"), then spaces and hyphen-minus dropped, "I" and
// "L" replaced by "1", "O" by "0".
std::string normalize_pairing_code(std::string_view code);

// `server` without any trailing "/".
std::string_view trim_trailing_slashes(std::string_view server);

// `server` without trailing "/" followed by "/v1/device/pair".
std::string pairing_url(std::string_view server);

// The compact JSON body, members in ascending order: capabilities, code, kind, name,
// platform, public_key. `code` is already normalised; `public_key` is the Base64 SPKI.
std::string pairing_request_body(std::string_view code, std::string_view name, std::string_view platform,
                                 std::string_view public_key);

// Reads the server's answer: 201 with a PairResult, anything else a failure carrying the
// server's "message" or the status line. Every failure begins "pairing failed: ".
Result<PairResult> read_pair_answer(int status, std::string_view body);

// "device" when `kdeconnect_device` is not empty; "service" whenever `driver` is exactly
// "macos-messages".
std::map<std::string, std::string> pairing_driver_options(std::string_view driver,
                                                          std::string_view kdeconnect_device,
                                                          std::string_view service);

}  // namespace sorvendale

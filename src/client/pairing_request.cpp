/*
 * Builds what pairing sends and what the configuration keeps of it, touching neither network nor
 * disk: the code in one canonical spelling, the address, the JSON body and the driver options. The
 * functions share no state. The body builder takes the code as given, so normalisation has to come
 * first.
 */
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <nlohmann/json.hpp>

#include "client/pairing.hpp"
#include "util/text.hpp"

namespace sorvendale {

std::string normalize_pairing_code(std::string_view code) {
    std::string upper;
    icu::UnicodeString::fromUTF8(icu::StringPiece(code.data(), static_cast<int32_t>(code.size())))
        .toUpper(icu::Locale::getRoot())
        .toUTF8String(upper);
    std::string out;
    // Working on the upper-cased text catches the small letters too: "ab-o1 l" becomes "AB-O1 L"
    // and then "AB011".
    for (char32_t cp : to_code_points(upper)) {
        switch (cp) {
            case U' ':
            case U'-':
                break;
            case U'I':
            case U'L':
                out += '1';
                break;
            case U'O':
                out += '0';
                break;
            default:
                append_utf8(out, cp);
        }
    }
    return out;
}

// The result is a view into the caller's text and must not outlive it; text made only of slashes
// gives an empty view.
std::string_view trim_trailing_slashes(std::string_view server) {
    while (!server.empty() && server.back() == '/') server.remove_suffix(1);
    return server;
}

std::string pairing_url(std::string_view server) {
    return std::string(trim_trailing_slashes(server)) + "/v1/device/pair";
}

std::string pairing_request_body(std::string_view code, std::string_view name, std::string_view platform,
                                 std::string_view public_key) {
    // nlohmann's object keeps its members sorted by name, which is the order the server expects.
    nlohmann::json body = {
        {"capabilities", nlohmann::json::array({"sms.send"})},
        {"code", code},
        {"kind", "bridge"},
        {"name", name},
        {"platform", platform},
        {"public_key", public_key},
    };
    // With `replace`, invalid UTF-8, for instance in the name, is sent as U+FFFD; the default
    // handler would throw. The -1 keeps the body on one line.
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::map<std::string, std::string> pairing_driver_options(std::string_view driver,
                                                          std::string_view kdeconnect_device,
                                                          std::string_view service) {
    std::map<std::string, std::string> options;
    if (!kdeconnect_device.empty()) options.emplace("device", kdeconnect_device);
    // Unlike the device, an empty service is stored as well.
    if (driver == "macos-messages") options.emplace("service", service);
    return options;
}

}  // namespace sorvendale

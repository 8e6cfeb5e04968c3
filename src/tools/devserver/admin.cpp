// The admin side: what tests and demos use to drive the devserver (see main.cpp for the list).

#include <cstdlib>
#include <limits>

#include "crypto.hpp"
#include "http_common.hpp"
#include "servers.hpp"

namespace devserver {
namespace {

// A refused request, carried out of the parameter readers.
struct BadRequest {
    std::string message;
    // 400 suits a bad parameter; device_param sets 404 and session_param 409. handle_admin turns
    // both fields into the answer.
    unsigned status = 400;
};

// Takes both letter cases; -1 marks a character that is no hex digit, which url_decode tests
// before it uses the value.
int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// '+' becomes a space and %XX one byte, so "a%2Bb+c" gives "a+b c". A '%' without two hex digits
// after it is kept as it is, so malformed input does not fail.
std::string url_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
                   hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Splits before decoding, so an encoded %26 or %3D stays inside its name or value. A later
// duplicate overwrites an earlier one: "a=1&a=2" leaves "2".
void add_form(Json &params, std::string_view form) {
    while (!form.empty()) {
        const std::size_t amp = form.find('&');
        const std::string_view pair = form.substr(0, amp);
        form = amp == std::string_view::npos ? std::string_view() : form.substr(amp + 1);
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // A name without '=' gets an empty text, so a bare "binary" reads as false in bool_param.
        params[url_decode(pair.substr(0, eq))] =
            eq == std::string_view::npos ? "" : url_decode(pair.substr(eq + 1));
    }
}

// Query parameters, then the body's (a JSON object or a form) over them.
Json read_params(std::string_view target, std::string_view content_type, std::string_view body) {
    Json params = Json::object();
    if (auto q = target.find('?'); q != std::string_view::npos) add_form(params, target.substr(q + 1));
    // A blank body leaves the query parameters alone. Past this line the body has at least one
    // character, which body.front() needs.
    if (body.find_first_not_of(" \t\r\n") == std::string_view::npos) return params;
    // 16 is the length of "application/json", so a charset suffix still matches. A body that
    // starts with '{' is read as JSON whatever its declared type.
    if (content_type.substr(0, 16) == "application/json" || body.front() == '{') {
        // With exceptions off, a syntax error yields a discarded value, which is no object and so
        // gets the same refusal as an array or a number.
        const Json doc = Json::parse(body, nullptr, false);
        if (!doc.is_object()) throw BadRequest{"the body must be a JSON object"};
        for (auto &[key, value] : doc.items()) params[key] = value;
    } else {
        add_form(params, body);
    }
    return params;
}

// Null counts as absent, an empty text does not. Numbers and booleans come back as their JSON
// text, 42 as "42", so JSON and form callers look alike; arrays and objects are refused.
std::optional<std::string> text_param(const Json &params, const char *name) {
    auto it = params.find(name);
    if (it == params.end() || it->is_null()) return std::nullopt;
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number() || it->is_boolean()) return it->dump();
    throw BadRequest{std::string(name) + " must be a text"};
}

// Unlike in text_param, an empty text counts as absent, so a form may leave the field blank. A
// JSON fraction such as 1.5 is refused.
std::optional<std::int64_t> int_param(const Json &params, const char *name) {
    auto it = params.find(name);
    if (it == params.end() || it->is_null() ||
        (it->is_string() && it->get_ref<const std::string &>().empty()))
        return std::nullopt;
    if (it->is_number_integer()) return it->get<std::int64_t>();
    if (it->is_string()) {
        const std::string &text = it->get_ref<const std::string &>();
        char *end = nullptr;
        // strtoll reports overflow through errno, which must be cleared first to tell a new error
        // from an old one. The end check refuses trailing characters: "12x" stops at 'x' and falls
        // through to the error.
        errno = 0;
        const long long value = std::strtoll(text.c_str(), &end, 10);
        if (errno == 0 && end && *end == '\0') return value;
    }
    throw BadRequest{std::string(name) + " must be an integer"};
}

bool bool_param(const Json &params, const char *name) {
    auto it = params.find(name);
    if (it == params.end()) return false;
    if (it->is_boolean()) return it->get<bool>();
    // Covers form fields and the JSON number 1. Other texts and null give false, while text_param
    // refuses an array or object.
    auto text = text_param(params, name);
    return text && (*text == "1" || *text == "true" || *text == "yes");
}

// Only absence is refused; an empty text passes.
std::string required(const Json &params, const char *name) {
    auto text = text_param(params, name);
    if (!text) throw BadRequest{std::string(name) + " is required"};
    return *text;
}

Device &device_param(Registry &registry, const Json &params) {
    // An absent device becomes an empty id, which leaves the choice to the registry.
    const std::string id = text_param(params, "device").value_or("");
    Device *device = registry.find_device(id);
    if (!device) throw BadRequest{id.empty() ? "no device is paired" : "unknown device " + id, 404};
    return *device;
}

// The device's open session, for the operations that need one.
std::shared_ptr<Session> session_param(Registry &registry, const Json &params, Device *&device) {
    // Handed back through the reference because session_action names the device in its answer.
    device = &device_param(registry, params);
    auto session = registry.session_of(*device);
    if (!session) throw BadRequest{"device " + device->device_id + " is not connected", 409};
    return session;
}

bool valid_close_code(std::int64_t code) {
    if (code >= 3000 && code <= 4999) return true;
    // 1004, 1005 and 1006 are reserved and must not appear in a Close message, so 1005 fails here
    // while 1007 passes.
    return code >= 1000 && code <= 1014 && code != 1004 && code != 1005 && code != 1006;
}

std::string command_frame(const Json &params) {
    // A missing "to" or "body" throws here, before anything is sent or queued. The default id has
    // 12 hex digits, two for each of the 6 random bytes.
    FrameJson frame = {{"type", "command"},
                       {"id", text_param(params, "id").value_or("cmd_" + random_hex(6))},
                       {"command", text_param(params, "command").value_or("sms.send")},
                       {"params", {{"to", required(params, "to")}, {"body", required(params, "body")}}}};
    if (auto approval = text_param(params, "approval"); approval && !approval->empty())
        frame["approval"] = *approval;
    // Both 0 and a blank value leave the field out of the frame.
    if (auto expires = int_param(params, "expires_at"); expires && *expires != 0)
        frame["expires_at"] = *expires;
    return to_text(frame);
}

Answer session_action(Registry &registry, std::string_view path, const Json &params) {
    Device *device = nullptr;
    // Runs first, so an unconnected device gives 409 before the action's own parameters are
    // checked. The shared pointer keeps the session alive until its id is in the answer, even
    // after drop().
    auto session = session_param(registry, params, device);
    if (path == "/admin/raw") {
        session->send_text(required(params, "text"), bool_param(params, "binary"));
    } else if (path == "/admin/ping") {
        session->send_text(R"({"type":"ping"})");
    } else if (path == "/admin/error") {
        FrameJson frame = {{"type", "error"}};
        if (auto code = text_param(params, "code"); code && !code->empty()) frame["code"] = *code;
        if (auto message = text_param(params, "message"); message && !message->empty())
            frame["message"] = *message;
        session->send_text(to_text(frame));
    } else if (path == "/admin/close") {
        auto code = int_param(params, "code");
        std::string reason = text_param(params, "reason").value_or("");
        // Checked at 64 bits, before the cast to 16: there 66536 would wrap to 1000 and look
        // valid.
        if (code && !valid_close_code(*code)) throw BadRequest{"code must be a close code a peer may send"};
        // A WebSocket control frame holds at most 125 bytes and the code takes 2, which leaves
        // 123. size() counts bytes, not characters.
        if (reason.size() > 123) throw BadRequest{"reason must be at most 123 bytes"};
        if (!code && !reason.empty()) throw BadRequest{"a reason needs a code"};
        session->send_close(
            code ? std::optional<std::uint16_t>(static_cast<std::uint16_t>(*code)) : std::nullopt,
            std::move(reason));
    } else {
        // Reached for /admin/drop, as route passes on just the five session paths. A path added
        // there needs its own branch above, or it drops the connection.
        session->drop();
    }
    return {200, {{"device_id", device->device_id}, {"session", session->id}}};
}

// A known path with the wrong method matches nothing and ends in the 404 too.
Answer route(Registry &registry, std::string_view method, std::string_view path, const Json &params) {
    const bool get = method == "GET";
    const bool post = method == "POST";
    if (get && path == "/admin/devices") return {200, registry.devices_json()};
    if (get && path == "/admin/frames") {
        const auto after = int_param(params, "after").value_or(0);
        // Must come before the cast to unsigned, which would turn -1 into the largest 64-bit
        // number.
        if (after < 0) throw BadRequest{"after must not be negative"};
        return {200, registry.frames_json(text_param(params, "device").value_or(""),
                                          static_cast<std::uint64_t>(after),
                                          text_param(params, "type").value_or(""))};
    }
    if (get && path == "/admin/pairings") return {200, {{"pairings", registry.pairings_json()}}};
    if (post && path == "/admin/codes") {
        auto code = text_param(params, "code");
        if (code && code->empty()) throw BadRequest{"code must not be empty"};
        const std::string issued = registry.add_code(code);
        print_line("pairing code " + issued);
        return {201, {{"code", issued}}};
    }
    if (post && path == "/admin/send") {
        Device &device = device_param(registry, params);
        std::string frame = command_frame(params);
        // command_frame may have made up the id, so it is read back from the finished frame.
        const std::string id = Json::parse(frame)["id"];
        const bool sent = registry.send_command(device, frame);
        return {200, {{"id", id}, {"device_id", device.device_id}, {"sent", sent}, {"frame", frame}}};
    }
    if (post && path == "/admin/revoke") {
        Device &device = device_param(registry, params);
        registry.revoke(device);
        return {200, {{"device_id", device.device_id}}};
    }
    if (post && (path == "/admin/raw" || path == "/admin/ping" || path == "/admin/error" ||
                 path == "/admin/close" || path == "/admin/drop"))
        return session_action(registry, path, params);
    return message_answer(404, "no admin endpoint " + std::string(method) + " " + std::string(path));
}

Answer handle_admin(Registry &registry, std::string_view method, std::string_view target,
                    std::string_view content_type, std::string_view body) {
    try {
        // read_params is called inside the try as well, so a malformed body is answered like a bad
        // parameter.
        return route(registry, method, path_of(target), read_params(target, content_type, body));
    } catch (const BadRequest &e) {
        return message_answer(e.status, e.message);
    }
}

asio::awaitable<void> serve_admin_connection(beast::tcp_stream stream, Registry &registry) {
    // Outlives each request because a read may already take in the start of the next one.
    beast::flat_buffer buffer;
    for (;;) {
        // A parser serves one message only, so each pass makes a new one.
        http::request_parser<http::string_body> parser;
        parser.body_limit(k_body_limit);
        // One deadline covers reading the request and writing its answer; it also ends idle
        // connections.
        stream.expires_after(k_request_time);
        auto [ec, n] = co_await http::async_read(stream, buffer, parser, k_tuple);
        if (ec) co_return;
        http::request<http::string_body> request = parser.release();
        Answer answer = handle_admin(registry, request.method_string(), request.target(),
                                     request[http::field::content_type], request.body());
        if (!co_await write_answer(stream, request, std::move(answer))) co_return;
    }
}

}  // namespace

asio::awaitable<void> serve_admin(asio::ip::tcp::acceptor acceptor, Registry &registry) {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(k_tuple);
        if (ec == asio::error::operation_aborted) co_return;
        // A single failed accept must not stop the listener; only cancelling or closing the
        // acceptor does.
        if (ec) continue;
        // Each connection runs detached, so a slow client does not hold up accepting. The registry
        // is held by reference and must outlive them all.
        asio::co_spawn(acceptor.get_executor(),
                       serve_admin_connection(beast::tcp_stream(std::move(socket)), registry),
                       asio::detached);
    }
}

}  // namespace devserver

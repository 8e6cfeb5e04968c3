/*
 * Writes a Frame as compact JSON and reads one back. frame_to_json appends the members in a fixed
 * order to a single string and leaves out those not given. frame_from_json hands the JSON reader a
 * table that ties each member name to the field it fills, with `params` going through
 * read_command_params. The names stand separately in the writer and in the reader, so a field
 * added or renamed in one has to be changed in the other too.
 */
#include "protocol/frame.hpp"
#include "util/json_reader.hpp"
#include "util/json_writer.hpp"

namespace sorvendale {
namespace {

// The leading comma is right for every member written this way because `type` always comes first.
void append_key(std::string &out, std::string_view key) {
    out += ',';
    json::append_string(out, key);
    out += ':';
}

// Drops the key together with an empty value, so the caller can pass each text field without
// testing it.
void append_text(std::string &out, std::string_view key, const std::string &value) {
    if (value.empty()) return;
    append_key(out, key);
    json::append_string(out, value);
}

}  // namespace

Frame default_frame() { return Frame{}; }

Frame new_frame(std::string_view type) {
    Frame frame = default_frame();
    frame.type = std::string(type);
    return frame;
}

std::string frame_to_json(const Frame &f) {
    std::string out;
    // Room for the frame at once, without escapes: each given member with its name and quotes.
    std::size_t room = 16 + f.type.size();
    for (const std::string *text : {&f.id, &f.nonce, &f.device_id, &f.signature, &f.app_version, &f.command,
                                    &f.approval, &f.status, &f.error, &f.code, &f.message}) {
        // Besides name and value a member takes six characters: a comma, a colon and four quotes.
        // With the 11 of app_version that makes 17, one too many, which the spare characters in
        // the opening 16 cover.
        if (!text->empty()) room += text->size() + 16;
    }
    // The first capability uses all 20: 18 for the comma, key, colon and brackets, and 2 for its
    // own quotes. Each later one needs only 3.
    for (const auto &c : f.capabilities) room += c.size() + 20;
    if (f.params) room += f.params->to.size() + f.params->body.size() + 32;
    // The comma, key and colon take 14 characters, and a 64-bit number with its sign at most 20.
    if (f.expires_at != 0) room += 36;
    // Only an estimate: escapes can make the text longer, and the string then grows as usual.
    out.reserve(room);
    out += "{\"type\":";
    json::append_string(out, f.type);
    append_text(out, "id", f.id);
    append_text(out, "nonce", f.nonce);
    append_text(out, "device_id", f.device_id);
    append_text(out, "signature", f.signature);
    append_text(out, "app_version", f.app_version);
    if (!f.capabilities.empty()) {
        append_key(out, "capabilities");
        out += '[';
        for (std::size_t i = 0; i < f.capabilities.size(); ++i) {
            if (i > 0) out += ',';
            json::append_string(out, f.capabilities[i]);
        }
        out += ']';
    }
    append_text(out, "command", f.command);
    if (f.params) {
        append_key(out, "params");
        out += "{\"to\":";
        json::append_string(out, f.params->to);
        out += ",\"body\":";
        json::append_string(out, f.params->body);
        out += '}';
    }
    append_text(out, "approval", f.approval);
    // Only 0 counts as not given; a negative time is written like any other.
    if (f.expires_at != 0) {
        append_key(out, "expires_at");
        out += std::to_string(f.expires_at);
    }
    append_text(out, "status", f.status);
    append_text(out, "error", f.error);
    append_text(out, "code", f.code);
    append_text(out, "message", f.message);
    out += '}';
    return out;
}

// Reads into a local value and moves it to `out` only on success, so a malformed object leaves
// `out` as it was, while null clears it.
bool read_command_params(json::Reader &r, std::optional<CommandParams> &out) {
    if (r.at_null()) {
        out.reset();
        return r.skip();
    }
    CommandParams params;
    if (!r.record("struct CommandParams",
                  {{"to", json::into(params.to)}, {"body", json::into(params.body)}})) {
        return false;
    }
    out = std::move(params);
    return true;
}

Result<Frame> frame_from_json(std::string_view text) {
    Frame f = default_frame();
    const Status read = json::read_whole(text, [&](json::Reader &r) {
        return r.record("struct Frame",
                        {
                            {"type", json::into(f.type)},
                            {"id", json::into(f.id)},
                            {"nonce", json::into(f.nonce)},
                            {"device_id", json::into(f.device_id)},
                            {"signature", json::into(f.signature)},
                            {"app_version", json::into(f.app_version)},
                            {"capabilities", json::into(f.capabilities)},
                            {"command", json::into(f.command)},
                            {"params", [&](json::Reader &pr) { return read_command_params(pr, f.params); }},
                            {"approval", json::into(f.approval)},
                            {"expires_at", json::into(f.expires_at)},
                            {"status", json::into(f.status)},
                            {"error", json::into(f.error)},
                            {"code", json::into(f.code)},
                            {"message", json::into(f.message)},
                        });
    });
    // Members stored before the error go away with `f`; the caller gets the failure alone, not a
    // half-filled frame.
    if (!read) return read.failure();
    return f;
}

}  // namespace sorvendale

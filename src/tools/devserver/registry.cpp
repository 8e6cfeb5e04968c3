/*
 * Keeps pairing codes, paired devices and the frame log in memory and drives the handshake of each
 * session. Pairing trades an unused code and a public key for a device id. A session then passes
 * through opened, which sends a challenge, and received, which hands a hello to the signature
 * check; a good signature binds the session to its device and flushes the commands kept for it.
 * The session names its device by id and the device points back weakly, a link that ended takes
 * down.
 */
#include "registry.hpp"

#include "crypto.hpp"
#include "output.hpp"

namespace devserver {
namespace {

constexpr std::string_view k_signing_label = "sorvendale-challenge-v1";

// Gives an empty string for a missing member and for one that is not a string, so callers need a
// single test for both.
std::string string_member(const Json &object, const char *key) {
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Json device_json(const Device &d, const Session *session) {
    return {
        {"device_id", d.device_id},
        {"account_id", d.account_id},
        {"name", d.name},
        {"platform", d.platform},
        {"public_key", d.public_key},
        {"revoked", d.revoked},
        {"connected", session != nullptr},
        {"ready", session != nullptr && session->ready},
        {"session", session ? Json(session->id) : Json()},
        {"sessions", d.sessions},
        {"pending", d.outbox.size()},
    };
}

FrameJson revoked_frame() {
    return {{"type", "error"}, {"code", "device_revoked"}, {"message", "this device was removed"}};
}

}  // namespace

Answer message_answer(unsigned status, std::string message) {
    return {status, Json{{"message", std::move(message)}}};
}

void Session::send_text(std::string text, bool binary) {
    print_line("-> " + label() + " " + (binary ? "(binary) " : "") + trace_text(text));
    // Parsing without exceptions gives a discarded value for text that is not JSON; it fails the
    // object test, and the nonce stays as it was.
    const Json frame = Json::parse(text, nullptr, false);
    if (frame.is_object() && string_member(frame, "type") == "challenge")
        nonce = string_member(frame, "nonce");
    enqueue_text(std::move(text), binary);
}

void Session::send_close(std::optional<std::uint16_t> code, std::string reason) {
    print_line("-> " + label() + " close" +
               (code ? " " + std::to_string(*code) + " " + one_line(reason) : ""));
    enqueue_close(code, std::move(reason));
}

void Session::drop() {
    print_line("-> " + label() + " drop");
    enqueue_drop();
}

std::string Session::label() const { return device_id.empty() ? "session " + std::to_string(id) : device_id; }

Registry::Registry() : account_id_("acct_" + random_hex(6)) {}

// Without a code one is generated. Adding a code that exists already sets it back to unused.
std::string Registry::add_code(std::optional<std::string> code) {
    std::string value = code ? std::move(*code) : random_code(8);
    codes_[value] = false;
    return value;
}

Answer Registry::pair(std::string_view body, std::string_view user_agent, std::string_view content_type) {
    Json attempt = {{"body", body}, {"user_agent", user_agent}, {"content_type", content_type}};
    // Each return goes through this lambda, so refused attempts are logged too. It captures
    // attempt by reference, and the device_id set further down therefore appears in the log of a
    // successful pairing.
    const auto answer = [&](Answer a) {
        attempt["status"] = a.status;
        attempt["answer"] = a.body;
        pairings_.push_back(attempt);
        print_line("pair " + std::to_string(a.status) + " " + to_text(a.body));
        return a;
    };
    const Json request = Json::parse(body, nullptr, false);
    if (!request.is_object()) return answer(message_answer(400, "the body must be a JSON object"));
    const std::string code = string_member(request, "code");
    const std::string public_key = string_member(request, "public_key");
    if (code.empty()) return answer(message_answer(400, "code is required"));
    if (public_key.empty()) return answer(message_answer(400, "public_key is required"));
    auto spki = base64_decode(public_key);
    if (!spki) return answer(message_answer(400, "public_key is not standard Base64 with padding"));
    if (auto why = check_p256_spki(*spki); !why.empty()) return answer(message_answer(400, why));
    auto it = codes_.find(code);
    if (it == codes_.end()) return answer(message_answer(400, "invalid pairing code"));
    if (it->second) return answer(message_answer(409, "pairing code already used"));
    // The code is spent only after the key checks have passed, so an attempt with a malformed key
    // leaves it usable.
    it->second = true;

    Device device;
    device.device_id = "dev_" + random_hex(8);
    device.account_id = account_id_;
    device.name = string_member(request, "name");
    device.platform = string_member(request, "platform");
    device.public_key = public_key;
    device.spki = std::move(*spki);
    attempt["device_id"] = device.device_id;
    paired_order_.push_back(device.device_id);
    Answer ok{201, {{"device_id", device.device_id}, {"account_id", device.account_id}}};
    devices_.emplace(device.device_id, std::move(device));
    return answer(ok);
}

void Registry::opened(const std::shared_ptr<Session> &session, Json request) {
    session->id = next_session_++;
    print_line("session " + std::to_string(session->id) + " opened");
    request["kind"] = "open";
    request["session"] = session->id;
    // The entry is logged before the challenge goes out, with an empty device_id that a verified
    // hello fills in later.
    request["device_id"] = "";
    record(std::move(request));
    session->send_text(to_text(FrameJson{{"type", "challenge"}, {"nonce", random_hex(16)}}));
}

void Registry::received(const std::shared_ptr<Session> &session, std::string text, bool binary) {
    print_line("<- " + session->label() + " " + (binary ? "(binary) " : "") + trace_text(text));
    Json entry = {{"session", session->id},
                  {"device_id", session->device_id},
                  {"kind", binary ? "binary" : "text"},
                  {"text", text}};
    Json frame = Json::parse(text, nullptr, false);
    if (frame.is_discarded()) frame = nullptr;
    const std::string type = frame.is_object() ? string_member(frame, "type") : "";
    if (type == "hello") {
        // Runs before the entry is recorded because it adds verified and the claimed device_id to
        // it, and before frame is moved away.
        on_hello(session, frame, entry);
    } else if (type == "ping") {
        session->send_text(R"({"type":"pong"})");
    }
    entry["frame"] = std::move(frame);
    record(std::move(entry));
}

void Registry::on_hello(const std::shared_ptr<Session> &session, const Json &frame, Json &entry) {
    const std::string device_id = string_member(frame, "device_id");
    entry["device_id"] = device_id;
    auto it = devices_.find(device_id);
    if (it == devices_.end()) {
        entry["verified"] = false;
        session->send_close(1008, "unknown device");
        return;
    }
    Device &device = it->second;
    // The device must have signed exactly these three parts joined by bars, with the nonce of this
    // session's challenge, so a signature made for another nonce does not match.
    const std::string text = std::string(k_signing_label) + "|" + session->nonce + "|" + device_id;
    auto signature = base64_decode(string_member(frame, "signature"));
    const bool verified = signature && verify_signature(device.spki, text, *signature);
    entry["verified"] = verified;
    if (!verified) {
        session->send_close(1008, "invalid signature");
        return;
    }
    if (device.revoked) {
        session->send_text(to_text(revoked_frame()));
        return;
    }
    // A repeated hello for the same device skips the rebinding and does not count as a new
    // session, but still gets a ready and the outbox.
    if (session->device_id != device_id) {
        auto previous = device.session.lock();
        if (previous && previous != session) previous->send_close(1000, "replaced by a newer session");
        session->device_id = device_id;
        // What the session recorded before its hello belongs to the device as well.
        for (auto &earlier : frames_)
            if (earlier["session"] == session->id) earlier["device_id"] = device_id;
        device.session = session;
        ++device.sessions;
    }
    session->ready = true;
    // The counter is raised first, so the first ready gets 1 and 0 keeps meaning never ready.
    device.ready_order = ++ready_counter_;
    session->send_text(R"({"type":"ready"})");
    // Commands go out after the ready frame and in the order they were queued.
    for (auto &command : device.outbox) session->send_text(std::move(command));
    device.outbox.clear();
}

void Registry::ended(Session &session, Json end) {
    print_line("session " + std::to_string(session.id) +
               (session.device_id.empty() ? "" : " (" + session.device_id + ")") + " ended: " + to_text(end));
    end["session"] = session.id;
    end["device_id"] = session.device_id;
    if (auto it = devices_.find(session.device_id); it != devices_.end()) {
        // A session that was replaced can end after its successor is bound; the comparison keeps
        // its end from clearing the newer pointer.
        if (auto current = it->second.session.lock(); !current || current.get() == &session)
            it->second.session.reset();
    }
    session.ready = false;
    record(std::move(end));
}

void Registry::record(Json entry) {
    // Numbers start at 1, so the entry at index i has seq i + 1.
    entry["seq"] = frames_.size() + 1;
    frames_.push_back(std::move(entry));
}

Device *Registry::find_device(std::string_view device_id) {
    if (!device_id.empty()) {
        auto it = devices_.find(device_id);
        return it == devices_.end() ? nullptr : &it->second;
    }
    // With ready_order 3 and 5 the device with 5 wins; devices at 0 are passed over. If none was
    // ever ready, the last paired one is taken, and null comes back only when nothing is paired.
    Device *best = nullptr;
    for (auto &[id, device] : devices_) {
        if (device.ready_order > 0 && (!best || device.ready_order > best->ready_order)) best = &device;
    }
    if (best || paired_order_.empty()) return best;
    return &devices_.find(paired_order_.back())->second;
}

std::shared_ptr<Session> Registry::session_of(const Device &device) const { return device.session.lock(); }

bool Registry::send_command(Device &device, std::string text) {
    auto session = device.session.lock();
    if (session && session->ready) {
        session->send_text(std::move(text));
        return true;
    }
    print_line("queued for " + device.device_id + " " + trace_text(text));
    device.outbox.push_back(std::move(text));
    return false;
}

void Registry::revoke(Device &device) {
    device.revoked = true;
    print_line("revoked " + device.device_id);
    // The session is not closed here and the device stays in the list; a later verified hello gets
    // the same frame.
    if (auto session = device.session.lock()) session->send_text(to_text(revoked_frame()));
}

Json Registry::devices_json() const {
    Json list = Json::array();
    for (const auto &id : paired_order_) {
        const Device &device = devices_.find(id)->second;
        // The shared pointer from lock lives until the end of this statement, so the raw pointer
        // stays valid during the call.
        list.push_back(device_json(device, device.session.lock().get()));
    }
    return {{"devices", list}};
}

Json Registry::frames_json(std::string_view device_id, std::uint64_t after, std::string_view type) const {
    Json list = Json::array();
    // The entry at index after has seq after + 1, so with five entries and after 3 the loop looks
    // at those with seq 4 and 5. The last in the answer counts the whole log, filtered or not, and
    // can serve as the next after.
    for (std::size_t i = after; i < frames_.size(); ++i) {
        const Json &entry = frames_[i];
        if (!device_id.empty() && string_member(entry, "device_id") != device_id) continue;
        if (!type.empty()) {
            // Entries for opening and ending have no frame, and indexing a const object by a
            // missing key is not allowed.
            const Json &frame = entry.contains("frame") ? entry["frame"] : Json();
            if (!frame.is_object() || string_member(frame, "type") != type) continue;
        }
        list.push_back(entry);
    }
    return {{"frames", list}, {"last", frames_.size()}};
}

}  // namespace devserver

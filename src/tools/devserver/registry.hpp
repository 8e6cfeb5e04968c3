#pragma once
// Everything the devserver knows: pairing codes, paired devices, open sessions, and the log of
// what each device sent. Used from the one thread that runs the server.

#include <cstdint>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace devserver {

using Json = nlohmann::json;
// Frames the devserver sends keep their members in the written order, "type" first.
using FrameJson = nlohmann::ordered_json;

// Compact JSON; invalid UTF-8 (from binary messages) becomes U+FFFD rather than an exception.
template <class J>
std::string to_text(const J &value) {
    return value.dump(-1, ' ', false, J::error_handler_t::replace);
}

// An HTTP answer: status and JSON body.
struct Answer {
    unsigned status = 200;
    Json body;
};

Answer message_answer(unsigned status, std::string message);

// One device session; the WebSocket side carries out what the registry asks, in order.
class Session {
public:
    virtual ~Session() = default;

    // Queues one message (traced as "-> "). The nonce of an outgoing challenge is remembered
    // for checking the "hello" that answers it.
    void send_text(std::string text, bool binary = false);
    // A Close message with the code and reason, or without a code.
    void send_close(std::optional<std::uint16_t> code, std::string reason);
    // Drops the TCP connection without a closing handshake.
    void drop();

    std::string label() const;

    std::uint64_t id = 0;
    std::string device_id;  // set by the first verified "hello"
    std::string nonce;
    bool ready = false;

protected:
    virtual void enqueue_text(std::string text, bool binary) = 0;
    virtual void enqueue_close(std::optional<std::uint16_t> code, std::string reason) = 0;
    virtual void enqueue_drop() = 0;
};

struct Device {
    std::string device_id;
    std::string account_id;
    std::string name;
    std::string platform;
    std::string public_key;  // Base64 as sent at pairing
    std::string spki;
    bool revoked = false;
    std::vector<std::string> outbox;  // commands waiting for the next "ready"
    std::weak_ptr<Session> session;   // the verified session, while open
    std::uint64_t ready_order = 0;    // when a session of it last became ready
    std::size_t sessions = 0;         // verified sessions so far
};

class Registry {
public:
    Registry();

    std::string add_code(std::optional<std::string> code);
    Answer pair(std::string_view body, std::string_view user_agent, std::string_view content_type);

    // `request` holds the upgrade request: {"target", "headers": [[name, value], ...]}.
    void opened(const std::shared_ptr<Session> &session, Json request);
    void received(const std::shared_ptr<Session> &session, std::string text, bool binary);
    // `end` describes the end: {"kind":"close","by":"device" or "server","code","reason"} or
    // {"kind":"end","reason"}.
    void ended(Session &session, Json end);

    // The named device, or (with an empty id) the one whose session was ready last, else
    // the one paired last.
    Device *find_device(std::string_view device_id);
    std::shared_ptr<Session> session_of(const Device &device) const;
    // Sends a command now when the device is ready, else keeps it for its next "ready".
    // True when sent now.
    bool send_command(Device &device, std::string text);
    void revoke(Device &device);

    Json devices_json() const;
    Json frames_json(std::string_view device_id, std::uint64_t after, std::string_view type) const;
    Json pairings_json() const { return pairings_; }

private:
    void on_hello(const std::shared_ptr<Session> &session, const Json &frame, Json &entry);
    void record(Json entry);

    std::string account_id_;
    std::map<std::string, bool, std::less<>> codes_;  // code -> used
    std::map<std::string, Device, std::less<>> devices_;
    std::vector<std::string> paired_order_;
    Json pairings_ = Json::array();
    std::vector<Json> frames_;
    std::uint64_t next_session_ = 1;
    std::uint64_t ready_counter_ = 0;
};

}  // namespace devserver

#pragma once
// The reconnect back-off: exponent, cap and jitter, apart from any waiting.

#include <cstdint>
#include <string>
#include <string_view>

namespace sorvendale {

inline constexpr double k_max_backoff_seconds = 60.0;

// Counts the sessions that ended without reaching "ready".
class ReconnectBackoff {
public:
    // The base delay in seconds after a session end: 2 to the power of the attempts so far
    // (at most 6), capped at 60; a session that reached "ready" starts the series again at 1.
    double next_base(bool ready_reached);

private:
    std::uint32_t attempt_ = 0;
};

// `base` times a factor between 0.8 and 1.2 picked by `r`.
double jittered_delay(double base, std::uint16_t r);

// Two bytes from the system random source, the first one low.
std::uint16_t jitter_sample();

// "disconnected ({reason}); reconnecting in {seconds, one decimal}s"
std::string disconnected_line(std::string_view reason, double seconds);

}  // namespace sorvendale

#include "bridge/backoff.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "util/random.hpp"

namespace sorvendale {

double ReconnectBackoff::next_base(bool ready_reached) {
    std::uint32_t exponent = 0;
    if (ready_reached) {
        attempt_ = 0;
    } else {
        exponent = std::min<std::uint32_t>(attempt_, 6);
    }
    ++attempt_;
    return std::min(std::ldexp(1.0, static_cast<int>(exponent)), k_max_backoff_seconds);
}

double jittered_delay(double base, std::uint16_t r) {
    // In this order, so that every build gives the same delay for the same sample.
    return (static_cast<double>(r) / 65535.0 * 0.4 + 0.8) * base;
}

std::uint16_t jitter_sample() {
    const std::string bytes = random_bytes(2);
    return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[0]) |
                                      (static_cast<unsigned char>(bytes[1]) << 8));
}

std::string disconnected_line(std::string_view reason, double seconds) {
    // to_chars: a point whatever the process's locale.
    char delay[64];
    const auto written = std::to_chars(delay, delay + sizeof delay, seconds, std::chars_format::fixed, 1);
    std::string line = "disconnected (";
    line += reason;
    line += "); reconnecting in ";
    line.append(delay, written.ptr);
    line += "s";
    return line;
}

}  // namespace sorvendale

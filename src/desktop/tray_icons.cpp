/*
 * Paints the two tray images by formula. Each pixel is the average of a grid of sample points, and
 * a point's colour depends first on its distance to the dot's centre, then on whether it lies in
 * the card. Both images are drawn on the first request and served from memory afterwards.
 */
#include "desktop/tray_icons.hpp"

#include <algorithm>
#include <cmath>

namespace sorvendale {
namespace {

struct Rgb {
    double r, g, b;
};

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

constexpr Rgb neutral_background{0x1C, 0x1C, 0x1C};
constexpr Rgb tinted_background{0x0B, 0x21, 0x25};
constexpr Rgb card_colour{0xEE, 0xEE, 0xEE};
constexpr Rgb grey_dot{0xBA, 0xBA, 0xBA};
constexpr Rgb green_dot{0x50, 0xF2, 0xAE};

// Card corners and the dot centred on its upper right corner, in pixel units.
constexpr double card_left = 8, card_top = 16, card_right = 42, card_bottom = 52, card_radius = 6;
constexpr double dot_x = 42, dot_y = 16, dot_radius = 9, notch_radius = 13, glow_width = 12;

// Clamps the point to the inner rectangle, x 14 to 36 and y 22 to 46, and accepts it within 6 of
// the result. For (9, 17) the nearest point is (14, 22), about 7.07 away, so that corner is cut
// off round.
bool in_card(double x, double y) {
    if (x < card_left || x > card_right || y < card_top || y > card_bottom) return false;
    const double cx = std::clamp(x, card_left + card_radius, card_right - card_radius);
    const double cy = std::clamp(y, card_top + card_radius, card_bottom - card_radius);
    return std::hypot(x - cx, y - cy) <= card_radius;
}

// The order of the tests makes the notch: the dot wins up to distance 9, and from there to 13 the
// card is left out, so the background shows between them.
Rgb colour_at(double x, double y, bool connected) {
    const double d = std::hypot(x - dot_x, y - dot_y);
    if (d <= dot_radius) return connected ? green_dot : grey_dot;
    if (d > notch_radius && in_card(x, y)) return card_colour;
    if (!connected) return neutral_background;
    // The share of green starts near 0.55 at the dot's edge, is 0.55 * 0.25 = 0.1375 at distance
    // 15, and 0 from 21 on.
    const double fade = std::max(0.0, 1.0 - (d - dot_radius) / glow_width);
    return mix(tinted_background, green_dot, 0.55 * fade * fade);
}

TrayIconPixels draw(bool connected) {
    constexpr int samples = 4;  // per axis, for smooth edges
    TrayIconPixels pixels{};
    for (int py = 0; py < tray_icon_size; ++py) {
        for (int px = 0; px < tray_icon_size; ++px) {
            Rgb sum{0, 0, 0};
            for (int sy = 0; sy < samples; ++sy) {
                for (int sx = 0; sx < samples; ++sx) {
                    const Rgb c = colour_at(px + (sx + 0.5) / samples, py + (sy + 0.5) / samples, connected);
                    sum = {sum.r + c.r, sum.g + c.g, sum.b + c.b};
                }
            }
            // With 8 of the 16 samples on the card (238) and 8 on the neutral background (28), the
            // channel becomes 133.
            const double n = samples * samples;
            const std::size_t at = (std::size_t(py) * tray_icon_size + std::size_t(px)) * 4;
            pixels[at] = static_cast<std::uint8_t>(std::lround(sum.r / n));
            pixels[at + 1] = static_cast<std::uint8_t>(std::lround(sum.g / n));
            pixels[at + 2] = static_cast<std::uint8_t>(std::lround(sum.b / n));
            pixels[at + 3] = 255;
        }
    }
    return pixels;
}

}  // namespace

const TrayIconPixels &tray_icon_pixels(bool connected) {
    static const TrayIconPixels grey = draw(false);
    static const TrayIconPixels green = draw(true);
    return connected ? green : grey;
}

}  // namespace sorvendale

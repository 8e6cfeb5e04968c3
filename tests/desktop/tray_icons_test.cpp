/*
 * Samples single points of the two tray images, connected and not connected, instead of comparing
 * them with stored pictures. The buffers must be opaque and differ from each other, the dot's
 * colour must match exactly, and the background and glow are held only to ranges, so small shade
 * changes still pass.
 */
#include "desktop/tray_icons.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

namespace {

struct Rgb {
    int r, g, b;
};

Rgb pixel(const TrayIconPixels &p, int x, int y) {
    // Rows follow one another with four bytes a pixel: with a side of 64, point (42, 16) starts at
    // (16 * 64 + 42) * 4 = 4264.
    const std::size_t at = (std::size_t(y) * tray_icon_size + std::size_t(x)) * 4;
    return {p[at], p[at + 1], p[at + 2]};
}

}  // namespace

TEST(TrayIcons, OpaqueRgbaOfSixtyFourSquare) {
    for (bool connected : {false, true}) {
        const auto &p = tray_icon_pixels(connected);
        EXPECT_EQ(p.size(), 64u * 64u * 4u);
        // Index 3 is the first alpha byte; the assertion stops at the first pixel that is not
        // opaque.
        for (std::size_t i = 3; i < p.size(); i += 4) ASSERT_EQ(p[i], 255) << i;
    }
    EXPECT_NE(tray_icon_pixels(false), tray_icon_pixels(true));
}

TEST(TrayIcons, GreyDotOrGreenDotOnTheCardCorner) {
    const struct {
        bool connected;
        Rgb dot;
    } cases[] = {{false, {0xBA, 0xBA, 0xBA}}, {true, {0x50, 0xF2, 0xAE}}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.connected);
        const auto &p = tray_icon_pixels(c.connected);
        const Rgb dot = pixel(p, 42, 16);
        EXPECT_EQ(dot.r, c.dot.r);
        EXPECT_EQ(dot.g, c.dot.g);
        EXPECT_EQ(dot.b, c.dot.b);
        const Rgb card = pixel(p, 20, 40);  // light, almost white
        EXPECT_GE(card.r, 0xE0);
        EXPECT_EQ(card.r, card.g);
        EXPECT_EQ(card.g, card.b);
        for (auto [x, y] : {std::pair{1, 1}, {62, 62}, {1, 62}}) {  // near-black corners
            const Rgb bg = pixel(p, x, y);
            EXPECT_LT(bg.r + bg.g + bg.b, 120);
        }
    }
}

TEST(TrayIcons, ConnectedBackgroundTintedBlueGreenWithGlow) {
    const Rgb plain = pixel(tray_icon_pixels(false), 2, 60);
    const Rgb tinted = pixel(tray_icon_pixels(true), 2, 60);
    EXPECT_EQ(plain.r, plain.b);
    EXPECT_GT(tinted.g, tinted.r + 10);
    EXPECT_GT(tinted.b, tinted.r + 10);
    // Just outside the dot, the glow lifts the green above the bare tinted background.
    const Rgb glow = pixel(tray_icon_pixels(true), 54, 16);
    EXPECT_GT(glow.g, tinted.g + 20);
    // Without a connection there is no glow, so the point beside the dot equals the bare
    // background.
    EXPECT_EQ(pixel(tray_icon_pixels(false), 54, 16).g, pixel(tray_icon_pixels(false), 2, 60).g);
}

#pragma once
// The two tray icon images: 64 x 64 pixels, 8-bit RGBA, rows from the top, every pixel opaque.

#include <array>
#include <cstddef>
#include <cstdint>

namespace sorvendale {

inline constexpr int tray_icon_size = 64;
using TrayIconPixels = std::array<std::uint8_t, std::size_t{tray_icon_size} * tray_icon_size * 4>;

// A near-black square with a light card left of the centre whose upper right corner is notched
// by a round dot: a grey dot, or for `connected` a glowing green one on a blue-green tint.
const TrayIconPixels &tray_icon_pixels(bool connected);

}  // namespace sorvendale

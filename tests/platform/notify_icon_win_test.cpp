// The notification-area layer on the real Win32 API (no notification area in the test prefix:
// the tray itself is tested in a virtual desktop).

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <thread>
#include <vector>

#include "platform/notify_icon.hpp"

using namespace sorvendale::platform;

TEST(NotifyIconImage, IsA32BitIconOfTheGivenSize) {
    std::vector<std::uint8_t> rgba(64 * 64 * 4);
    for (std::size_t i = 0; i < rgba.size(); i += 4) {
        rgba[i] = 0x50;
        rgba[i + 1] = 0xF2;
        rgba[i + 2] = 0xAE;
        rgba[i + 3] = 0xFF;
    }
    const auto image = NotifyIconImage::from_rgba(64, 64, rgba);
    ASSERT_TRUE(image);
    // A 64 by 64 image needs 64 * 64 * 4 = 16384 bytes; 100 must be refused rather than read past
    // their end.
    EXPECT_FALSE(NotifyIconImage::from_rgba(64, 64, std::span(rgba).first(100))) << "too few pixels";

    // Drawn onto a white 32-bit bitmap, the pixels come back in the image's colour.
    HDC screen = GetDC(nullptr);
    HDC dc = CreateCompatibleDC(screen);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = 64;
    // A negative height makes the bitmap top-down, so its first row in memory is the top one.
    info.bmiHeader.biHeight = -64;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void *bits = nullptr;
    HBITMAP target = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    ASSERT_NE(target, nullptr);
    HGDIOBJ old = SelectObject(dc, target);
    // All bytes 0xFF make the bitmap white, so the colours checked below can only come from the
    // icon.
    std::memset(bits, 0xFF, 64 * 64 * 4);
    ASSERT_TRUE(
        DrawIconEx(dc, 0, 0, static_cast<HICON>(image->native_handle()), 64, 64, 0, nullptr, DI_NORMAL));
    // GDI may batch drawing calls; flushing makes sure the icon has reached the memory before it
    // is read directly.
    GdiFlush();
    // This is the pixel at row 32, column 32: (32 * 64 + 32) * 4 = byte 8320. The bitmap stores
    // blue first, so the RGBA input 50 F2 AE reads back as AE F2 50.
    const auto *px = static_cast<const std::uint8_t *>(bits) + (32 * 64 + 32) * 4;
    EXPECT_EQ(px[0], 0xAE);  // blue
    EXPECT_EQ(px[1], 0xF2);
    EXPECT_EQ(px[2], 0x50);  // red
    // A bitmap must not be deleted while it is selected into a device context, so the old object
    // goes back first.
    SelectObject(dc, old);
    DeleteObject(target);
    DeleteDC(dc);
    ReleaseDC(nullptr, screen);
}

TEST(NotifyIconLoop, WakesFromOtherThreadsAndQuits) {
    // Declared before the handler that captures it by reference; it is filled only after create
    // returns, and the handler uses it only once the loop runs.
    std::unique_ptr<NotifyIconLoop> loop;
    int woken = 0;
    NotifyIconLoop::Handlers handlers;
    handlers.woken = [&] {
        // The third wake ends the loop, and the code given to quit becomes the result of run.
        if (++woken == 3) loop->quit(7);
    };
    auto made = NotifyIconLoop::create(std::move(handlers));
    ASSERT_TRUE(made) << made.error();
    loop = std::move(*made);
    loop->set_menu({{NotifyMenuItem::Kind::Text, "Starting…", false},
                    {NotifyMenuItem::Kind::Separator, "", true},
                    {NotifyMenuItem::Kind::Check, "Start when I sign in", true}});
    // Items are addressed by their position in the list with the separator counted, so 0 is the
    // text and 2 the check item.
    loop->set_item_text(0, "Connected");
    loop->set_item_checked(2, true);
    // The waker is kept by value in the other thread and here, because it has to stay callable
    // after the loop is destroyed.
    const auto wake = loop->waker();
    std::thread other([wake] {
        for (int i = 0; i < 3; ++i) wake();
    });
    // All three wakes are sent before the loop runs. They must be kept until then and not merged,
    // or the count would never reach 3 and run would not return.
    other.join();
    EXPECT_EQ(loop->run(), 7);
    EXPECT_EQ(woken, 3);
    loop.reset();
    wake();  // the loop is gone: ignored
}

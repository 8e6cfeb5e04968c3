// The tray loop where no tray can be shown: the probe (the loop over a fake model) runs
// without any display, and with a display that cannot be opened.

#include <gtest/gtest.h>

#include "support/sandbox.hpp"

using namespace sorvendale::testing;

TEST(TrayLoop, RunsWithoutATrayAndQuitsOnRequest) {
    const struct {
        const char *name;
        std::optional<std::string> display;
    } cases[] = {
        {"no display", std::nullopt},
        {"display that cannot be opened", "unix:65000"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ProcessOptions opts;
        opts.env = {
            {"DISPLAY", c.display}, {"WAYLAND_DISPLAY", std::nullopt}, {"QT_QPA_PLATFORM", std::nullopt}};
        opts.input = "code 3\nmenu open-control-page\nmenu no-such-item\nrefresh\nquit\n";
        opts.timeout = std::chrono::milliseconds(20000);
        const auto r = run_process_sync({SORVENDALE_TRAY_PROBE, "/logs/bridge.log"}, opts);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("Z app: no tray icon\n"), std::string::npos) << r.err;
        EXPECT_NE(r.out.find("\nopen http://127.0.0.1:47301/?k=probe-key\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("snapshot code=3 autostart=0\n"), std::string::npos) << r.out;
        EXPECT_TRUE(r.out.ends_with("exit 0\n")) << r.out;
    }
}

/*
 * Pins the number and the label of each app status, and the values that a new snapshot starts
 * with.
 */
#include "desktop/app_status.hpp"

#include <gtest/gtest.h>

using namespace sorvendale;

TEST(StatusLabel, EveryCode) {
    const struct {
        AppStatus status;
        std::uint8_t code;
        std::string_view label;
    } cases[] = {
        {AppStatus::NotPaired, 0, "Not paired yet"},
        {AppStatus::Starting, 1, "Starting\xE2\x80\xA6"},
        {AppStatus::Connecting, 2, "Connecting to Sorvendale\xE2\x80\xA6"},
        {AppStatus::Connected, 3, "Connected"},
        {AppStatus::OtherBridgeRunning, 4, "Another Bridge is running on this computer"},
        {AppStatus::Failed, 5, "Stopped with an error"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(status_code(c.status), c.code);
        EXPECT_EQ(status_label(c.code), c.label) << int(c.code);
    }
    // 6 is the first number past the last status; an unknown code gives an empty label, not a
    // failure.
    EXPECT_EQ(status_label(6), "");
}

TEST(StatusSnapshot, StartsAsStartingWithTheVersion) {
    StatusSnapshot s;
    // 1 is the code of AppStatus::Starting in the table above.
    EXPECT_EQ(s.code, 1);
    EXPECT_EQ(s.version, "0.4.2");
    EXPECT_FALSE(s.driver_name);
    EXPECT_FALSE(s.driver_status);
}

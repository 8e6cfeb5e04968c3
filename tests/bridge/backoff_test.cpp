/*
 * Checks the reconnect delays in three steps: the base delay sequence, the random spread around it
 * and the log line that reports it. The expected values are written out as literals, so a change
 * in the formula or the wording shows up here.
 */
#include "bridge/backoff.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <vector>

namespace sorvendale {
namespace {

TEST(ReconnectBackoff, DoublesUpToTheCapAndRestartsAfterReady) {
    // In the third row three failures give 1, 2, 4; the ready session resets the base to 1, and
    // the next failure doubles it to 2. In the first row 32 would double to 64 and is held at 60.
    const struct {
        std::vector<bool> ready;
        std::vector<double> bases;
    } cases[] = {
        {{false, false, false, false, false, false, false, false, false}, {1, 2, 4, 8, 16, 32, 60, 60, 60}},
        {{true, false, false}, {1, 2, 4}},
        {{false, false, false, true, false}, {1, 2, 4, 1, 2}},
        {{true, true, true}, {1, 1, 1}},
    };
    for (const auto &c : cases) {
        ReconnectBackoff backoff;
        std::vector<double> bases;
        for (bool ready : c.ready) bases.push_back(backoff.next_base(ready));
        EXPECT_EQ(bases, c.bases);
    }
}

TEST(ReconnectBackoff, JitterSpansEightyToHundredTwentyPercent) {
    EXPECT_DOUBLE_EQ(jittered_delay(1, 0), 0.8);
    EXPECT_DOUBLE_EQ(jittered_delay(60, 0), 48.0);
    EXPECT_DOUBLE_EQ(jittered_delay(60, 65535), 72.0);
    // 32768 lies just above the middle of 0 to 65535, so the result is about 4.00001 rather than
    // exactly 4.
    EXPECT_NEAR(jittered_delay(4, 32768), 4.0, 0.0001);
    // 65535 is 255 times 257, so the loop hits both ends. A 16-bit counter would wrap and never
    // finish.
    for (unsigned r = 0; r <= 65535; r += 257) {
        const double d = jittered_delay(8, static_cast<std::uint16_t>(r));
        EXPECT_GE(d, 6.4);
        EXPECT_LE(d, 9.6 + 1e-9);
    }
}

TEST(ReconnectBackoff, LogLineShowsOneDecimal) {
    const struct {
        const char *reason;
        double seconds;
        const char *line;
    } cases[] = {
        {"closed: 1000 ", 1.04, "disconnected (closed: 1000 ); reconnecting in 1.0s"},
        {"closed", 0.8, "disconnected (closed); reconnecting in 0.8s"},
        {"x", 1.96, "disconnected (x); reconnecting in 2.0s"},
        {"x", 71.99, "disconnected (x); reconnecting in 72.0s"},
        {"", 12.345, "disconnected (); reconnecting in 12.3s"},
    };
    // A user's locale with a decimal comma changes nothing.
    for (const auto &names : {std::vector<const char *>{"C"},
                              // The German locale as POSIX systems and as Windows name it.
                              std::vector<const char *>{"de_DE.UTF-8", "German_Germany.1252"}}) {
        const char *locale = nullptr;
        for (const char *name : names)
            if (!locale && std::setlocale(LC_ALL, name) != nullptr) locale = name;
        if (!locale) {
            // A missing locale fails the test, since skipping it would hide that the decimal comma
            // was not tried.
            ADD_FAILURE() << names.front() << " is not installed (Debian: locales-all)";
            continue;
        }
        for (const auto &c : cases) EXPECT_EQ(disconnected_line(c.reason, c.seconds), c.line) << locale;
    }
    // The locale belongs to the whole process, so later tests would inherit it.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
}  // namespace sorvendale

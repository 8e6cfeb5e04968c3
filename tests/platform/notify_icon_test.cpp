/*
 * Checks how many UTF-16 units of a text fit into a limited room without splitting a surrogate
 * pair. A table pairs each text and room with the count that utf16_cut must return, mostly around
 * the tooltip limit.
 */
#include "platform/notify_icon.hpp"

#include <gtest/gtest.h>

using sorvendale::platform::notify_tooltip_units;
using sorvendale::platform::utf16_cut;

TEST(Utf16Cut, KeepsWholeCharactersWithinTheRoom) {
    const std::u16string ascii(200, u'a');
    // The pair starts at the last unit of the room and ends one past it, so the cut falls back to
    // one unit less than the limit.
    std::u16string pair_at_end(notify_tooltip_units - 1, u'a');
    pair_at_end += u"\U0001F4F1";  // a surrogate pair across the limit
    // Here the pair fills the last two units exactly, and only the 'b' after it is cut off.
    std::u16string pair_inside(notify_tooltip_units - 2, u'a');
    pair_inside += u"\U0001F4F1b";
    const struct {
        const char *name;
        std::u16string text;
        std::size_t max, keep;
    } cases[] = {
        {"short text stays", u"Sorvendale Bridge: Connected", notify_tooltip_units, 28},
        {"exactly the room", std::u16string(notify_tooltip_units, u'a'), notify_tooltip_units,
         notify_tooltip_units},
        {"long text is cut", ascii, notify_tooltip_units, notify_tooltip_units},
        {"a pair across the limit goes whole", pair_at_end, notify_tooltip_units, notify_tooltip_units - 1},
        {"a pair just inside stays", pair_inside, notify_tooltip_units, notify_tooltip_units},
        {"no room", u"abc", 0, 0},
        {"empty", u"", 5, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(utf16_cut(c.text, c.max), c.keep);
    }
}

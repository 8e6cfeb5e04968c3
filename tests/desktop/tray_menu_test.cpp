/*
 * Checks the tray menu as data, without drawing it. The action table is tested first, since its
 * order and ids are what the layout is then compared with. The layout is rendered to one string
 * per item, so that a wrong order, kind, text or enabled state shows in a single comparison, with
 * and without a log file.
 */
#include "desktop/tray_menu.hpp"

#include <gtest/gtest.h>

#include <string>

using namespace sorvendale;

TEST(TrayMenuTable, FiveActionsInOrderWithDistinctIds) {
    const auto &table = tray_menu_table();
    for (std::size_t i = 0; i < table.size(); ++i) {
        // The enum value of an action is also its row, so reordering either one alone breaks this.
        EXPECT_EQ(static_cast<std::size_t>(table[i].action), i);
        EXPECT_FALSE(table[i].id.empty());
        EXPECT_NE(table[i].id, tray_status_item_id);
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(table[i].id, table[j].id);
    }
}

TEST(TrayMenuLayout, ItemsTopToBottom) {
    // kind letter (t text, c check, - separator), text, enabled when made
    const auto render = [](bool with_log) {
        std::vector<std::string> out;
        for (const auto &item : tray_menu_layout(with_log)) {
            const char kind = item.kind == TrayMenuItem::Kind::Separator ? '-'
                              : item.kind == TrayMenuItem::Kind::Check   ? 'c'
                                                                         : 't';
            out.push_back(std::string(1, kind) + " " + std::string(item.text) +
                          (item.enabled ? "" : " (disabled)"));
        }
        return out;
    };
    const std::vector<std::string> with_log = {
        "t Starting\xE2\x80\xA6 (disabled)",
        "- ",
        "t Open Sorvendale Bridge",
        "t Open approvals in the dashboard (disabled)",
        "- ",
        "c Start when I sign in",
        "t Show log",
        "- ",
        "t Quit",
    };
    EXPECT_EQ(render(true), with_log);
    auto without_log = with_log;
    // Index 6, counted from 0 with separators included, is "Show log"; its neighbours must stay as
    // they are.
    without_log.erase(without_log.begin() + 6);
    EXPECT_EQ(render(false), without_log);
}

TEST(TrayMenuLayout, ActionItemsCarryTheTableIds) {
    const auto &table = tray_menu_table();
    std::vector<std::string_view> ids;
    for (const auto &item : tray_menu_layout(true)) {
        if (item.kind != TrayMenuItem::Kind::Separator && item.id != tray_status_item_id)
            ids.push_back(item.id);
    }
    // Stops here on a length mismatch, because the loop below indexes the table by the position in
    // ids.
    ASSERT_EQ(ids.size(), table.size());
    for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(ids[i], table[i].id);
}

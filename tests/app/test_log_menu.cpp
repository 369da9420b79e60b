/*
 * Checks the logging menu: its six items and their order, which items are greyed as logging is
 * switched on and off, Print Log's hook firing only while logging is on, and the two items of the
 * print menu.
 */
#include <gtest/gtest.h>

#include "app/log_menu.h"
#include "report/event_log.h"
#include "support/test_env.h"

namespace halvora {
namespace {

TEST(LogMenu, SixItemsInOrderGreyedByTheLoggingState) {
    test::TestEnv env;
    auto s = env.session();
    log_enable(*s);
    struct Want {
        int id;
        const char* text;
    };
    // Ids are bit values listed out of numeric order. With logging on only Enable Logging is
    // greyed; with it off every other item is.
    const Want order[] = {{1, "Enable Logging"}, {4, "View Log"},  {16, "Print Log"},
                          {2, "Save Log"},       {8, "Clear Log"}, {32, "Disable Logging"}};
    for (bool on : {true, false}) {
        if (!on) log_menu_choose(*s, {}, logm_disable);
        const auto items = log_menu_items(*s);
        ASSERT_EQ(items.size(), 6u);
        for (size_t i = 0; i < 6; ++i) {
            EXPECT_EQ(items[i].id, order[i].id);
            EXPECT_EQ(items[i].text, order[i].text);
            EXPECT_EQ(items[i].greyed, (order[i].id == logm_enable) == on) << order[i].text;
        }
    }
    EXPECT_TRUE(env.ui.messages.empty()) << "disabling shows nothing";

    // Print Log runs its hook only while logging is on.
    int printed = 0;
    LogMenuHooks h;
    h.print_log = [&] { ++printed; };
    // Logging is still off from the second pass, so the hook must not run here.
    log_menu_choose(*s, h, logm_print);
    EXPECT_EQ(printed, 0);
    log_menu_choose(*s, h, logm_enable);
    log_menu_choose(*s, h, logm_print);
    EXPECT_EQ(printed, 1);

    const auto print = print_menu_items();
    ASSERT_EQ(print.size(), 2u);
    EXPECT_EQ(print[0].text, "Print Statistics");
    EXPECT_EQ(print[0].id, 1);
    EXPECT_EQ(print[1].text, "Print Diagnostic Report");
    EXPECT_EQ(print[1].id, 2);
}

}  // namespace
}  // namespace halvora

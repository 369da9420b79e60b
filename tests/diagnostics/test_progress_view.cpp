#include <gtest/gtest.h>

#include "diagnostics/progress_view.h"
#include "support/test_env.h"

namespace halvora {
namespace {

using test::TestEnv;

TEST(ProgressFirstView, ShowsTheSetTextsWithoutReopeningTheProgress) {
    TestEnv env;
    auto s = env.session();
    progress_set_status(*s, "Analyzing System Area...");
    progress_set_drive_name(*s, "Disk 0 (64.00 MB)");
    // The scan has already closed its progress by the time the window comes up.
    s->progress.progress_active = false;
    s->progress.tick_counter = 42;

    const ProgressView v = progress_first_view(*s);
    EXPECT_EQ(v.activity, "Analyzing System Area...");
    EXPECT_FALSE(v.position.has_value());
    EXPECT_EQ(v.drive_name, "Disk 0 (64.00 MB)");
    EXPECT_EQ(v.frame, 0);
    EXPECT_FALSE(v.close_window);
    EXPECT_FALSE(s->progress.progress_active);
    EXPECT_EQ(s->progress.tick_counter, 42);
    // So the window's first tick closes it.
    EXPECT_TRUE(progress_tick_texts(*s, 0).close_window);
}

}  // namespace
}  // namespace halvora

// What follows the host-profile editor's exit: the profiles are reloaded and
// the program's hook runs (it hands the SSL extension its certificate list
// again); an editor that did not start is reported and runs no hook.
#include "foundation/host_profile.h"
#include "foundation/ui/utility_launcher.h"
#include "foundation_ui_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

namespace {

int g_hook_calls = 0;

}  // namespace

TEST(HostProfileEditorExit, RunsTheHookOnlyAfterTheEditorRan) {
    test_support::ScopedKelvaraHome home;
    uitest::BoxRecorder boxes;
    g_hook_calls = 0;
    Utility_launcher_hooks().Host_profile_editor_exited = [] { ++g_hook_calls; };
    OnOstrelleExited(nullptr, false);
    EXPECT_EQ(g_hook_calls, 0);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    OnOstrelleExited(nullptr, true);
    EXPECT_EQ(g_hook_calls, 1);
    Utility_launcher_hooks().Host_profile_editor_exited = [] {};
    OnOstrelleExited(nullptr, true);
    EXPECT_EQ(g_hook_calls, 1);
    ResetHostProfilesForTesting();
}

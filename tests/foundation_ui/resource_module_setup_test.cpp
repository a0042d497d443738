// The program's resource module is the source of the resource strings.
#include "foundation/ui/resource_module_setup.h"

#include "foundation/utilities.h"
#include "foundation_ui_test_support.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace {

// The steps build on each other: no module, one open, a refused second open, then closed again.
TEST(ResourceModuleSetup, ModuleSuppliesTheResourceStrings) {
    ResetUtilitiesForTesting();
    // With no module open, a lookup yields an empty optional, not an empty string.
    EXPECT_FALSE(LoadResourceString(124).has_value());
    const HMODULE module = OpenResourceModuleBesideProgram();
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(GetResourceModule(), module);
    EXPECT_EQ(LoadResourceString(124), std::u16string(u"SOFTWARE\\Tarnwick\\"));
    // The old text must be gone afterwards: the resource string replaces it and is not appended.
    std::u16string target = u"old";
    SetStringFromResource(target, 143u);
    EXPECT_EQ(target, u"Kelvara");

    // A file that is not a module changes nothing.
    test_support::TempDir dir;
    test_support::WriteFileBytes(dir.file("Ostravin.kvc"), "junk");
    EXPECT_EQ(OpenResourceModule(dir.file("Ostravin.kvc")), nullptr);
    EXPECT_EQ(GetResourceModule(), module);
    EXPECT_EQ(LoadResourceString(143), std::u16string(u"Kelvara"));

    CloseResourceModule();
    EXPECT_EQ(GetResourceModule(), nullptr);
    EXPECT_FALSE(LoadResourceString(124).has_value());
    // The handle value kept from before the close is no longer recognised as a resource module.
    EXPECT_FALSE(IsResourceModule(module));
}

}  // namespace

// Libraries of the system opened by name when a path first needs them, and
// the sound calls failing with an error number where there is no device.
#include "platform/audio.h"
#include "platform/dynamic_library.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

TEST(SystemLibrary, OpensALibraryByItsSonameAndFindsItsEntries) {
    const HMODULE library = LoadSystemLibrary("libz.so.1");
    ASSERT_NE(library, nullptr) << GetLastLibraryErrorText();
    EXPECT_NE(GetProcAddress(library, "zlibVersion"), nullptr);
    // A missing entry gives null and leaves the library open, so the FreeLibrary below still
    // succeeds.
    EXPECT_EQ(GetProcAddress(library, "kelvara_no_such_entry"), nullptr);
    EXPECT_TRUE(FreeLibrary(library));
}

TEST(SystemLibrary, RefusesNamesWithAFolderAndReportsMissingOnes) {
    struct Case {
        const char* name;
        DWORD error;
    };
    // A slash anywhere in the name gives the folder error, even for a path where a library may
    // well exist. A bare name that cannot be found and an empty name each have a different error.
    const std::vector<Case> cases = {
        {"", ERROR_MOD_NOT_FOUND},
        {"/lib/x86_64-linux-gnu/libc.so.6", ERROR_MODULE_OUTSIDE_FOLDER},
        {"../libc.so.6", ERROR_MODULE_OUTSIDE_FOLDER},
        {"lib/libc.so.6", ERROR_MODULE_OUTSIDE_FOLDER},
        {"libkelvara-missing.so.7", ERROR_BAD_EXE_FORMAT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LoadSystemLibrary(c.name), nullptr);
        EXPECT_EQ(GetLastLibraryError(), c.error);
        EXPECT_FALSE(GetLastLibraryErrorText().empty());
    }
    // Null stands outside the table, and only its null result is checked.
    EXPECT_EQ(LoadSystemLibrary(nullptr), nullptr);
}

TEST(Audio, AnUnknownDeviceAnswersAnErrorNumber) {
    ::setenv("KELVARA_SOUND_DEVICE", "kelvara_no_such_device", 1);
    // Zero samples are silence, so nothing would be heard even if a device did answer.
    const std::vector<std::int16_t> samples(800, 0);
    EXPECT_NE(PlayPcm16(samples.data(), samples.size(), 1, 8000), 0);
    ::unsetenv("KELVARA_SOUND_DEVICE");
    // Bad arguments have one fixed error number, while a device failure above only has to be
    // nonzero.
    EXPECT_EQ(PlayPcm16(nullptr, 10, 1, 8000), EINVAL);
}

TEST(Audio, TheMasterLevelIsOnItsScaleOrZeroWithoutAMixer) {
    // Without a mixer the level is 0, which lies inside the range, so the test also holds on a
    // machine without sound.
    const int level = GetSystemVolumeLevel();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 6);
}

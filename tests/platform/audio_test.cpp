// The sound calls failing with an error number where there is no device.
#include "platform/audio.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

TEST(Audio, AnUnknownDeviceAnswersAnErrorNumber) {
    ::setenv("KELVARA_SOUND_DEVICE", "kelvara_no_such_device", 1);
    const std::vector<std::int16_t> samples(800, 0);
    EXPECT_NE(PlayPcm16(samples.data(), samples.size(), 1, 8000), 0);
    ::unsetenv("KELVARA_SOUND_DEVICE");
    EXPECT_EQ(PlayPcm16(nullptr, 10, 1, 8000), EINVAL);
}

TEST(Audio, TheMasterLevelIsOnItsScaleOrZeroWithoutAMixer) {
    const int level = GetSystemVolumeLevel();
    EXPECT_GE(level, 0);
    EXPECT_LE(level, 6);
}

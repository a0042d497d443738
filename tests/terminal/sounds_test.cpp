// Beeps and tones: what each beep setting produces (recorded by a sink), the
// tone queue's order and bound, the tone generator's samples through ALSA's
// file plugin (no sound card needed), and the wave and PE resource readers
// on good, truncated and random images.
#include "terminal/sounds.h"

#include "core_test_support.h"
#include "connection/connection_manager.h"
#include "foundation/utilities.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/audio.h"
#include "platform/pe_resources.h"
#include "platform/wave_file.h"
#include "session/device_port.h"
#include "support/recording_sound_sink.h"
#include "support/temp_dir.h"
#include "terminal/core_services.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace {

using test_support::ReadFileBytes;
using test_support::TempDir;

// Both COM globals sit at namespace scope because the fake port installed in SetUp is a lambda
// without captures. SetUp resets them for each test, and the beep table resets them again for each
// row.
std::vector<std::string> com_writes;
int com_result = 0;  // -1: port closed; else bytes taken (0: all)

// Appends the low byte first and ignores bits above 16, so callers may pass wider values.
void put_le16(std::string& s, unsigned v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void put_le32(std::string& s, std::uint32_t v) {
    put_le16(s, v & 0xFFFF);
    put_le16(s, v >> 16);
}

// A RIFF wave image of the given samples (8 or 16 bits, 1 or 2 channels).
std::string wave_image(unsigned channels, unsigned bits, unsigned rate, const std::string& data) {
    // The fmt body is 16 bytes, so in the finished image the format tag lies at offset 20, the
    // channel count at 22, the data size at 40 and the samples at 44.
    // DamagedImagesAreRefusedCleanly patches those offsets and must change with this layout.
    std::string fmt;
    put_le16(fmt, 1);
    put_le16(fmt, channels);
    put_le32(fmt, rate);
    // Bytes per second, then bytes per frame: 8000 Hz mono at 16 bits gives 16000 and 2.
    put_le32(fmt, rate * channels * bits / 8);
    put_le16(fmt, channels * bits / 8);
    put_le16(fmt, bits);
    std::string body = "WAVEfmt ";
    put_le32(body, static_cast<std::uint32_t>(fmt.size()));
    body += fmt;
    body += "data";
    put_le32(body, static_cast<std::uint32_t>(data.size()));
    body += data;
    std::string out = "RIFF";
    // The RIFF size counts everything after its own field, from "WAVE" on. For 40 data bytes that
    // is 36 + 40 = 76. No pad byte is added for odd data; the callers here all pass an even number
    // of bytes.
    put_le32(out, static_cast<std::uint32_t>(body.size()));
    return out + body;
}

// A PE32 image with one section holding a resource directory:
// type "WAVE" -> name `name` -> language 1033 -> `payload`.
std::string pe_image(const std::u16string& name, const std::string& payload) {
    // The section is mapped at 0x1000 but stored at 0x200, so a reader that mixes up addresses and
    // file offsets cannot find the payload.
    constexpr std::uint32_t SECTION_RVA = 0x1000;
    constexpr std::uint32_t SECTION_OFFSET = 0x200;
    // Resource section layout (offsets from its start).
    std::string res;
    // Writes the 16-byte directory header; its last two fields count the named and the numeric
    // entries. The caller appends the 8-byte entries right after it.
    auto dir = [&](unsigned named, unsigned ids) {
        put_le32(res, 0);
        put_le32(res, 0);
        put_le16(res, 0);
        put_le16(res, 0);
        put_le16(res, named);
        put_le16(res, ids);
    };
    // root (16 + 8) at 0, name dir at 24, language dir at 48, data entry at 72,
    // strings at 88, payload after them.
    const std::u16string type = u"WAVE";
    // A resource string is a 16-bit length followed by UTF-16 units without a terminator. "WAVE"
    // takes 2 + 8 bytes, so the name starts at 98; with "BEEP" it ends at 108, which is already a
    // multiple of four, so the payload starts there.
    const std::uint32_t type_string = 88;
    const std::uint32_t name_string = type_string + 2 + 2 * static_cast<std::uint32_t>(type.size());
    const std::uint32_t payload_at = (name_string + 2 + 2 * static_cast<std::uint32_t>(name.size()) + 3) & ~3u;
    dir(1, 0);
    // The high bit in an entry's first field says it is a string offset instead of a number; in
    // the second field it says the target is another directory instead of a data entry. Both
    // offsets count from the start of the section.
    put_le32(res, 0x80000000u | type_string);
    put_le32(res, 0x80000000u | 24);
    dir(1, 0);
    put_le32(res, 0x80000000u | name_string);
    put_le32(res, 0x80000000u | 48);
    dir(0, 1);
    // Neither field has the high bit set: the language is a plain number and 72 is the offset of
    // the data entry itself.
    put_le32(res, 1033);
    put_le32(res, 72);
    // Unlike the offsets above, the data entry holds an address relative to the image, so the
    // section's own address is added: 0x1000 + 108 = 0x106C for a four-letter name.
    put_le32(res, SECTION_RVA + payload_at);
    put_le32(res, static_cast<std::uint32_t>(payload.size()));
    put_le32(res, 0);
    put_le32(res, 0);
    for (const std::u16string* s : {&type, &name}) {
        put_le16(res, static_cast<unsigned>(s->size()));
        for (char16_t c : *s) put_le16(res, c);
    }
    // Fills the alignment gap after the strings so that the payload lands exactly where the data
    // entry points.
    res.resize(payload_at, '\0');
    res += payload;

    std::string out(0x40, '\0');
    out[0] = 'M';
    out[1] = 'Z';
    // The field at 0x3C holds the offset of the PE signature, which follows this 0x40-byte DOS
    // header directly.
    out[0x3C] = 0x40;
    out += "PE";
    // The signature's two NULs are added separately, because appending a C string stops at its
    // first NUL.
    out += std::string(2, '\0');
    put_le16(out, 0x14C);  // machine
    put_le16(out, 1);      // sections
    put_le32(out, 0);
    put_le32(out, 0);
    put_le32(out, 0);
    // 96 bytes of fixed PE32 fields plus 16 data directories of 8 bytes each.
    put_le16(out, 224);  // optional header size
    put_le16(out, 0x2102);
    std::string optional(224, '\0');
    optional[0] = 0x0B;
    optional[1] = 0x01;
    optional[92] = 16;  // data directories
    auto set32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i) optional[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    // Data directory 2 is the resource directory: its address at offset 112 of the optional
    // header, its size at 116.
    set32(96 + 8 * 2, SECTION_RVA);
    set32(96 + 8 * 2 + 4, static_cast<std::uint32_t>(res.size()));
    out += optional;
    // The explicit length keeps the padding NULs. Without it the name would be five bytes long and
    // every later section field would shift.
    std::string section(".rsrc\0\0\0", 8);
    // Field order is virtual size, address, raw size, raw offset. The raw offset is therefore at
    // byte 20 of the section header, which the damaged image test patches.
    put_le32(section, static_cast<std::uint32_t>(res.size()));
    put_le32(section, SECTION_RVA);
    put_le32(section, static_cast<std::uint32_t>(res.size()));
    put_le32(section, SECTION_OFFSET);
    section.resize(40, '\0');
    out += section;
    // The headers end at 0x40 + 24 + 224 + 40 = 0x160; zeros fill the rest up to the section's raw
    // offset.
    out.resize(SECTION_OFFSET, '\0');
    return out + res;
}

// Reads little-endian 16-bit samples and drops an odd last byte. The unsigned casts keep a low
// byte of 0x80 or more from spreading its sign into the high byte; 41 C0 becomes 0xC041, which is
// -16319.
std::vector<std::int16_t> samples_of(const std::string& raw) {
    std::vector<std::int16_t> out(raw.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i)
        out[i] = static_cast<std::int16_t>(static_cast<unsigned char>(raw[2 * i]) | static_cast<unsigned char>(raw[2 * i + 1]) << 8);
    return out;
}

// Points the sound output at ALSA's file plugin for the test's lifetime.
class FileDevice {
public:
    // The old value is copied into a string because setenv may invalidate the pointer that getenv
    // returned.
    explicit FileDevice(const std::string& device) {
        const char* old = std::getenv("KELVARA_SOUND_DEVICE");
        had_ = old != nullptr;
        if (old) old_ = old;
        setenv("KELVARA_SOUND_DEVICE", device.c_str(), 1);
    }
    // An unset variable and an empty one are different states, so had_ decides between restoring
    // the value and removing it.
    ~FileDevice() {
        if (had_) setenv("KELVARA_SOUND_DEVICE", old_.c_str(), 1);
        else unsetenv("KELVARA_SOUND_DEVICE");
    }

private:
    bool had_ = false;
    std::string old_;
};

// Takes the place of the audio device while it exists: it reports success without playing and
// remembers how often it was called and with how many frames. The destructor must unregister it,
// or the player would keep a pointer to a dead object.
class CountingOutput : public AudioOutput {
public:
    CountingOutput() { SetAudioOutput(this); }
    ~CountingOutput() override { SetAudioOutput(nullptr); }
    int PlayPcm16(const std::int16_t*, std::size_t frames, unsigned, unsigned) override {
        ++opens;
        last_frames = frames;
        return 0;
    }
    int opens = 0;
    std::size_t last_frames = 0;
};

// Gives each test one session, a fake COM port, a watchdog counter, a log file of its own and
// known beep settings. Tests change pConfig freely and rely on SetUp to put these fields back.
class SoundsTest : public core_test::CoreTest {
protected:
    void SetUp() override {
        CoreTest::SetUp();
        make_sessions(1);
        com_writes.clear();
        com_result = 0;
        // A result of -1 records nothing. A positive result still records the whole buffer and
        // only reports fewer bytes taken, which is why the row "COM port takes fewer" expects
        // "ABC" along with 1 of 3 in the log.
        Devices().Com_port_write = [](const BYTE* data, int length) {
            if (com_result < 0) return -1;
            com_writes.emplace_back(reinterpret_cast<const char*>(data), static_cast<std::size_t>(length));
            return com_result > 0 ? com_result : length;
        };
        // Sums the argument instead of counting calls, so a call with 0 leaves the total
        // unchanged. The counter is static because this lambda has no captures either.
        Core().CheckActivityTimeouts = [](int reset) { watchdog_resets += reset; };
        watchdog_resets = 0;
        log_file = log_dir.file("sound.log");
        SetLogSettings(0, 0xFFFFFFFF, log_file.c_str(), 1024 * 1024, 1);
        pConfig->BeepsOff = 0;
        pConfig->BeepFrequencyHz = 1000;
        pConfig->BeepDurationMs = 100;
        pConfig->BeepVolume = 1;
        // An empty setting selects the plain tone, so a test that sets no sound gets the 1000 Hz,
        // 100 ms beep configured above.
        std::memset(pConfig->MessageBeepSound, 0, sizeof pConfig->MessageBeepSound);
        std::memset(pConfig->ErrorBeepSound, 0, sizeof pConfig->ErrorBeepSound);
    }
    void TearDown() override {
        // Runs while log_dir still exists, since the fixture's members are destroyed only after
        // TearDown.
        ResetLogForTesting();
        CoreTest::TearDown();
    }
    std::string log_text() { return ReadFileBytes(log_file); }

    static inline int watchdog_resets = 0;
    TempDir log_dir;
    std::string log_file;
};

TEST_F(SoundsTest, EachBeepSettingMakesItsSound) {
    // One row holds the settings, the number of beeps to signal and everything they must leave
    // behind: sink lines, COM writes, a log line and watchdog resets.
    struct Case {
        const char* name;
        const char* message_setting;
        bool beeps_off;
        int volume_step;
        int com_result;
        int message_beeps;
        int error_beeps;
        std::vector<std::string> sounds;
        std::vector<std::string> com;
        const char* log;  // a line the log must hold, or null
        int watchdog_resets;
    };
    // An error beep is two tones, 1400 Hz then 1000 Hz, each 200 ms whatever the configured
    // duration. The watchdog is reset once per beep and not per tone, so two error beeps give four
    // tones but two resets; COM beeps and silenced beeps give none.
    const Case cases[] = {
        {"COM bytes: hex byte and two backslashes", "COM:\\07\\\\", false, -1, 0, 1, 0, {}, {"\x07\\"},
         "Message Beep send 2 bytes to the COM Port", 0},
        {"COM to a closed port", "COM:AB", false, -1, -1, 1, 0, {}, {}, "Message Beep cannot send 2 bytes to closed COM Port", 0},
        {"COM port takes fewer", "COM:ABC", false, -1, 1, 1, 0, {}, {"ABC"}, "Message Beep only send 1 of 3 bytes to the COM Port", 0},
        {"empty COM data", "COM:", false, -1, 0, 1, 0, {}, {}, "Message Beep has empty COM Port data.", 0},
        {"message beep tone", "", false, -1, 0, 1, 0, {"tone 1000 100 255"}, {}, nullptr, 1},
        {"two error beeps", "", false, -1, 0, 0, 2, {"tone 1400 200 255", "tone 1000 200 255", "tone 1400 200 255", "tone 1000 200 255"}, {}, nullptr, 2},
        {"volume step 2 replaces the level", "", false, 2, 0, 1, 1, {"tone 1000 100 31", "tone 1400 200 31", "tone 1000 200 31"}, {}, nullptr, 2},
        {"beeps off", "", true, -1, 0, 1, 1, {}, {}, nullptr, 0},
        {"beeps off silences COM too", "COM:AB", true, -1, 0, 1, 0, {}, {}, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSoundSink sink;
        com_writes.clear();
        com_result = c.com_result;
        watchdog_resets = 0;
        std::snprintf(pConfig->MessageBeepSound, sizeof pConfig->MessageBeepSound, "%s", c.message_setting);
        pConfig->BeepsOff = c.beeps_off;
        // This global outlives the row. With -1 the configured volume applies, and the last rows
        // set -1 again, so step 2 does not remain after the loop.
        Volume_step = c.volume_step;
        // Message beeps come before error beeps, and the expected lines of the row that has both
        // depend on that order.
        for (int i = 0; i < c.message_beeps; ++i) SignalMessageBeep();
        for (int i = 0; i < c.error_beeps; ++i) SignalErrorBeep();
        EXPECT_EQ(c.sounds, sink.Lines());
        EXPECT_EQ(c.com, com_writes);
        // The log keeps growing over the rows. The check still tells them apart because each
        // expected text differs from those of the earlier rows.
        if (c.log) {
            EXPECT_NE(std::string::npos, log_text().find(c.log)) << log_text();
        }
        EXPECT_EQ(c.watchdog_resets, watchdog_resets);
    }
}

// A beep setting that names a wave file plays it: a name of the sound
// folder (found without regard to case, ".WAV" added when it has no
// extension) or a path with either separator. A WAVE resource of the same
// name comes first; a name that is neither plays nothing.
TEST_F(SoundsTest, AWaveFileNamedAsABeepPlays) {
    TempDir folder;
    // The configuration folder's RESOURCE.BIN: the sink answers for its resources.
    struct KeyPath {
        std::u16string kept = g_ProgramKeyPath;
        // Restoring in a destructor also covers a failed ASSERT, which returns from the test
        // early.
        ~KeyPath() { g_ProgramKeyPath = kept; }
    } key_path;
    // The key path has to change before the write below, which stores ConfigDir under it.
    g_ProgramKeyPath = u"Software\\Tarnwick\\Telnet";
    ASSERT_TRUE(RegistryWriteString(HKEY_LOCAL_MACHINE, g_ProgramKeyPath, u"ConfigDir", Utf8ToUtf16(folder.path())));
    ASSERT_TRUE(WriteFileAtomic(folder.file("RESOURCE.BIN"), "MZ"));
    const std::string ding = folder.file("ding.wav");
    ASSERT_TRUE(WriteFileAtomic(ding, wave_image(1, 16, 8000, std::string(20, '\0'))));
    // snprintf would cut a longer path without notice, and the cases would then look for the wrong
    // file.
    ASSERT_LT(ding.size(), sizeof pConfig->ErrorBeepSound);
    std::string backslashed = ding;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    // The sink reports resource names in upper case, so the expected lines need the same. The cast
    // is required because toupper is undefined for negative char values.
    const auto upper = [](std::string text) {
        for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        return text;
    };
    const std::string none = folder.file("none.wav");
    struct Case {
        const char* name;
        std::string setting;
        bool resource_found;
        std::vector<std::string> sounds;  // of one beep
    };
    // The expected search order is the resource under the full name, then the resource without the
    // ".wav" extension, then the file. "Ding" has no extension and so causes a single resource
    // lookup; a resource that is found ends the search.
    const Case cases[] = {
        {"a name of the sound folder", "Ding", false, {"resource DING", "wave " + ding}},
        {"a Linux path", ding, false,
         {"resource " + upper(ding), "resource " + upper(folder.file("ding")), "wave " + ding}},
        {"a Windows path", backslashed, false,
         {"resource " + upper(backslashed), "resource " + upper(backslashed.substr(0, backslashed.size() - 4)),
          "wave " + ding}},
        {"a resource of that name", "ding.wav", true, {"resource DING.WAV"}},
        {"neither", "chime", false, {"resource CHIME"}},
        {"a path to nothing", none, false, {"resource " + upper(none), "resource " + upper(folder.file("none"))}},
    };
    std::snprintf(pConfig->SoundFolder, sizeof pConfig->SoundFolder, "%s", folder.path().c_str());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSoundSink sink;
        sink.resources_found = c.resource_found;
        std::snprintf(pConfig->ErrorBeepSound, sizeof pConfig->ErrorBeepSound, "%s", c.setting.c_str());
        std::snprintf(pConfig->MessageBeepSound, sizeof pConfig->MessageBeepSound, "%s", c.setting.c_str());
        SignalErrorBeep();
        EXPECT_EQ(sink.Lines(), c.sounds) << "error beep";
        // Both beeps must give the same lines, so the sink is emptied before the second one.
        sink.Clear();
        SignalMessageBeep();
        EXPECT_EQ(sink.Lines(), c.sounds) << "message beep";
    }
}

// A named wave sound (a host's, a script's, the disconnect sound) with a
// path is the file itself, whichever separator it uses; a bare name is a
// file of the sound folder.
TEST_F(SoundsTest, AWaveSoundWithAPathIsTheFileItself) {
    TempDir folder;
    const std::string bye = folder.file("bye.wav");
    ASSERT_TRUE(WriteFileAtomic(bye, wave_image(1, 16, 8000, std::string(20, '\0'))));
    std::string backslashed = bye;
    std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
    std::snprintf(pConfig->SoundFolder, sizeof pConfig->SoundFolder, "%s", folder.path().c_str());
    struct Case {
        const char* name;
        std::string sound;
        int result;
        std::vector<std::string> played;
    };
    // A result of 1 means a file was found and handed to the sink; 0 means nothing was played.
    // "BYE" tests the match without regard to case and the added extension together.
    const Case cases[] = {
        {"a Linux path", bye, 1, {"wave " + bye}},
        {"a Windows path", backslashed, 1, {"wave " + bye}},
        {"a bare name", "BYE", 1, {"wave " + bye}},
        {"a path to nothing", folder.file("gone.wav"), 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingSoundSink sink;
        EXPECT_EQ(PlayWaveSound(c.sound.c_str()), c.result);
        EXPECT_EQ(sink.Lines(), c.played);
    }
    // The disconnect sound, from the connection's close.
    ASSERT_LT(bye.size(), sizeof pConfig->DisconnectSound);
    std::snprintf(pConfig->DisconnectSound, sizeof pConfig->DisconnectSound, "%s", bye.c_str());
    pConfig->ShutdownOnDisconnect = 0;
    RecordingSoundSink sink;
    // The state is set by hand, with no real connection behind it, so that the close has a
    // connected session to end. The sink must already exist here to catch the sound.
    Get_telnet_session(0)->state = TELNET_CONNECTED;
    Close_telnet_session(0, 1, 0);
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"wave " + bye}));
}

TEST_F(SoundsTest, ComDecoderStopsAtTheSettingsEnd) {
    // A backslash in the setting's last two bytes, no NUL after them: the
    // decoder must not look past the 50 bytes (the sanitizer sees an exact copy).
    std::vector<char> setting(50, 'x');
    std::memcpy(setting.data(), "COM:", 4);
    setting[48] = '\\';
    setting[49] = '4';
    const std::vector<BYTE> bytes = DecodeComBytes(setting.data(), setting.size());
    // 50 bytes less the four of "COM:" leave 46. The unfinished escape is kept as two literal
    // bytes at 48 - 4 = 44 and 49 - 4 = 45.
    ASSERT_EQ(46u, bytes.size());
    EXPECT_EQ('\\', bytes[44]);
    EXPECT_EQ('4', bytes[45]);
    setting[49] = '\\';  // two backslashes: one byte
    EXPECT_EQ(45u, DecodeComBytes(setting.data(), setting.size()).size());
}

// Refused values return 11 and must never reach the output; accepted ones must reach it in exactly
// one call holding the whole tone. Frames are 44100 per second rounded down, so 1 ms gives 44 and
// 100000 ms gives 4410000.
TEST_F(SoundsTest, ToneGeneratorRefusesOutOfRangeBeforeOpeningTheDevice) {
    CountingOutput output;
    struct Case {
        DWORD frequency, duration;
        int result;
        std::size_t frames;
    } cases[] = {
        {50, 100, 11, 0}, {20001, 100, 11, 0}, {1000, 0, 11, 0}, {1000, 100001, 11, 0},
        {100, 1, 0, 44}, {1000, 100000, 0, 4410000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frequency << " Hz " << c.duration << " ms");
        output.opens = 0;
        output.last_frames = 0;
        EXPECT_EQ(c.result, GenerateWaveTone(c.frequency, c.duration, 255));
        EXPECT_EQ(c.result == 0 ? 1 : 0, output.opens);
        EXPECT_EQ(c.frames, output.last_frames);
    }
    EXPECT_EQ(4410000u, WaveToneSamples(100000));
}

TEST_F(SoundsTest, ToneThroughAlsaIsASquareWaveOfItsPeriod) {
    TempDir dir;
    const std::string file = dir.file("tone.raw");
    FileDevice device("file:FILE=" + file + ",FORMAT=raw");
    ASSERT_EQ(0, GenerateWaveTone(1000, 100, 255));
    const std::vector<std::int16_t> s = samples_of(ReadFileBytes(file));
    // 100 ms at 44100 samples per second.
    ASSERT_EQ(4410u, s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The period is 44100 / 1000 rounded down to 44 samples. Positions 0 to 22 are low and 23
        // to 43 are high, so the low part is two samples longer. The levels are symmetric, which
        // is why -32768 does not occur.
        const std::size_t k = i % 44;
        ASSERT_EQ(2 * k <= 44 ? -32767 : 32767, s[i]) << "sample " << i;
    }
}

TEST_F(SoundsTest, QueuedTonesPlayInRequestOrderThroughAlsa) {
    TempDir dir;
    const std::string file = dir.file("tones.raw");
    // A pipe keeps every tone: the file plugin truncates a plain file per open.
    FileDevice device("file:FILE=\"|cat >>" + file + "\",FORMAT=raw");
    RequestTone(2000, 10, 255);
    RequestTone(1000, 10, 127);
    // The requests only queue the tones; the file is complete only once the queue has played out.
    WaitForSounds();
    const std::vector<std::int16_t> s = samples_of(ReadFileBytes(file));
    // Each 10 ms tone is 441 samples. The second one starts a new period at index 441, so its
    // first sample is low again.
    ASSERT_EQ(882u, s.size());
    EXPECT_EQ(-32767, s[0]);
    EXPECT_EQ(32767, s[20]);    // period 22: the second half of the first tone
    EXPECT_EQ(-16319, s[441]);  // the second tone: volume 127 is 127 * 32767 / 255
    EXPECT_EQ(16319, s[441 + 30]);
}

TEST_F(SoundsTest, ManyBeepsReturnAtOnceOnOnePlayerThread) {
    // The sink holds the first tone until released: every request must
    // return while it plays.
    struct GateSink : RecordingSoundSink {
        std::mutex m;
        std::condition_variable cv;
        bool open = false;
        // Runs on the player thread. The predicate lets a tone that arrives after the gate has
        // opened pass without a notification.
        int Tone(const ToneRequest& tone) override {
            std::unique_lock<std::mutex> lock(m);
            cv.wait(lock, [this] { return open; });
            return RecordingSoundSink::Tone(tone);
        }
    } sink;
    // The counter covers the whole process and an earlier test may already have started the
    // player, so both the total and the growth are checked.
    const int threads_before = Sound_player_threads_started;
    for (int i = 0; i < 10000; ++i) PlayMessageBeep();
    EXPECT_LE(Sound_player_threads_started, 1);
    EXPECT_LE(Sound_player_threads_started - threads_before, 1);
    // 5000 ms of 100 ms tones are kept, the rest dropped and counted.
    EXPECT_EQ(9950u, Sound_requests_dropped);
    {
        // The flag changes under the mutex, so the player cannot test it, miss the notification
        // and then sleep for good.
        std::lock_guard<std::mutex> lock(sink.m);
        sink.open = true;
    }
    sink.cv.notify_all();
    // 5000 ms / 100 ms = 50 tones, including the one held at the gate. Asking for the lines before
    // the gate opens would leave them incomplete.
    EXPECT_EQ(50u, sink.Lines().size());
    EXPECT_EQ(1, Sound_player_threads_started);
    // The burst is one log line, written when the queue has played out.
    const std::string log = log_text();
    const std::string line = "Sound queue full: 9950 sound requests were dropped";
    const std::size_t at = log.find(line);
    EXPECT_NE(std::string::npos, at) << log;
    // Searching on from the end of the first match shows that the burst did not log a second line.
    EXPECT_EQ(std::string::npos, log.find("Sound queue", at + line.size())) << log;
}

TEST_F(SoundsTest, ToneRunIsOneCappedRequestWithItsPauses) {
    RecordingSoundSink sink;
    const int threads_before = Sound_player_threads_started;
    // Pauses stand only between tones: three tones have two pauses, and none separates the run
    // from the next request.
    Queue_tones(1000, 100, 3, 50);
    PlayTone(2000, 10, 7);  // after the run, in request order
    EXPECT_EQ(sink.Lines(), (std::vector<std::string>{"tone 1000 100 255", "pause 50", "tone 1000 100 255", "pause 50",
                                                      "tone 1000 100 255", "tone 2000 10 7"}));
    EXPECT_LE(Sound_player_threads_started - threads_before, 1);

    // Nothing to play, and a run past the caps: 20 tones of at most 10 s.
    sink.Clear();
    // A zero duration, a zero count and a negative count must each queue nothing, not even a
    // pause.
    Queue_tones(1000, 0, 3, 50);
    Queue_tones(1000, 100, 0, 50);
    Queue_tones(1000, 100, -5, 50);
    EXPECT_TRUE(sink.Lines().empty());
    // Frequency, duration and count are each cut to their limit: 999900 to 65535, 99999 to 10000
    // and 9999 to MAX_TONE_RUN. The run is kept whole although 20 tones of 10 s far exceed the
    // 5000 ms that the burst of single beeps may fill.
    Queue_tones(999900, 99999, 9999, 50);
    const std::vector<std::string> lines = sink.Lines();
    EXPECT_EQ(sink.Tones(), static_cast<std::size_t>(MAX_TONE_RUN));
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.front(), "tone 65535 10000 255");
    // 20 tones with 19 pauses between them make 39 lines.
    EXPECT_EQ(lines.size(), static_cast<std::size_t>(2 * MAX_TONE_RUN - 1));
}

TEST_F(SoundsTest, AScriptsToneKeepsItsOwnVolumeNotTheBeepVolume) {
    // Scripts reach the tones through the screen port; their volume is the
    // one the script asked for, whatever the beep volume is set to.
    RecordingSoundSink sink;
    pConfig->BeepVolume = 1;
    Screen().Queue_tone_at_volume(440, 200, 85);
    // Volume 0 is still a request and must show up as a tone instead of being dropped.
    Screen().Queue_tone_at_volume(19999, 10, 0);
    PlayToneAtBeepVolume(440, 200);
    const std::vector<std::string> lines = sink.Lines();
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("tone 440 200 85", lines[0]);
    EXPECT_EQ("tone 19999 10 0", lines[1]);
    EXPECT_NE("tone 440 200 85", lines[2]) << "the beep volume must differ from the script's for this test to tell";
}

TEST_F(SoundsTest, WaveFileAndWaveResourcePlayThroughAlsa) {
    TempDir dir;
    std::string pcm;
    // A ramp from -15000 to 14700 in which no two samples are equal, so a lost, swapped or shifted
    // sample shows in the byte comparison.
    for (int i = 0; i < 100; ++i) put_le16(pcm, static_cast<unsigned>(static_cast<std::int16_t>(i * 300 - 15000)) & 0xFFFF);
    const std::string wave = wave_image(1, 16, 8000, pcm);
    const std::string file = dir.file("out.raw");
    FileDevice device("file:FILE=" + file + ",FORMAT=raw");

    const std::string wave_path = dir.file("ding.wav");
    ASSERT_TRUE(WriteFileAtomic(wave_path, wave));
    std::string error;
    EXPECT_EQ(0, PlayWaveFile(wave_path, &error)) << error;
    EXPECT_EQ(pcm, ReadFileBytes(file));

    const std::string pe_path = dir.file("RESOURCE.BIN");
    ASSERT_TRUE(WriteFileAtomic(pe_path, pe_image(u"BEEP", wave)));
    std::vector<std::uint8_t> found;
    // The lower-case name must find the resource stored as "BEEP".
    ASSERT_TRUE(FindPeResource(pe_path, u"WAVE", u"beep", &found, &error)) << error;
    EXPECT_EQ(wave, std::string(found.begin(), found.end()));
    // A missing resource returns false with an empty error, while a damaged image returns false
    // with a message. Callers can tell the two apart only by that text.
    EXPECT_FALSE(FindPeResource(pe_path, u"WAVE", u"OTHER", &found, &error));
    EXPECT_EQ("", error);
    // Without this the last comparison could pass on the output left by PlayWaveFile.
    std::remove(file.c_str());
    SoundSink player;
    EXPECT_TRUE(player.WaveResource(pe_path, u"BEEP"));
    EXPECT_EQ(pcm, ReadFileBytes(file));
}

TEST_F(SoundsTest, EightBitStereoIsWidenedToSixteen) {
    // The length is given because the data holds a zero byte. 8-bit samples are unsigned around
    // 128 and become (b - 128) * 256: 0x80 gives 0, 0xFF gives 32512, 0x00 gives -32768 and 0x81
    // gives 256.
    const std::string wave = wave_image(2, 8, 11025, std::string("\x80\xFF\x00\x81", 4));
    WaveSound sound;
    std::string error;
    ASSERT_TRUE(ReadWaveImage(reinterpret_cast<const std::uint8_t*>(wave.data()), wave.size(), &sound, &error)) << error;
    EXPECT_EQ(2u, sound.channels);
    EXPECT_EQ(2u, sound.Frames());
    EXPECT_EQ((std::vector<std::int16_t>{0, 127 * 256, -128 * 256, 256}), sound.samples);
}

TEST_F(SoundsTest, DamagedImagesAreRefusedCleanly) {
    std::string pcm(40, '\x10');
    const std::string wave = wave_image(1, 16, 8000, pcm);
    // A refusal counts only when it comes with a message.
    auto refused_wave = [](const std::string& image) {
        std::vector<std::uint8_t> copy(image.begin(), image.end());  // exact size for the sanitizer
        WaveSound sound;
        std::string error;
        const bool ok = ReadWaveImage(copy.data(), copy.size(), &sound, &error);
        return !ok && !error.empty();
    };
    // A data chunk size past the end of the file.
    std::string long_chunk = wave;
    // Raises the low byte of the data size from 40 to 127, while only 40 bytes follow.
    long_chunk[40] = '\x7F';
    EXPECT_TRUE(refused_wave(long_chunk));
    std::string not_pcm = wave;
    not_pcm[20] = 3;  // IEEE float
    EXPECT_TRUE(refused_wave(not_pcm));
    std::string four_channels = wave;
    four_channels[22] = 4;
    EXPECT_TRUE(refused_wave(four_channels));
    // Covers every cut inside the 44 header bytes; shorter sample data is not tried here.
    for (std::size_t n = 0; n < 44; ++n) EXPECT_TRUE(refused_wave(wave.substr(0, n))) << "prefix " << n;

    const std::string pe = pe_image(u"BEEP", wave);
    auto pe_result = [](const std::string& image, std::string* error) {
        std::vector<std::uint8_t> copy(image.begin(), image.end());
        std::vector<std::uint8_t> out;
        return FindPeResourceInImage(copy.data(), copy.size(), u"WAVE", u"BEEP", &out, error);
    };
    std::string error;
    // The intact image must be found first, otherwise the refusals below would prove nothing.
    ASSERT_TRUE(pe_result(pe, &error));
    // The resource directory's offset past the end of the file.
    std::string far_directory = pe;
    // 0x40 + 24 is the start of the optional header and 96 + 16 the resource directory's address;
    // its second byte turns 0x1000 into 0x7000.
    far_directory[0x40 + 24 + 96 + 16 + 1] = 0x70;  // RVA 0x7000: no section holds it
    EXPECT_FALSE(pe_result(far_directory, &error));
    EXPECT_NE("", error);
    std::string far_section = pe;
    far_section[0x40 + 24 + 224 + 20 + 2] = 0x10;  // raw data at 0x100200
    EXPECT_FALSE(pe_result(far_section, &error));
    EXPECT_NE("", error);
    // The payload runs to the last byte of the image, so even a cut of one byte must be refused.
    for (std::size_t n = 0; n < pe.size(); ++n) {
        EXPECT_FALSE(pe_result(pe.substr(0, n), &error)) << "prefix " << n;
    }
}

TEST_F(SoundsTest, RiffSizeBelowFourDoesNotWrapTheChunkWalk) {
    // A host names this file in a play-sound sequence; the RIFF size of 0..3
    // put the end before the first chunk and the length checks wrapped.
    const std::string base("RIFF\x00\x00\x00\x00WAVEjunk\x00\xff\xff\xff", 20);
    // The RIFF size counts from "WAVE", so it needs at least 4. Sizes 0 to 3 put the end at
    // offsets 8 to 11, before the first chunk at 12, whose own size field reads 0xFFFFFF00.
    for (char riff_size : {'\x00', '\x01', '\x02', '\x03'}) {
        std::string image = base;
        image[4] = riff_size;
        SCOPED_TRACE(static_cast<int>(riff_size));
        std::vector<std::uint8_t> copy(image.begin(), image.end());
        WaveSound sound;
        std::string error;
        EXPECT_FALSE(ReadWaveImage(copy.data(), copy.size(), &sound, &error));
        EXPECT_NE("", error);
    }
    // The same bytes as a file and as the WAVE resource of a resource file.
    TempDir dir;
    const std::string wave_path = dir.file("w.wav");
    ASSERT_TRUE(WriteFileAtomic(wave_path, base));
    std::string error;
    EXPECT_EQ(-1, PlayWaveFile(wave_path, &error));
    EXPECT_NE("", error);
    const std::string pe_path = dir.file("RESOURCE.BIN");
    ASSERT_TRUE(WriteFileAtomic(pe_path, pe_image(u"BEEP", base)));
    SoundSink player;
    EXPECT_FALSE(player.WaveResource(pe_path, u"BEEP"));
}

TEST_F(SoundsTest, WaveFilesThatAreFifosOrDevicesAreRefusedWithoutWaiting) {
    // A FIFO named w.wav once hung the player, and the exit waiting for it.
    TempDir dir;
    const std::string fifo = dir.file("w.wav");
    // Opening a FIFO for reading normally blocks until a writer appears, and none ever does here;
    // /dev/zero below would never reach an end. A reader that does not check the file type first
    // would hang this test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string pe_fifo = dir.file("RESOURCE.BIN");
    ASSERT_EQ(::mkfifo(pe_fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        std::string error;
        EXPECT_EQ(-1, PlayWaveFile(path, &error));
        EXPECT_NE(error.find(path), std::string::npos) << error;
        EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    }
    std::vector<std::uint8_t> found;
    std::string error;
    EXPECT_FALSE(FindPeResource(pe_fifo, u"WAVE", u"BEEP", &found, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    SoundSink player;
    EXPECT_FALSE(player.WaveResource(pe_fifo, u"BEEP"));
}

TEST_F(SoundsTest, RandomImagesNeverCrashTheReaders) {
    // The fixed seed makes each run produce the same images, so a failure can be repeated.
    std::mt19937 rng(37);
    const std::string wave = wave_image(2, 16, 22050, std::string(64, '\x22'));
    const std::string pe = pe_image(u"BEEP", wave);
    for (int round = 0; round < 3000; ++round) {
        // Odd rounds damage the wave and even rounds the PE image, but both readers get every
        // image, so each also sees the other's format.
        std::string image = round % 2 ? wave : pe;
        const int flips = 1 + static_cast<int>(rng() % 8);
        for (int f = 0; f < flips; ++f) image[rng() % image.size()] = static_cast<char>(rng());
        std::vector<std::uint8_t> copy(image.begin(), image.end());
        WaveSound sound;
        std::string error;
        // Damage may miss the fields that matter, so acceptance is allowed; the result must then
        // still be bounded by the image. The exact-size copy lets a sanitizer notice any read past
        // its end.
        if (ReadWaveImage(copy.data(), copy.size(), &sound, &error)) {
            EXPECT_TRUE(sound.channels == 1 || sound.channels == 2);
            EXPECT_LE(sound.samples.size() * sound.bits / 8, copy.size());
        }
        std::vector<std::uint8_t> out;
        if (FindPeResourceInImage(copy.data(), copy.size(), u"WAVE", u"BEEP", &out, &error)) {
            EXPECT_LE(out.size(), copy.size());
        }
    }
}

}  // namespace

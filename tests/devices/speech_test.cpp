// The speech wrappers: the settings-text reader on a recording engine, the
// text-to-speech wrapper against Sayburn.so (audio through ALSA's file
// plugin), and the speech-to-text wrapper against Harkwell.so with the
// committed fixtures and against a stand-in recogniser that holds a
// recognition until the test lets it end.
#include "devices/speech/speech_ports.h"
#include "devices/speech/speech_settings.h"
#include "devices/speech/speech_to_text.h"
#include "devices/speech/speech_worker.h"
#include "devices/speech/text_to_speech.h"

#include "platform/dynamic_library.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/main_window_messages.h"
#include "session/main_window_port.h"
#include "session/reformatter_port.h"
#include "session/screen_port.h"
#include "session/session_modules.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// ---- The settings-text reader

struct RecordingEngine {
    // Current values under the bare names, without the "tts_" prefix. The tests expect these
    // starting numbers back as the old values, such as 100 for the rate.
    std::map<std::string, int> values{{"rate", 100}, {"volume", 50}, {"voice", 0}, {"punctuation", 0}};
    // Highest value of each setting, which also decides which settings exist: a name missing here
    // gets -1 from get_max and is refused by change.
    std::map<std::string, int> max{{"rate", 450}, {"volume", 200}, {"voice", 3}, {"punctuation", 2}};
    // Texts that find turns into numbers. "500" is listed so that a number above the voice maximum
    // of 3 can still be found as a text, giving 3.
    std::map<std::string, int> names{{"Alice, the first", 1}, {"Bob", 2}, {"500", 3}, {"some", 1}};
    std::vector<std::string> log;
    std::vector<std::u16string> warnings;

    // The callbacks capture this recorder's address, so it must outlive the engine it returns.
    // With boxes false, warn is left as the engine's constructor made it.
    SpeechSettingsEngine engine(bool boxes) {
        SpeechSettingsEngine e;
        e.prefix = "tts_";
        e.get_max = [this](const char* n) { return max.count(n) ? max[n] : -1; };
        e.get = [this](const char* n) { return values.count(n) ? values[n] : -1; };
        e.change = [this](const char* n, int v) {
            // Logged before the check, so a refused change shows up in the log too. An empty log
            // therefore proves that the engine was not asked at all.
            log.push_back(std::string(n) + "=" + std::to_string(v));
            if (!max.count(n) || v > max[n]) return false;
            values[n] = v;
            return true;
        };
        // The setting's name is ignored, so a text means the same number for every setting. An
        // unknown text such as "Carol" gives -1.
        e.find = [this](const char*, const char16_t* text) {
            const std::string t = Utf16ToUtf8(text);
            return names.count(t) ? names[t] : -1;
        };
        if (boxes) e.warn = [this](const std::u16string& text) { warnings.push_back(text); };
        return e;
    }
};

// One text covers a prefix in capitals, a name without its prefix, blanks around the equal sign,
// both separators and a comma inside quotes that must not end the item.
TEST(SpeechSettingsText, ReadsItemsSeparatedByCommaAndSemicolonWithQuotedCommas) {
    RecordingEngine r;
    std::vector<SpeechSettingRestore> restore;
    EXPECT_EQ(ApplySpeechSettingsText(r.engine(true), u"TTS_rate = 200, tts_voice=\"Alice, the first\" ; volume=80",
                                      &restore, 20),
              1);
    // The quoted voice reaches the engine as 1, the number that names holds for "Alice, the
    // first".
    EXPECT_EQ(r.log, (std::vector<std::string>{"rate=200", "voice=1", "volume=80"}));
    EXPECT_TRUE(r.warnings.empty());
    // The restore list holds the values from before each change, in the order of the changes: rate
    // 100 although it is now 200, voice 0 although it is now 1.
    ASSERT_EQ(restore.size(), 3u);
    EXPECT_EQ(restore[0].name, "rate");
    EXPECT_EQ(restore[0].value, 100);
    EXPECT_EQ(restore[1].name, "voice");
    EXPECT_EQ(restore[1].value, 0);
}

TEST(SpeechSettingsText, CasesOfTheGrammar) {
    struct Case {
        const char* name;
        const char16_t* text;
        int result;
        std::vector<std::string> changes;
        std::vector<std::u16string> warnings;
    };
    // Changes made before a bad item are not undone: in the first row rate=120 is logged although
    // the result is 0. In the second, 500 is above the voice maximum of 3, so it is looked up in
    // names and becomes 3. The null text in the last row marks a text that the loop has to build.
    const Case cases[] = {
        {"no equal sign ends the call, earlier items stay", u"tts_rate=120, volume 80", 0, {"rate=120"},
         {u"The setting \"tts_volume 80\" must be followed by an equal sign ('=')."}},
        {"number above the maximum is looked up as text", u"tts_voice=500", 1, {"voice=3"}, {}},
        {"unknown setting", u"tts_pitch=3", 0, {}, {u"The setting tts_pitch is not supported."}},
        {"value the engine rejects", u"tts_voice=Carol", 0, {}, {u"The value \"Carol\" is not supported for setting tts_voice."}},
        {"empty value counts as 0", u"tts_punctuation=", 1, {"punctuation=0"}, {}},
        {"blanks inside a value stay", u"tts_voice= some ", 1, {"voice=1"}, {}},
        {"unclosed quote runs to the end", u"tts_voice=\"Bob", 1, {"voice=2"}, {}},
        {"name over 195 characters", nullptr, 0, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh engine for each row, so neither values nor logged changes carry over from the
        // row before.
        RecordingEngine r;
        // For the null row, the prefix is followed by 196 letters, just past the limit in the
        // row's title.
        std::u16string text = c.text ? c.text : u"tts_" + std::u16string(196, u'n') + u"=1";
        EXPECT_EQ(ApplySpeechSettingsText(r.engine(true), text, nullptr, 0), c.result);
        EXPECT_EQ(r.log, c.changes);
        if (c.text) {
            EXPECT_EQ(r.warnings, c.warnings);
        } else {
            // The long name would be awkward to spell out in the table, so here just the number of
            // warnings is checked.
            EXPECT_EQ(r.warnings.size(), 1u);
        }
    }
}

TEST(SpeechSettingsText, NameHoldingANulIsTheNameTheEngineSees) {
    RecordingEngine r;
    std::vector<SpeechSettingRestore> restore;
    // The length is given because the constructor would otherwise stop at the NUL: 8 characters
    // for the name, 1 for the NUL, 4 for "junk", 1 for the equal sign and 3 for "200" make 17.
    const std::u16string text(u"tts_rate\0junk=200", 17);
    EXPECT_EQ(ApplySpeechSettingsText(r.engine(true), text, &restore, 3), 1);
    EXPECT_EQ(r.log, (std::vector<std::string>{"rate=200"}));
    ASSERT_EQ(restore.size(), 1u);
    // The restore entry must carry the name cut at the NUL as well, or putting the old value back
    // would address a different setting from the one changed.
    EXPECT_EQ(restore[0].name, "rate");
    EXPECT_EQ(restore[0].value, 100);
}

TEST(SpeechSettingsText, ValuesOverTheLimitAreRefused) {
    RecordingEngine r;
    // One digit more than the limit allows, so an off-by-one in the length check would let it
    // through.
    const std::u16string text = u"tts_voice=" + std::u16string(SPEECH_SETTING_VALUE_MAX + 1, u'7');
    EXPECT_EQ(ApplySpeechSettingsText(r.engine(true), text, nullptr, 0), 0);
    // Nothing logged means the value was refused before it got to the engine, not by it.
    EXPECT_TRUE(r.log.empty());
    ASSERT_EQ(r.warnings.size(), 1u);
}

TEST(SpeechSettingsText, TemporarySettingsSplitAtCommas) {
    // "junk" has no equal sign and is dropped without ending the split, so the pair after it is
    // still found. Quotes and outer blanks are removed from the values.
    const auto pairs = SplitTemporarySettings(" tts_rate = \"300\",junk, tts_voice=\"en\" ");
    ASSERT_EQ(pairs.size(), 2u);
    EXPECT_EQ(pairs[0].name, "tts_rate");
    EXPECT_EQ(pairs[0].value, "300");
    EXPECT_EQ(pairs[1].name, "tts_voice");
    EXPECT_EQ(pairs[1].value, "en");
}

// ---- Boxes

struct BoxRecorder {
    // Stands in for the user: each box is recorded and answered with OK at once, so a test does
    // not stop at a box. The handler holds this object's address, so the recorder must not be
    // moved or copied while installed.
    BoxRecorder() {
        SetMessageBoxHandler([this](const PlatformMessageBox& box) {
            texts.push_back(box.text);
            return IDOK;
        });
    }
    // Takes the handler out again, since it would otherwise write into a destroyed recorder.
    ~BoxRecorder() { SetMessageBoxHandler({}); }
    std::vector<std::u16string> texts;
};

// ---- Text-to-speech against Sayburn.so

// Points the sound output at ALSA's file plugin, raw samples into `file`.
class FileDevice {
public:
    explicit FileDevice(const std::string& file) {
        // The 1 lets setenv replace a value already in the environment. A file /t/speech.raw gives
        // "file:FILE=/t/speech.raw,FORMAT=raw".
        setenv("KELVARA_SOUND_DEVICE", ("file:FILE=" + file + ",FORMAT=raw").c_str(), 1);
    }
    ~FileDevice() { unsetenv("KELVARA_SOUND_DEVICE"); }
};

std::size_t file_size(const std::string& path) {
    // Opening at the end makes the first tellg the size. A file that does not exist yet counts as
    // 0, so tests can poll it before the first sample is written.
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    return in ? static_cast<std::size_t>(in.tellg()) : 0;
}

class TtsTest : public ::testing::Test {
protected:
    // The folder must be set before Load, which is given a bare file name. The global pointer is
    // set last: if the load fails, the assertion leaves SetUp early and the wrappers still see no
    // engine.
    void SetUp() override {
        SetModuleFolder(KELVARA_PROGRAM_DIR);
        tts_.reset(static_cast<CTextToSpeechExtensionInterface*>(CTextToSpeechExtensionInterface::Create()));
        ASSERT_TRUE(tts_->Load(u"Sayburn.so"));
        g_pTtsEngine = tts_.get();
    }
    // The global pointer is cleared before the object behind it is destroyed, so no wrapper call
    // can reach a dead engine. TtsWithoutEngine also counts on finding it null.
    void TearDown() override {
        g_pTtsEngine = nullptr;
        tts_.reset();
        SetModuleFolder("");
    }
    // Speaks and waits until everything queued was spoken.
    std::size_t spoken_bytes(const std::u16string& text, const char16_t* settings) {
        // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ(TtsTextToSpeechWithSettings(0, text.c_str(), 0, 0, settings), 1);
        Wait_pumping([] { return TtsAllComplete() != 0; }, 5);
        // This is the size of the whole file, not the growth since the last call. Tests that
        // compare two calls rely on the file starting anew with each utterance.
        return file_size(audio_);
    }
    // The order of these members matters: the path needs the folder, and the device needs the
    // path. Destruction runs backwards, so the environment variable is removed before the folder
    // object goes.
    test_support::TempDir dir_;
    std::string audio_ = dir_.file("speech.raw");
    FileDevice device_{audio_};
    std::unique_ptr<CTextToSpeechExtensionInterface> tts_;
};

TEST_F(TtsTest, SettingsTextChangesTheEngine) {
    BoxRecorder boxes;
    // The engine is asked for the description of voice 1 instead of the test fixing a name.
    // Sending that text back must then end at number 1 again.
    const std::string voice = TtsGetSettingValueDesc(0, "voice", 1);
    ASSERT_FALSE(voice.empty());
    const std::u16string text = u"tts_rate = 220, tts_volume=90; tts_voice=\"" + Utf8ToUtf16(voice) + u"\"";
    EXPECT_EQ(TtsApplySettings(0, text.c_str(), nullptr, 0, true), 1);
    EXPECT_EQ(TtsGetSetting(0, "rate"), 220);
    EXPECT_EQ(TtsGetSetting(0, "volume"), 90);
    EXPECT_EQ(TtsGetSetting(0, "voice"), 1);
    EXPECT_TRUE(boxes.texts.empty());

    EXPECT_EQ(TtsApplySettings(0, u"tts_rate=9999", nullptr, 0, true), 0);
    // With the last argument false, the unknown tts_colour neither opens a box nor turns the
    // result into 0, and the rate set before it stays at 150.
    EXPECT_EQ(TtsApplySettings(0, u"tts_rate=150, tts_colour=3", nullptr, 0, false), 1);
    EXPECT_EQ(TtsApplySettings(0, u"tts_rate", nullptr, 0, true), 0);
    // Two boxes for three calls: the quiet call in the middle added none.
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{
                               u"The value \"9999\" is not supported for setting tts_rate.",
                               u"The setting \"tts_rate\" must be followed by an equal sign ('=')."}));
    EXPECT_EQ(TtsGetSetting(0, "rate"), 150);
}

TEST_F(TtsTest, AudioIsWrittenThroughTheFilePlugin) {
    ASSERT_GT(spoken_bytes(u"Sign on to the host.", nullptr), 4000u);
    const std::string raw = test_support::ReadFileBytes(audio_);
    // A file of pure silence would pass the size check above, so at least one byte must differ
    // from zero.
    EXPECT_NE(raw.find_first_not_of('\0'), std::string::npos);
}

TEST_F(TtsTest, TemporarySettingsSpeakTheTextAndComeBack) {
    // A known starting rate, so that both the shorter speech at 400 and the return to 175 can be
    // told apart from the engine's default.
    ASSERT_EQ(TtsChangeSetting(0, "rate", 175), 1);
    const std::u16string text = u"one two three four five six seven eight nine ten";
    const std::size_t normal = spoken_bytes(text, nullptr);
    const std::size_t fast = spoken_bytes(text, u"tts_rate=400");
    // The "set" item ran before the text, the "restore" item after it.
    EXPECT_LT(fast * 3, normal * 2);
    EXPECT_EQ(TtsGetSetting(0, "rate"), 175);
    // A temporary value equal to the current one queues no items: spoken at
    // the normal rate (to within the engine's few milliseconds of
    // difference between two utterances).
    const std::size_t same = spoken_bytes(text, u"tts_rate=175");
    // Together the two checks allow about 5 percent either way. With normal at 95000 bytes, same
    // must lie above 90250 and below 100000.
    EXPECT_GT(same * 20, normal * 19);
    EXPECT_LT(same * 19, normal * 20);
}

TEST_F(TtsTest, PlayRequestRestoresTemporarySettingsAfterTheText) {
    ASSERT_EQ(TtsChangeSetting(0, "volume", 100), 1);
    SpeakRequest request;
    // The persistent part is meant to outlast the text and the temporary part is not, so the
    // checks below expect the new rate of 200 but the old volume of 100.
    request.persistent = u"tts_rate=200";
    request.temporary = u"tts_volume=30";
    request.text = u"Next screen.";
    EXPECT_EQ(TtsPlayRequest(request), 1);
    Wait_pumping([] { return TtsAllComplete() != 0; }, 5);
    EXPECT_EQ(TtsGetSetting(0, "rate"), 200);
    EXPECT_EQ(TtsGetSetting(0, "volume"), 100);
    EXPECT_GT(file_size(audio_), 0u);
}

TEST_F(TtsTest, CancelDuringSpeechKeepsTheRestoreItems) {
    // The starting pitch differs from the temporary 20, so a lost restore item would show as 20 at
    // the end.
    ASSERT_EQ(TtsChangeSetting(0, "pitch", 50), 1);
    std::u16string long_text;
    // 60 sentences of 41 characters, 2460 in all, long enough for the cancel to arrive while the
    // engine is still speaking.
    for (int i = 0; i < 60; ++i) long_text += u"This sentence is spoken again and again. ";
    ASSERT_EQ(TtsTextToSpeechWithSettings(0, long_text.c_str(), 0, 0, u"tts_pitch=20"), 1);
    ASSERT_EQ(TtsTextToSpeechW(0, u"And this text is never spoken.", 0, 0), 1);
    // Speaking: the engine's samples reach the file.
    Wait_pumping([this] { return file_size(audio_) > 0; }, 1);
    // The cancel has to drop the rest of the long text and the text queued behind it, but still
    // let the item that puts the pitch back run.
    TtsCancel(0);
    Wait_pumping([] { return TtsAllComplete() != 0; }, 5);
    EXPECT_EQ(TtsGetSetting(0, "pitch"), 50);
    // Far less than the whole text (about four minutes of samples).
    EXPECT_LT(file_size(audio_), 22050u * 2 * 60);
}

TEST_F(TtsTest, WaitFlagSpeaksAfterTheQueueHasDrained) {
    ASSERT_EQ(TtsTextToSpeechW(0, u"First the queued text.", 0, 0), 1);
    // The third argument is the wait flag. The call returns after the queued text and its own text
    // are both done, which is why completion is checked next without pumping.
    EXPECT_EQ(TtsTextToSpeechW(0, u"Then this one.", 1, 0), 1);
    EXPECT_EQ(TtsAllComplete(), 1);
    EXPECT_GT(file_size(audio_), 0u);
}

// A host's speech string and a page's text are spoken, and the session's
// speech indicator is refreshed after each; without an engine neither
// speaks nor touches the indicator.
TEST_F(TtsTest, HostAndPageSpeechRefreshTheSpeechIndicator) {
    // Static, so that the lambda can use it without a capture. It is cleared by hand because it
    // keeps its contents if the test runs again.
    static std::vector<int> refreshed;
    refreshed.clear();
    Bind_speech_ports();
    Screen().Refresh_speech_indicator = [](int session) { refreshed.push_back(session); };
    Devices().Speak_text(1, "Sign on.", 8);
    Devices().Speak_page_text(2, "Next page.");
    Wait_pumping([] { return TtsAllComplete() != 0; }, 5);
    EXPECT_EQ(refreshed, (std::vector<int>{1, 2}));
    EXPECT_GT(file_size(audio_), 0u);

    // Hides the engine from the wrappers without destroying it; the fixture still owns it and
    // deletes it in TearDown.
    g_pTtsEngine = nullptr;
    refreshed.clear();
    Devices().Speak_text(1, "Sign on.", 8);
    Devices().Speak_page_text(2, "Next page.");
    EXPECT_TRUE(refreshed.empty());
    // The ports are shared by the whole program, so the recording lambda must not stay behind for
    // later tests.
    Reset_ports();
}

TEST(TtsWithoutEngine, WrappersAnswerTheirDefaults) {
    // Guards the test's precondition: an engine left behind by another test would make the answers
    // below meaningless.
    ASSERT_EQ(g_pTtsEngine, nullptr);
    EXPECT_EQ(TtsAvailable(0), 0);
    EXPECT_EQ(TtsGetSetting(0, "rate"), -1);
    EXPECT_EQ(TtsTextToSpeechW(0, u"x", 0, 0), 0);
    EXPECT_EQ(TtsApplySettings(0, u"tts_rate=1", nullptr, 0, true), 0);
    EXPECT_FALSE(TtsCanCalibrateSpeaker());
    // Starts with a letter so that the check below proves the call wrote an empty string, and did
    // not just leave the buffer alone.
    char buffer[8] = "x";
    TtsGetErrorDesc(0, buffer, 8);
    EXPECT_EQ(buffer[0], 0);
}

// ---- Speech-to-text

// The user-interface thread's side: the worker's "results ready" call wakes
// the test, which then delivers them as the main window would.
std::mutex ready_mutex;
std::condition_variable ready_cv;
// Guarded by ready_mutex. Because wake-ups are counted, one that comes before the test starts
// waiting is not lost.
int ready_count = 0;
void results_ready() {
    std::lock_guard<std::mutex> lock(ready_mutex);
    ++ready_count;
    ready_cv.notify_all();
}

// One "session:state" entry for each change of the speech indicator, in order. It lives outside
// the fixture so that a lambda without captures can reach it.
std::vector<std::string> indicator_log;

class SttTest : public ::testing::Test {
protected:
    void SetUp() override {
        Speech_hooks().Results_ready = results_ready;
        Speech_config_folder = KELVARA_SPEECH_FIXTURES;
        indicator_log.clear();
        Screen().Set_speech_state = [](int session, int state) {
            indicator_log.push_back(std::to_string(session) + ":" + std::to_string(state));
        };
    }
    // The wrapper is destroyed while the hooks are still in place, because its worker may yet call
    // Results_ready as it ends. The wait time is put back because one test shortens it.
    void TearDown() override {
        g_pSttEngine = nullptr;
        stt_.reset();
        Reset_speech_hooks();
        Speech_shutdown_wait_ms = 20000;
        Reset_core_state();
        SetModuleFolder("");
    }
    void load(const char* folder, const char16_t* name) {
        SetModuleFolder(folder);
        stt_.reset(static_cast<CSpeechToTextExtensionInterface*>(CSpeechToTextExtensionInterface::Create()));
        ASSERT_TRUE(stt_->Load(name));
        // A module kept mapped by an earlier test keeps its values: start clean.
        if (auto reset = reinterpret_cast<void (*)()>(GetProcAddress(stt_->GetModule(), "KvStandInReset"))) reset();
        g_pSttEngine = stt_.get();
    }
    // Delivers until `finished` is true.
    void deliver_until(const std::function<bool()>& finished) {
        // The condition is tested before the wait, so a request that has already finished does not
        // need another wake-up.
        while (!finished()) {
            std::unique_lock<std::mutex> lock(ready_mutex);
            ready_cv.wait(lock, [] { return ready_count > 0; });
            // One delivery may serve several wake-ups, so the count goes to 0 rather than down by
            // one. A wake-up during the delivery raises it again and is seen in the next round.
            ready_count = 0;
            // Unlocked before delivering, because results_ready takes the same mutex and the
            // worker would otherwise be held up for the whole delivery.
            lock.unlock();
            SttDeliverResults();
        }
    }
    std::string fixture(const std::string& name) { return std::string(KELVARA_SPEECH_FIXTURES) + "/" + name + ".wav"; }
    std::unique_ptr<CSpeechToTextExtensionInterface> stt_;
};

// The memory a queued request is answered into. places() hands out pointers to these members, so a
// Request must stay where it is until it is done or its places have been forgotten.
struct Request {
    char16_t text[100] = {};
    std::atomic<int> done{0};
    // Starts at -1, which differs from both answers the tests expect, 0 and 1, so a result that
    // was not written cannot pass.
    std::atomic<int> result{-1};
    SttRequestPlaces places() {
        SttRequestPlaces p;
        p.text = text;
        // Counted in characters, not bytes, and must match the size of the text array above.
        p.capacity = 100;
        p.done = &done;
        p.result = &result;
        return p;
    }
};

TEST_F(SttTest, FixturesDecodeToTheirPhrases) {
    load(KELVARA_PROGRAM_DIR, u"Harkwell.so");
    // The fixtures that decode right (the benchmark measures all of them).
    const std::pair<const char*, const char16_t*> fixtures[] = {
        {"sign_on", u"sign on"}, {"sign_off", u"sign off"}, {"previous_screen", u"previous screen"},
        {"help", u"help"},       {"cancel", u"cancel"},     {"yes", u"yes"},
        {"no", u"no"},           {"enter", u"enter"},       {"clear", u"clear"},
        {"zero", u"zero"},       {"one", u"one"},           {"two", u"two"},
        {"three", u"three"},     {"five", u"five"},         {"eight", u"eight"},
    };
    for (const auto& [name, phrase] : fixtures) {
        SCOPED_TRACE(name);
        ASSERT_EQ(SttSetAudioTestFile(0, Utf8ToUtf16(fixture(name)).c_str(), 0, 0), 1);
        // Starts as "x", so a call that reports success without writing any text fails the
        // comparison.
        char16_t text[100] = {u'x'};
        SttRequestPlaces places;
        places.text = text;
        places.capacity = 100;
        // No done or result place is given, which makes this an immediate request: the text is
        // there when the call returns, with no delivery step.
        EXPECT_EQ(SttSpeechToText(0, places, "commands", 1, "test"), 1);
        EXPECT_EQ(std::u16string(text), phrase);
        const int confidence = SttGetLastConfidenceValue(0);
        EXPECT_GE(confidence, 0);
        EXPECT_LE(confidence, 100);
    }
}

TEST_F(SttTest, QueuedRequestIsDeliveredOnTheCallersThread) {
    load(KELVARA_PROGRAM_DIR, u"Harkwell.so");
    ASSERT_EQ(SttSetAudioTestFile(1, Utf8ToUtf16(fixture("sign_off")).c_str(), 0, 0), 1);
    // With a done place the request is queued instead. The 1 returned below means it was accepted;
    // the recognition's own outcome arrives later in result.
    Request r;
    // The ".BNF" ending (any case) is not part of the grammar's name.
    ASSERT_EQ(SttSpeechToText(1, r.places(), "commands.BNF", 1, "Started by Script: test"), 1);
    deliver_until([&] { return r.done.load() != 0; });
    EXPECT_EQ(r.result.load(), 1);
    EXPECT_EQ(std::u16string(r.text), u"sign off");
    // The indicator of session 1 goes on once and off once for the request.
    EXPECT_EQ(indicator_log, (std::vector<std::string>{"1:1", "1:0"}));
}

TEST_F(SttTest, GrammarNames) {
    struct Case {
        std::string given;
        bool accepted;
        std::string engine;
    };
    // The ending is removed in any mix of cases, even when that leaves an empty name. Names with a
    // slash or backslash are refused, which keeps a name from leading into another folder. The
    // last two rows sit on both sides of the limit of 255 characters.
    const Case cases[] = {
        {"commands.BNF", true, "commands"}, {"abc", true, "abc"},   {"x.bnf", true, "x"},
        {".Bnf", true, ""},                 {"../x", false, ""},    {"a/b", false, ""},
        {"a\\b", false, ""},                {std::string(255, 'g'), true, std::string(255, 'g')},
        {std::string(256, 'g'), false, ""},
    };
    for (const Case& c : cases) {
        // Cuts the trace to 20 characters so that the names of 255 and 256 letters do not flood
        // the output.
        SCOPED_TRACE(c.given.substr(0, 20));
        std::string out = "unchanged";
        EXPECT_EQ(SttGrammarName(c.given.c_str(), &out), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(out, c.engine);
        }
    }
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    Request r;
    EXPECT_EQ(SttSpeechToText(0, r.places(), "../x", 1, "test"), 0);
    // A refused request leaves its places untouched: done stays 0, so a caller that waited for it
    // after a return of 0 would wait forever.
    EXPECT_EQ(r.done.load(), 0);
}

TEST_F(SttTest, ImmediateRequestFinishesQueuedOnes) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    auto set = reinterpret_cast<void (*)(const char*, std::int64_t)>(GetProcAddress(stt_->GetModule(), "KvStandInSet"));
    auto set_text = reinterpret_cast<void (*)(const char16_t*)>(GetProcAddress(stt_->GetModule(), "KvStandInSetText"));
    auto running = reinterpret_cast<int (*)()>(GetProcAddress(stt_->GetModule(), "KvSttRunning"));
    set("Hold", 1);
    set_text(u"yes");
    Request first, second, third;
    // Puts something in the buffer so that the later check for an empty text shows that ending the
    // request cleared it.
    second.text[0] = u'x';
    ASSERT_EQ(SttSpeechToText(0, first.places(), "commands", 1, "first"), 1);
    ASSERT_EQ(SttSpeechToText(0, second.places(), "commands", 1, "second"), 1);
    ASSERT_EQ(SttSpeechToText(0, third.places(), "commands", 1, "third"), 1);
    // The first request must be inside the recogniser before the immediate one is made; otherwise
    // it would still be queued and end the way the other two do.
    Wait_pumping([&] { return running() == 1; }, 1);
    set("Hold", 0);
    char16_t text[100] = {};
    SttRequestPlaces places;
    places.text = text;
    places.capacity = 100;
    EXPECT_EQ(SttSpeechToText(0, places, "commands", 1, "now"), 1);
    EXPECT_EQ(std::u16string(text), u"yes");
    // The queued ones ended unrun; the running one was cancelled.
    for (Request* r : {&second, &third}) {
        // Checked without any delivery: the queued requests were already finished when the
        // immediate call returned. The first one still needs deliver_until below.
        EXPECT_EQ(r->done.load(), 1);
        EXPECT_EQ(r->result.load(), 0);
        EXPECT_EQ(r->text[0], 0);
    }
    deliver_until([&] { return first.done.load() != 0; });
    EXPECT_EQ(first.result.load(), 0);
}

TEST_F(SttTest, ActedOnTextGivesZero) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    auto set_text = reinterpret_cast<void (*)(const char16_t*)>(GetProcAddress(stt_->GetModule(), "KvStandInSetText"));
    set_text(u"sign off");
    static std::vector<std::u16string> offered;
    offered.clear();
    // Returning true means the text was carried out as an action. The request then answers 0, as
    // the caller has nothing left to do with the text.
    Reformatter().Perform_action_string = [](int, const char16_t* text, int mode) {
        // Joins text and mode into one string, so mode 2 gives "sign off/2". This works for modes
        // of one digit.
        offered.push_back(text + std::u16string(u"/") + char16_t(u'0' + mode));
        return true;
    };
    char16_t text[100] = {};
    SttRequestPlaces places;
    places.text = text;
    places.capacity = 100;
    // The immediate path gives the 0 as its return value, while the queued path below gives it
    // through result. Both must offer the text to the reformatter first.
    EXPECT_EQ(SttSpeechToText(2, places, "commands", 2, "Screen Reformatter Speech-to-Text"), 0);
    Request r;
    ASSERT_EQ(SttSpeechToText(2, r.places(), "commands", 1, "script"), 1);
    deliver_until([&] { return r.done.load() != 0; });
    EXPECT_EQ(r.result.load(), 0);
    EXPECT_EQ(offered, (std::vector<std::u16string>{u"sign off/2", u"sign off/1"}));
}

TEST_F(SttTest, CallerFreesItsPlacesAfterForgettingThem) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    auto set = reinterpret_cast<void (*)(const char*, std::int64_t)>(GetProcAddress(stt_->GetModule(), "KvStandInSet"));
    auto set_text = reinterpret_cast<void (*)(const char16_t*)>(GetProcAddress(stt_->GetModule(), "KvStandInSetText"));
    auto release = reinterpret_cast<void (*)()>(GetProcAddress(stt_->GetModule(), "KvSttRelease"));
    auto running = reinterpret_cast<int (*)()>(GetProcAddress(stt_->GetModule(), "KvSttRunning"));
    set("Hold", 1);
    set_text(u"cancel");
    // Exact-size heap places: a write after they are freed is an error the
    // sanitizer reports.
    auto* running_request = new Request;
    auto* queued_request = new Request;
    ASSERT_EQ(SttSpeechToText(0, running_request->places(), "commands", 1, "running"), 1);
    ASSERT_EQ(SttSpeechToText(0, queued_request->places(), "commands", 1, "queued"), 1);
    // Makes sure one request is running and the other still queued, so that forgetting is tested
    // in both states.
    Wait_pumping([&] { return running() == 1; }, 1);
    SttDeleteMemoryReferences(&running_request->done, &running_request->result, running_request->text);
    // Just the done place is named here, yet the whole Request is deleted below. The one pointer
    // must therefore be enough to make the request forget its text and result as well.
    SttDeleteMemoryReferences(&queued_request->done, nullptr, nullptr);
    delete running_request;
    delete queued_request;
    // Let go after the deletes, so both recognitions finish when their places no longer exist.
    release();
    // Both requests are recognised and handed back, into nothing.
    int delivered = 0;
    // The done flags are gone with the requests, so the end is recognised by adding up how many
    // results each delivery handed back.
    while (delivered < 2) {
        std::unique_lock<std::mutex> lock(ready_mutex);
        ready_cv.wait(lock, [] { return ready_count > 0; });
        ready_count = 0;
        lock.unlock();
        delivered += SttDeliverResults();
    }
    EXPECT_EQ(delivered, 2);
}

TEST_F(SttTest, SettingsTextChangesTheRecogniser) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    auto set = reinterpret_cast<void (*)(const char*, std::int64_t)>(GetProcAddress(stt_->GetModule(), "KvStandInSet"));
    BoxRecorder boxes;
    EXPECT_EQ(SttApplySettings(0, u"stt_timeout=5"), 1);
    EXPECT_EQ(SttGetSetting(0, "timeout"), 5);
    // 61 is refused without a reason from the engine, so the wrapper shows its own box. The same
    // call after Error is set adds none, which leaves two boxes for three refusals.
    EXPECT_EQ(SttApplySettings(0, u"stt_timeout=61"), 0);
    set("Error", 1);
    // The engine says why it refused: the box stays away.
    EXPECT_EQ(SttApplySettings(0, u"stt_timeout=61"), 0);
    EXPECT_EQ(SttApplySettings(0, u"stt_colour=2"), 0);
    EXPECT_EQ(boxes.texts, (std::vector<std::u16string>{u"The value \"61\" is not supported for setting stt_timeout.",
                                                        u"The setting stt_colour is not supported."}));
}

TEST_F(SttTest, ShutdownLeavesAnEngineThatNeverReturns) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    // Kept apart from the wrapper because the module's functions are still called after the
    // wrapper has been deleted.
    HMODULE module = stt_->GetModule();
    auto set = reinterpret_cast<void (*)(const char*, std::int64_t)>(GetProcAddress(module, "KvStandInSet"));
    auto release = reinterpret_cast<void (*)()>(GetProcAddress(module, "KvSttRelease"));
    auto running = reinterpret_cast<int (*)()>(GetProcAddress(module, "KvSttRunning"));
    auto take = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(GetProcAddress(module, "KvStandInTakeCalls"));
    set("Hold", 1);
    set("Deaf", 1);
    auto* left = new Request;
    Request queued;
    ASSERT_EQ(SttSpeechToText(0, left->places(), "commands", 1, "left"), 1);
    ASSERT_EQ(SttSpeechToText(0, queued.places(), "commands", 1, "queued"), 1);
    Wait_pumping([&] { return running() == 1; }, 1);
    // Shortens the time the shutdown waits for the worker, which cannot finish while the
    // recognition is held. TearDown sets the usual value again.
    Speech_shutdown_wait_ms = 50;
    g_pSttEngine = nullptr;
    stt_.reset();  // shutdown, the wrapper deleted, the module released
    // The shutdown finishes the request that had not started, so a caller waiting for it is not
    // left hanging.
    EXPECT_EQ(queued.done.load(), 1);
    EXPECT_EQ(queued.result.load(), 0);
    // The engine was not shut down under its running recognition, and its
    // module is still mapped: the worker ends normally once let go.
    char calls[4096];
    take(calls, sizeof calls);
    EXPECT_EQ(std::string(calls).find("STT_Shutdown"), std::string::npos);
    // Deleted while the worker still holds this recognition, so the shutdown must already have
    // made the request forget its places.
    delete left;
    // The worker left behind ends once let go: its last act is the wake-up.
    static std::atomic<bool> woke{false};
    woke = false;
    // Installed before the release, so the worker's last call cannot slip by unseen. Waiting for
    // it keeps the worker from running on into the next test.
    Speech_hooks().Results_ready = [] { woke = true; };
    release();
    Wait_pumping([&] { return woke.load(); }, 1);
}

// A speak request the worker sends to the "main window" (this test's
// thread), handed over as a sent message is: the sender waits until the
// main window's pump has run it.
struct SentRequests {
    // Guards pending, handled and spoken, which the worker's thread and the test's thread both
    // use.
    std::mutex m;
    std::condition_variable cv;
    std::thread::id main_thread;
    // Belongs to the sender and is valid only while the sender is blocked waiting for handled.
    const SpeakRequest* pending = nullptr;
    bool handled = false;
    std::vector<std::u16string> spoken;
};
// Outside the test so that the two lambdas, which have no captures, can share it. The test clears
// spoken and sets main_thread before the first request.
SentRequests sent;

TEST_F(SttTest, PromptSpokenThroughTheMainWindowWhileAnImmediateRequestWaits) {
    load(KELVARA_TEST_EXTENSION_DIR, u"kvstt.so");
    auto set = reinterpret_cast<void (*)(const char*, std::int64_t)>(GetProcAddress(stt_->GetModule(), "KvStandInSet"));
    auto set_text = reinterpret_cast<void (*)(const char16_t*)>(GetProcAddress(stt_->GetModule(), "KvStandInSetText"));
    auto take = reinterpret_cast<std::size_t (*)(char*, std::size_t)>(GetProcAddress(stt_->GetModule(), "KvStandInTakeCalls"));
    set("Prompt", 1);
    set_text(u"yes");
    sent.spoken.clear();
    sent.main_thread = std::this_thread::get_id();
    stt_->SetTextToSpeechCallback(SttSpeakCallback);
    Speech_hooks().Send_to_main_window = [](unsigned message, std::intptr_t lparam) -> std::intptr_t {
        if (message != WM_KELVARACE_SPEAK_REQUEST) return 0;
        std::unique_lock<std::mutex> lock(sent.m);
        // Sent on the main window's own thread: handled at once.
        if (std::this_thread::get_id() == sent.main_thread) {
            // Waiting here would block the very thread that runs the pump, so a prompt from this
            // thread is recorded directly.
            sent.spoken.push_back(reinterpret_cast<const SpeakRequest*>(lparam)->text);
            return 1;
        }
        sent.pending = reinterpret_cast<const SpeakRequest*>(lparam);
        // Set back before the wait; a true left from an earlier prompt would let the sender go
        // before its text was read.
        sent.handled = false;
        sent.cv.notify_all();
        // The wait gives up the mutex, which is what lets the pump on the other thread take the
        // request.
        sent.cv.wait(lock, [] { return sent.handled; });
        return 1;
    };
    Main_window().Pump = [](int) {
        std::lock_guard<std::mutex> lock(sent.m);
        if (sent.pending) {
            // The text is copied before handled is set, because the sender may drop its request as
            // soon as it is released.
            sent.spoken.push_back(sent.pending->text);
            sent.pending = nullptr;
            sent.handled = true;
            sent.cv.notify_all();
        }
        return 0;
    };
    Request queued;
    ASSERT_EQ(SttSpeechToText(0, queued.places(), "commands", 1, "queued"), 1);
    {
        // The worker is inside the engine, waiting for the main window.
        std::unique_lock<std::mutex> lock(sent.m);
        // Holds the test until the worker's prompt is pending, so the immediate request below
        // really finds the engine busy.
        sent.cv.wait(lock, [] { return sent.pending != nullptr; });
    }
    // An immediate request now: it waits for the engine mutex by pumping, so
    // the worker's prompt is spoken and the worker lets go.
    char16_t text[100] = {};
    SttRequestPlaces places;
    places.text = text;
    places.capacity = 100;
    EXPECT_EQ(SttSpeechToText(0, places, "commands", 1, "now"), 1);
    EXPECT_EQ(std::u16string(text), u"yes");
    // The same prompt twice, by two routes: first the worker's, handed over through the pump, then
    // the immediate request's own, recorded directly on this thread.
    EXPECT_EQ(sent.spoken, (std::vector<std::u16string>{u"Say it.", u"Say it."}));
    char calls[4096];
    take(calls, sizeof calls);
    // The 1 returned by the Send_to_main_window lambda has travelled back through the callback to
    // the recogniser, which logged it.
    EXPECT_NE(std::string(calls).find("prompt answered 1"), std::string::npos);
    // The queued request lives on this stack, so it has to be finished before the test returns.
    deliver_until([&] { return queued.done.load() != 0; });
    Reset_speech_hooks();
}

}  // namespace

// The page META actions through CBrowserFrame over a recording fake browser:
// the fixture pages in tests/web/pages read as a host would hand them over,
// key handlers, argument counts, relative contents, scanner and printer
// META names, speech settings, the content expansion into a script call,
// frame paths, and what a page that is not trusted may no longer do.
#include "web/browser/in_page_action_names.h"
#include "web/browser/page_trust.h"
#include "web/in_page_actions.h"
#include "web/web_connection.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace web_test;
using namespace test_support;

constexpr const char* START = "http://127.0.0.1:8080/start.htm";
constexpr const char* TRUSTED_PAGE = "http://127.0.0.1:8080/dir/page1.htm";
constexpr const char* OTHER_HOST_PAGE = "http://127.0.0.2:8080/dir/page1.htm";

std::string page(const char* name) { return ReadFileBytes(std::string(WEB_PAGES_DIR) + "/" + name); }

class PageMeta : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ResetWebConnections();
        WebConnectionInitialize();
        Browser_hooks().Queue_in_page_action = [](CBrowser*, int code, const std::u16string& error) {
            record("queue " + std::string(InPageActionName(code)) + (error.empty() ? "" : " " + Utf16ToUtf8(error)));
        };
        SetMessageBoxHandler([](const PlatformMessageBox& box) {
            record("box " + Utf16ToUtf8(box.caption) + ": " + Utf16ToUtf8(box.text));
            return IDOK;
        });
        saved_devices_ = Devices();
        saved_screen_ = Screen();
        saved_terminal_ = Terminal();
        saved_main_ = Main_window();
        Devices().Speech_find_setting_value = [](bool stt, int session, const char* name, const char* text) {
            record(std::string(stt ? "stt" : "tts") + " find " + std::to_string(session) + " " + name + " " + text);
            return 3;
        };
        Devices().Speech_change_setting = [](bool stt, int session, const char* name, int value) {
            record(std::string(stt ? "stt" : "tts") + " set " + std::to_string(session) + " " + name + " " +
                   std::to_string(value));
            return true;
        };
        Devices().Speak_page_text = [](int, const char* text) { record(std::string("speak ") + text); };
        Devices().Open_print_job = [](int session) {
            record("print open " + std::to_string(session));
            return print_job_opens;
        };
        Devices().Print_job_data = [](int, const BYTE* data, int length) {
            record("print data " + std::string(reinterpret_cast<const char*>(data), std::size_t(length)));
            return true;
        };
        Devices().Close_print_job = [](int) { record("print close"); };
        Screen().Display_zoq_message = [](const char* line, const char*, const char*, const char*, int mode) {
            record("message " + std::string(line) + " mode " + std::to_string(mode));
        };
        Terminal().Message_screen_busy = [] { return false; };
        Main_window().Send_message = [](unsigned message, std::uintptr_t, std::intptr_t) {
            record("send main " + std::to_string(message));
            return std::intptr_t{0};
        };
        Main_window().Send_terminal_message = [](unsigned message, std::uintptr_t, std::intptr_t) {
            record("send terminal " + std::to_string(message));
            return std::intptr_t{0};
        };
        Main_window().Post_message = [](unsigned message) { record("post main " + std::to_string(message)); };
        Main_window().Apply_screen_size = [](int session, int) {
            record("apply screen size " + std::to_string(session));
            return 0;
        };
        Main_window().Request_screen_size = [](int session) {
            record("request screen size " + std::to_string(session));
            return 0;
        };
        config_ = EnsureCurrentTerminalConfig();
        ResetTerminalConfig(config_);
        browser_ = std::make_unique<FakeBrowser>(1, 0);
        browser_->SetHomePage(START);
        calls.clear();
        print_job_opens = true;
    }
    void TearDown() override {
        browser_.reset();
        SetMessageBoxHandler({});
        Devices() = saved_devices_;
        Screen() = saved_screen_;
        Terminal() = saved_terminal_;
        Main_window() = saved_main_;
        Stylus_disabled_request = 0;
        ResetPageTrust();
        Reset_browser_hooks();
        ResetWebConnections();
        WebConnectionInitialize();
    }
    // The page as the host hands it over once a document completed.
    CBrowserFrame* load(const std::string& source, const char* url) {
        CBrowserFrame* main = browser_->GetMainFrame();
        main->SaveUrl(url ? url : "");
        main->SetPageSource(source);
        return main;
    }

    static inline bool print_job_opens = true;
    test_support::ScopedKelvaraHome home_;
    std::unique_ptr<FakeBrowser> browser_;
    TerminalConfig* config_ = nullptr;
    DevicePort saved_devices_{};
    ScreenPort saved_screen_{};
    TerminalPort saved_terminal_{};
    MainWindowPort saved_main_{};
};

TEST_F(PageMeta, KeyHandlersOfThePage) {
    CBrowserFrame* main = load(page("key_handlers.htm"), TRUSTED_PAGE);
    // The start-up action of the page; the META inside the comment and the
    // one after the head are not read.
    EXPECT_EQ(calls, std::vector<std::string>{"queue ZUM_BEEP"});
    EXPECT_TRUE(main->TranslatesKeys());
    EXPECT_TRUE(main->HasAllKeysHandler());
    calls.clear();
    // Enter (0x000D) with the prefix: translated to 13, go('13').
    EXPECT_TRUE(browser_->CBrowser::HandleKey(0x000D, true));
    // Lower case letters are upper case to the page; no handler for 65 but the all-keys one.
    EXPECT_TRUE(main->RunKeyHandler('a'));
    // A key the translation does not know runs nothing, in no frame.
    EXPECT_FALSE(main->RunKeyHandler(0x9300));
    // F1 is 112: the all-keys handler.
    EXPECT_TRUE(main->RunKeyHandler(0x3B00));
    EXPECT_EQ(calls, (std::vector<std::string>{"script javascript:go('13') wait 0", "script javascript:any('65') wait 0",
                                               "script javascript:any('112') wait 0"}));
    // A decimal code past 32 bits saturates: it is no handler for 13.
    bool saturated = false;
    for (const KeyHandlerEntry& entry : main->KeyHandlers())
        if (!entry.hex_name) saturated = entry.code == 0xFFFFFFFF;
    EXPECT_TRUE(saturated);
}

TEST_F(PageMeta, TheSameBytesTwiceActOnce) {
    const std::string source = page("key_handlers.htm");
    load(source, TRUSTED_PAGE);
    load(source, TRUSTED_PAGE);
    EXPECT_EQ(calls, std::vector<std::string>{"queue ZUM_BEEP"});
    // Other bytes are read again, and nothing empty is read at all.
    load(source + " ", TRUSTED_PAGE);
    browser_->GetMainFrame()->ClearPageSource();
    EXPECT_EQ(calls, (std::vector<std::string>{"queue ZUM_BEEP", "queue ZUM_BEEP"}));
    EXPECT_FALSE(browser_->GetMainFrame()->HasAllKeysHandler());
}

TEST_F(PageMeta, ArgumentCountsAreReportedByTheMetasName) {
    CBrowserFrame* main = load(page("relative.htm"), TRUSTED_PAGE);
    const MetaArguments none{};
    MetaArguments one{};
    one[0] = "a";
    struct Row {
        const char* name;
        int least, most;
        bool report;
        const MetaArguments* arguments;
        std::string box;
    };
    const Row rows[] = {
        {"BatteryNavigate", 0, 0, true, &one, "META http-equiv \"BatteryNavigate\" does not support arguments."},
        {"TwoArgs", 0, 1, true, &none,
         "META http-equiv \"TwoArgs\" does not support 1 argument.  0 to 1 arguments are supported."},
        {"TwoArgs", 0, 1, true, &one,
         "META http-equiv \"TwoArgs\" does not support 2 arguments.  0 to 1 arguments are supported."},
        {"NoArgs", 1, 2, true, &one,
         "META http-equiv \"NoArgs\" does not support 1 argument.  1 to 2 arguments are supported."},
        {"TwoArgs", 0, 1, false, &one, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        calls.clear();
        EXPECT_FALSE(main->PerformActionIfMetaExists(row.name, false, row.least, row.most, row.report, *row.arguments));
        EXPECT_EQ(calls, row.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{"box META Error: " + row.box});
    }
    calls.clear();
    MetaArguments four{};
    four = {"1", "2", "3", "4", nullptr};
    EXPECT_TRUE(browser_->PerformMetaAction("BatteryNavigate", false, 4, 4, false, four));
    EXPECT_EQ(calls, std::vector<std::string>{"script javascript:battery('1','2','3','4') wait 0"});
}

TEST_F(PageMeta, RelativeContentsFollowTheFramesAddress) {
    CBrowserFrame* main = load(page("relative.htm"), TRUSTED_PAGE);
    calls.clear();
    EXPECT_TRUE(main->RunKeyHandler('1'));
    EXPECT_TRUE(main->RunKeyHandler('2'));
    // The same page without an address.
    main->SaveUrl("");
    EXPECT_TRUE(main->RunKeyHandler('3'));
    EXPECT_EQ(calls, (std::vector<std::string>{"navigate http://127.0.0.1:8080/dir/page2.htm flags 0",
                                               "navigate http://127.0.0.1:8080/x.htm flags 0",
                                               "navigate http:///x.htm flags 0"}));
}

TEST_F(PageMeta, ScannerPrinterSpeechAndStylusNames) {
    config_->PrinterType = 7;
    config_->PrinterConnection = 1;
    browser_->m_sSettings.m_nDefaultScanTerminator = 4;
    CBrowserFrame* main = load(page("scanner_print.htm"), TRUSTED_PAGE);
    // autotab: the enabled mode and terminator 1, nothing queued.
    EXPECT_EQ(browser_->GetScannerMode(), BROWSER_SCANNER_ENABLED);
    EXPECT_EQ(browser_->m_sSettings.m_nScanTerminator, 1);
    // 14 is no printer model; 50 is, over IrDA.
    EXPECT_EQ(config_->PrinterType, 50u);
    EXPECT_EQ(config_->PrinterConnection, 2);
    EXPECT_EQ(Stylus_disabled_request, 1u);
    EXPECT_EQ(calls, (std::vector<std::string>{
                         "message   Printer selected. mode 2",
                         "tts set 1 rate 16",
                         "tts find 1 volume loud",
                         "tts set 1 volume 3",
                         "print open 1",
                         "print data line one\r\nline two!",
                         "print close",
                         "send terminal 9469",
                     }));
    // The page's print callback hears the result.
    calls.clear();
    browser_->ReportPrintResult(true);
    EXPECT_EQ(calls, std::vector<std::string>{"script javascript:printed('0') wait 0"});
    // A refused job is a failure for the page.
    calls.clear();
    print_job_opens = false;
    browser_->Reprint();
    EXPECT_EQ(calls, (std::vector<std::string>{"print open 1", "script javascript:printed('1') wait 0"}));

    // The focused element's attributes; an unknown scanner value there is quiet.
    calls.clear();
    EXPECT_TRUE(main->ParseActiveTag("<input name=\"qty\" Scanner=\"Disable\" value=\"a \"\"quoted\"\" > value\">"));
    EXPECT_TRUE(main->ParseActiveTag("<input Scanner=\"bogus\">"));
    EXPECT_FALSE(main->ParseActiveTag("<div Scanner=\"Disable\">"));
    EXPECT_EQ(calls, std::vector<std::string>{"queue ZUM_SCAN_DISABLE"});
    // In a page it is reported.
    calls.clear();
    load("<head><meta http-equiv=Scanner content=bogus></head>", TRUSTED_PAGE);
    EXPECT_EQ(calls, std::vector<std::string>{"box META Error: content \"bogus\" not valid for http-equiv \"Scanner\"."});
    // A new page starts from the default terminator and no stylus request.
    EXPECT_EQ(browser_->m_sSettings.m_nScanTerminator, 4);
    EXPECT_EQ(Stylus_disabled_request, 0u);
}

// The stylus request's 9469 once went to the main window, where that number
// laid the screen out again: it goes to the terminal window, which takes no
// action on it, and nothing sizes the screen.
TEST_F(PageMeta, StylusMetaIsSentToTheTerminalWindowAndAppliesNoScreenSize) {
    load("<head><META HTTP-EQUIV=\"Stylus\" CONTENT=\"disabled\"></head>", TRUSTED_PAGE);
    EXPECT_EQ(Stylus_disabled_request, 1u);
    EXPECT_EQ(calls, std::vector<std::string>{"send terminal 9469"});
    // Without the META nothing is sent at all.
    calls.clear();
    load("<head><title>plain</title></head><body>x</body>", TRUSTED_PAGE);
    EXPECT_EQ(Stylus_disabled_request, 0u);
    for (const std::string& call : calls) EXPECT_EQ(call.rfind("send ", 0), std::string::npos) << call;
}

TEST_F(PageMeta, PrinterChoices) {
    static std::string tcp_printer;
    const auto saved_select = GetConfigServices().Select_tcp_printer;
    GetConfigServices().Select_tcp_printer = [](const char* text, int length) {
        tcp_printer.assign(text, std::size_t(length));
    };
    struct Row {
        const char* name;
        const char* content;
        std::uint32_t type;
        int connection;
        bool message;
    };
    const Row rows[] = {
        {"Print_Setup_SP", "14", 7, 1, false},
        {"Print_Setup_SP", "50", 50, 0, true},
        {"FlrView_Print_Setup_BP", "13", 13, 3, true},
        {"Print_Setup_IP", "x3", 7, 1, false},
        {"Print_Setup_IP", "4294967299", 7, 1, false},
        {"Print_Setup_NP", "anything", 7, 4, true},
        {"Print_Setup_TP", "10.0.0.9:9100", 7, 1, true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.name) + " " + row.content);
        config_->PrinterType = 7;
        config_->PrinterConnection = 1;
        calls.clear();
        load(std::string("<head><meta http-equiv=") + row.name + " content=\"" + row.content + "\"></head>",
             TRUSTED_PAGE);
        EXPECT_EQ(config_->PrinterType, row.type);
        EXPECT_EQ(config_->PrinterConnection, row.connection);
        EXPECT_EQ(calls, row.message ? std::vector<std::string>{"message   Printer selected. mode 2"}
                                     : std::vector<std::string>{});
    }
    EXPECT_EQ(tcp_printer, "10.0.0.9:9100");
    // Over a message on the screen nothing more is shown.
    Terminal().Message_screen_busy = [] { return true; };
    calls.clear();
    load("<head><meta http-equiv=Print_Setup_SP content=3></head>", TRUSTED_PAGE);
    EXPECT_EQ(config_->PrinterType, 3u);
    EXPECT_EQ(calls, std::vector<std::string>{});
    GetConfigServices().Select_tcp_printer = saved_select;
}

TEST_F(PageMeta, SpeechSettingsListEndsAtAnItemWithoutEquals) {
    load("<head><meta http-equiv=SpeechSetting content=\"stt_gain=5, tts_pitch 4, volume=2\"></head>", TRUSTED_PAGE);
    EXPECT_EQ(calls, std::vector<std::string>{"stt set 1 gain 5"});
    calls.clear();
    load("<head><meta http-equiv=TextToSpeech content=\"one\\ntwo\\q\"></head>", TRUSTED_PAGE);
    EXPECT_EQ(calls, std::vector<std::string>{"speak one\ntwoq"});
}

// What the page's function receives is exactly what was given: quotes,
// backslashes, line ends and the line separators are escaped in the call,
// and nothing is cut however long the arguments are.
TEST_F(PageMeta, ArgumentsReachAScriptCallWhole) {
    CBrowserFrame* main = load(page("relative.htm"), TRUSTED_PAGE);
    calls.clear();
    const std::string tricky = "a'b\"c\\d\re\nf\xE2\x80\xA8g\xE2\x80\xA9h\x01";
    MetaArguments arguments{};
    arguments[0] = tricky.c_str();
    arguments[1] = "plain";
    EXPECT_TRUE(main->PerformActionContent("X", "javascript:f(%s,'%hs',100%%,%q)", 0, 5, "X", arguments));
    EXPECT_EQ(calls, std::vector<std::string>{
                         "script javascript:f('a\\'b\\\"c\\\\d\\x0De\\x0Af\\u2028g\\u2029h\\x01','plain',100%,%q) wait 0"});

    // Five long arguments, half of them quotes: the call holds them all.
    const std::string long_argument = std::string(2500, 'x') + std::string(2500, '\'');
    MetaArguments five{};
    for (auto& a : five) a = long_argument.c_str();
    calls.clear();
    EXPECT_TRUE(main->PerformActionContent("X", "javascript:f(%s,%s,%s,%s,%s)", 5, 5, "X", five));
    ASSERT_EQ(calls.size(), 1u);
    std::string escaped = std::string(2500, 'x');
    for (int i = 0; i < 2500; ++i) escaped += "\\'";
    const std::string expected = "script javascript:f('" + escaped + "','" + escaped + "','" + escaped + "','" +
                                 escaped + "','" + escaped + "') wait 0";
    EXPECT_EQ(calls[0], expected);
}

TEST_F(PageMeta, ScriptErrorsAreReportedButOne) {
    CBrowserFrame* main = load(page("relative.htm"), TRUSTED_PAGE);
    auto* frame = static_cast<RecordingFrame*>(main);
    frame->script_result = int(0x80004005);
    calls.clear();
    EXPECT_FALSE(main->PerformActionContent("X", "javascript:f()", 0, 0, "X", MetaArguments{}));
    frame->script_result = int(0x80020101);
    EXPECT_TRUE(main->PerformActionContent("OnLoaded", "javascript:g()", 0, 0, "X", MetaArguments{}));
    EXPECT_EQ(calls, (std::vector<std::string>{"script javascript:f() wait 0",
                                               "box Script Error: Error 0x80004005 reported executing script:\njavascript:f()",
                                               "script javascript:g() wait 1"}));
}

TEST_F(PageMeta, FramesDeeperThanTheirPathAreLeftOut) {
    CBrowserFrame* main = browser_->GetMainFrame();
    CBrowserFrame* frame = main;
    int depth = 0;
    while (CBrowserFrame* child = frame->AddChild(std::make_unique<RecordingFrame>(browser_.get()))) {
        frame = child;
        ++depth;
    }
    // "S0" a level: 24 levels fit in 49 characters.
    EXPECT_EQ(depth, 24);
    EXPECT_EQ(frame->GetFramePath().size(), 48u);
    CBrowserFrame* second = main->AddChild(std::make_unique<RecordingFrame>(browser_.get()));
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->GetFramePath(), "S1");
    EXPECT_EQ(main->FindFrameByPath("S1"), second);
    EXPECT_EQ(main->FindFrameByPath(""), main);
    EXPECT_EQ(main->FindFrameByPath("S2"), nullptr);
    EXPECT_EQ(main->FindFrameByPath(frame->GetFramePath().c_str()), frame);
    // A child frame's META runs when the main page has none of that name.
    second->SaveUrl(TRUSTED_PAGE);
    second->SetPageSource("<head><meta http-equiv=Print_Callback content=\"javascript:cb(%s)\"></head>");
    calls.clear();
    MetaArguments one{};
    one[0] = "0";
    EXPECT_TRUE(browser_->PerformMetaAction("Print_Callback", false, 0, 1, true, one));
    EXPECT_EQ(calls, std::vector<std::string>{"script javascript:cb('0') wait 0"});
}

TEST_F(PageMeta, UnescapingStopsAtTheEndOfTheText) {
    for (const char* text : {"\\", "ab\\", "\\x4", "\\x", "\\0x4", "\\4"}) {
        SCOPED_TRACE(text);
        const std::size_t n = std::strlen(text);
        std::unique_ptr<char[]> source(new char[n + 1]);
        std::memcpy(source.get(), text, n + 1);
        std::unique_ptr<char[]> out(new char[n + 1]);
        const std::size_t written = UnescapeMetaText(source.get(), out.get(), true);
        EXPECT_LE(written, n);
        EXPECT_EQ(out[written], 0);
    }
}

// A page that is not from the start host keeps its own scripts, navigation,
// zoom and beeps; what reaches beyond the page is dropped before it is
// queued, and logged with the page.
TEST_F(PageMeta, AnUntrustedPageKeepsOnlyItsOwnActions) {
    TempDir dir;
    SetLogSettings(2, 0xFFFFFFFF, dir.file("web.log").c_str(), 1 << 20, 1);
    config_->PrinterType = 7;
    CBrowserFrame* main = load(page("scanner_print.htm"), OTHER_HOST_PAGE);
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(config_->PrinterType, 7u);
    EXPECT_EQ(browser_->GetScannerMode(), BROWSER_SCANNER_UNSET);
    EXPECT_EQ(Stylus_disabled_request, 0u);
    EXPECT_FALSE(main->ParseActiveTag("<input Scanner=\"Disable\">") && !calls.empty());

    load(page("relative.htm"), OTHER_HOST_PAGE);
    calls.clear();
    EXPECT_FALSE(main->RunKeyHandler('4'));  // http://127.0.0.2/x/ZUM_COLDBOOT
    EXPECT_TRUE(main->RunKeyHandler('5'));   // ZUM_PROGRAM_EXIT: taken, and dropped
    EXPECT_TRUE(main->RunKeyHandler('1'));   // its own navigation
    EXPECT_TRUE(main->PerformActionContent("X", "zum:ZUM_BACK", 0, 0, nullptr, MetaArguments{}));
    EXPECT_TRUE(main->PerformActionContent("X", "zum:ZUM_ZOOM_4", 0, 0, nullptr, MetaArguments{}));
    EXPECT_TRUE(main->PerformActionContent("X", "qvs:Script1", 0, 0, nullptr, MetaArguments{}));
    EXPECT_TRUE(main->PerformActionContent("X", "zum:ZUM_NOSUCH", 0, 0, nullptr, MetaArguments{}));
    EXPECT_EQ(calls, (std::vector<std::string>{"navigate http://127.0.0.2:8080/dir/page2.htm flags 0",
                                               "queue ZUM_BACK", "queue ZUM_ZOOM_4"}));
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    const std::string log = ReadFileBytes(dir.file("web.log"));
    for (const char* line : {"Untrusted page http://127.0.0.2:8080/dir/page1.htm: in-page action ZUM_PROGRAM_EXIT refused",
                             "in-page action http://127.0.0.2/x/ZUM_COLDBOOT refused", "META Print_Setup_IP refused",
                             "META Scanner refused", "META Stylus refused", "script link qvs:Script1 refused",
                             "in-page action The link zum:ZUM_NOSUCH is not supported. refused"}) {
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
    }
}

// A page is trusted by its origin: another server on another port of the
// start host, or the start host over another scheme, is not the start
// page's; the start page's own origin with its port written out is.
TEST_F(PageMeta, AnotherPortOrSchemeOfTheStartHostIsNotTrusted) {
    TempDir dir;
    SetLogSettings(2, 0xFFFFFFFF, dir.file("web.log").c_str(), 1 << 20, 1);
    const struct {
        const char* url;
        bool trusted;
    } pages[] = {
        {"http://127.0.0.1:9090/dir/page1.htm", false},
        {"https://127.0.0.1:8080/dir/page1.htm", false},
        {"http://127.0.0.1/dir/page1.htm", false},
        {"HTTP://127.0.0.1:8080/dir/page1.htm", true},
    };
    for (const auto& p : pages) {
        SCOPED_TRACE(p.url);
        CBrowserFrame* main = load(page("relative.htm"), p.url);
        calls.clear();
        EXPECT_TRUE(main->RunKeyHandler('5'));  // ZUM_PROGRAM_EXIT
        EXPECT_EQ(calls, p.trusted ? std::vector<std::string>{"queue ZUM_PROGRAM_EXIT"} : std::vector<std::string>{});
    }
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    const std::string log = ReadFileBytes(dir.file("web.log"));
    EXPECT_NE(log.find("Untrusted page http://127.0.0.1:9090/dir/page1.htm: in-page action ZUM_PROGRAM_EXIT refused"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Untrusted page https://127.0.0.1:8080/dir/page1.htm: in-page action ZUM_PROGRAM_EXIT refused"),
              std::string::npos)
        << log;
}

// A META tag of 8,000 attributes, and one of 100,000 quotes, are read in
// one pass each: the handler of the first is declared, the second declares
// nothing; the focused element's tag of thousands of handlers the same.
TEST_F(PageMeta, TagsOfThousandsOfAttributesAreReadOnce) {
    std::string head = "<html><head><meta http-equiv=\"OnKey0x41\"";
    for (int i = 0; i < 8000; ++i) head += " a" + std::to_string(i) + "=\"b\"";
    head += " content=\"javascript:k(%s)\"><meta http-equiv=";
    for (int i = 0; i < 100000; ++i) head += "\"a";
    head += "></head><body></body></html>";
    CBrowserFrame* main = load(head, TRUSTED_PAGE);
    EXPECT_EQ(main->KeyHandlers().size(), 1u);
    calls.clear();
    EXPECT_TRUE(main->RunKeyHandler('A'));
    EXPECT_EQ(calls, std::vector<std::string>{"script javascript:k('65') wait 0"});

    std::string element = "<input id=f";
    for (int i = 0; i < 5000; ++i) element += " x" + std::to_string(i) + "=\"\"y\"";
    element += " OnKey0x42=\"javascript:e(%s)\">";
    EXPECT_TRUE(main->ParseActiveTag(element.c_str()));
    calls.clear();
    EXPECT_TRUE(main->RunKeyHandler('B'));
    EXPECT_EQ(calls, std::vector<std::string>{"script javascript:e('66') wait 0"});
}

// A page's META tags each wrote their verbose lines (the tag search's two,
// the look's one, the handlers' three): a page of thousands of tags wrote
// tens of thousands of lines, and writing them held the window. Each walk
// now writes the detail of its first tags and one summary line; the
// handlers still see every tag.
TEST_F(PageMeta, ThousandsOfMetasWriteASummaryNotALineEach) {
    TempDir dir;
    SetLogSettings(0, 0xFFFFFFFF, dir.file("web.log").c_str(), 64 << 20, 1);
    constexpr int TAGS = 6000;
    std::string head = "<html><head><title>Many</title>";
    for (int i = 0; i < TAGS; ++i)
        head += i % 3 == 0 ? "<meta name=plain content=k" + std::to_string(i)  // unclosed, no http-equiv
                           : "<meta http-equiv=\"Unknown" + std::to_string(i) + "\" content=\"c\">";
    head += "<meta http-equiv=\"OnKey0x41\" content=\"javascript:k(%s)\"></head><body></body></html>";
    CBrowserFrame* main = load(head, TRUSTED_PAGE);
    EXPECT_EQ(main->KeyHandlers().size(), 1u);  // the last tag was read
    EXPECT_FALSE(browser_->PerformMetaAction("ScannerNavigate", false, 0, 5, false, MetaArguments{}));

    std::string element = "<input id=f";
    for (int i = 0; i < TAGS; ++i) element += " Unknown" + std::to_string(i) + "=\"v\"";
    element += ">";
    EXPECT_TRUE(main->ParseActiveTag(element.c_str()));
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);

    const std::string log = ReadFileBytes(dir.file("web.log"));
    const std::size_t lines = static_cast<std::size_t>(std::count(log.begin(), log.end(), '\n'));
    EXPECT_LT(lines, 500u) << log.substr(0, 4000);
    const std::string summary = "META scan of the page (" + std::string(TRUSTED_PAGE) + "): 6001 metas, 4001 read, "
                                "2000 ignored (no http-equiv or no content), ";
    EXPECT_NE(log.find(summary), std::string::npos) << log.substr(0, 4000);
    // The first tags keep their detail; the walks say how much they left out.
    for (const char* line : {"ParseInitialFrameOrElementTag(\"Unknown1\", \"c\"", " meta tag attribute:  value: ",
                             " 6001 meta tags read, ", "Active tag of 6001 attributes, "})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log.substr(0, 4000);
}

// Regression: a page's META content went to the log as it came: ESC and BEL
// reached whoever read the log in a terminal. (The content ends at a line
// end, so no line break of a page's reaches the log this way.)
TEST_F(PageMeta, MetaContentReachesTheLogEscapedAndPrefixed) {
    TempDir dir;
    SetLogSettings(0, 0xFFFFFFFF, dir.file("web.log").c_str(), 1 << 20, 1);
    load("<html><head><meta http-equiv=\"X-Note\" content=\"a\x1B[31mred\x07]0;title\x07\">"
         "</head><body></body></html>",
         TRUSTED_PAGE);
    SetLogSettings(LOG_LEVEL_OFF, 0xFFFFFFFF, "", 1024, 1);
    const std::string log = ReadFileBytes(dir.file("web.log"));
    EXPECT_EQ(log.find('\x1B'), std::string::npos) << log;
    EXPECT_EQ(log.find('\x07'), std::string::npos) << log;
    EXPECT_NE(log.find("(\"X-Note\", \"a\\x1B[31mred\\x07]0;title\\x07\")"), std::string::npos) << log;
    std::size_t start = 0;
    for (std::size_t at; (at = log.find("\r\n", start)) != std::string::npos; start = at + 2) {
        const std::string line = log.substr(start, at - start);
        SCOPED_TRACE(line);
        // "VE 2026-..." : every line opens with a tag, the time and " | ".
        ASSERT_GE(line.size(), 29u);
        EXPECT_EQ(line.compare(26, 3, " | "), 0);
    }
    EXPECT_EQ(start, log.size()) << "the log ends with a whole line";
}

}  // namespace

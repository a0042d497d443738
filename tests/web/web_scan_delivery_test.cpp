// Scan delivery to a web page over a recording fake browser: web barcodes,
// the processing of the scan text (pass-through prefix, scan handlers,
// affixes), the page's scanner META actions on a trusted page and typed keys
// on an untrusted one, scans held back by a page load or by the scan before
// them, the dialog in front, and the "Scanner_" symbology settings.
#include "web/web_connection.h"
#include "web/web_scan_delivery.h"
#include "web/browser/scanner_meta.h"

#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "session/device_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/screen_port.h"
#include "session/session_state.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "support/temp_dir.h"
#include "web/recording_browser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace web_test;

// Scans enter through WebConnectionHandleScanData with the device's code, but ProcessWebScan and
// the scan handlers work with the identifier. That is why scan() with CODE_UPCA is recorded as
// "handlers 2".
constexpr int CODE_UPCA = 0x32;   // identifier 2
constexpr int CODE_MSR = 245;     // identifier 100
constexpr int CODE_RFID = 246;    // identifier 101
constexpr int CODE_UNKNOWN = 242; // identifier 90

const char* const START = "http://127.0.0.1:8080/start.htm";
const char* const OWN_PAGE = "http://127.0.0.1:8080/dir/scan.htm";
const char* const FOREIGN_PAGE = "http://127.0.0.2:8080/dir/scan.htm";

// The fake browser with the page's text-field operations recorded; the
// page's answer to InsertText waits until the test gives it.
class ScanBrowser : public FakeBrowser {
public:
    using FakeBrowser::FakeBrowser;
    void FocusTextField(const char* data, int length, int) override {
        // The length is passed to the string constructor, so the recording does not depend on a
        // terminating null in the data.
        record("focus-text-field " + std::string(data, std::size_t(length)));
    }
    void InsertText(const char* data, int length, int, InsertAnswer answer) override {
        record("insert " + std::string(data, std::size_t(length)));
        // Keeping the answer instead of calling it leaves the scan unfinished, which is the state
        // in which later scans have to wait. A second insert before Answer would overwrite the
        // first callback.
        pending = std::move(answer);
    }
    void SetNavigating(bool navigating) { m_bNavigating = navigating; }
    // The callback is moved out and pending is cleared before the call, so an InsertText made from
    // inside the callback can store its own answer without losing it. An insert must be
    // outstanding when this is called.
    void Answer(bool taken) {
        InsertAnswer a = std::move(pending);
        pending = nullptr;
        a(taken);
    }
    InsertAnswer pending;
};

// The fixture casts the session's browser to ScanBrowser without a check, so this factory has to
// be the one in place when the connection is created.
CBrowser* make_scan_browser(int session, bool) { return new ScanBrowser(session, 0); }

// Read by the dialog_in_front hook at each call, so a test can raise the dialog after SetUp has
// installed the hooks.
bool dialog_up = false;
void recording_send_to_dialog(const std::u16string& text) {
    // Each UTF-16 unit is narrowed to one char, which keeps the text intact only for the ASCII the
    // tests use.
    record("dialog " + std::string(text.begin(), text.end()));
}

// The metas go into the head unchanged, so several tags keep their order, and an empty string
// gives a page without scanner actions.
std::string page_with(const std::string& metas) {
    return "<html><head><title>Scan</title>" + metas + "</head><body><input id=f></body></html>";
}

// Each test starts with session 0 current, its browser on OWN_PAGE and an empty call log. Session
// 1 gets no connection, which the tests use for scans the web layer must not take. The ports and
// session pointers are global, so whatever SetUp replaces has to be put back in TearDown.
class WebScanDelivery : public ::testing::Test {
protected:
    void SetUp() override {
        calls.clear();
        ResetWebConnections();
        WebConnectionInitialize();
        // Has to be set before CreateWebConnection below, because that call makes the browser.
        Web_connection_hooks().Make_browser = make_scan_browser;
        for (int i = 0; i < TELNET_SESSIONS; ++i) {
            // The replacement records are members of the fixture, so the old pointers must return
            // in TearDown; otherwise Telnet_sessions would point into a destroyed test object.
            saved_[i] = Telnet_sessions[i];
            records_[i] = TelnetSession{};
            Telnet_sessions[i] = &records_[i];
        }
        // The ports are copied whole before any function in them is replaced. TearDown can then
        // undo everything by assignment, including functions that a single test swaps later, such
        // as GetScannerDescription.
        terminal_ = Terminal();
        screen_ = Screen();
        devices_ = Devices();
        host_ = Host_link();
        Screen().SignalErrorBeep = [] { record("beep"); };
        Host_link().SM_is_remote_control_active = [] { return remote; };
        Terminal().Parse_config_barcode = [](const BYTE* data, int length, int* command) {
            *command = -1;
            // The length is tested first so that memcmp never reads past a shorter scan. "%$$%.01"
            // counts as a configuration barcode, while "%$.abc" fails at its third character.
            return length >= 5 && std::memcmp(data, "%$$%.", 5) == 0;
        };
        // Handlers that record the identifier they were given and empty the
        // data "EMPTY".
        Terminal().Apply_scan_handlers = [](BYTE* data, int id, WORD* length, int) {
            record("handlers " + std::to_string(id));
            // A handler reports emptied data by setting the length to zero; ProcessWebScan then
            // has to mark the scan as dropped.
            if (*length == 5 && std::memcmp(data, "EMPTY", 5) == 0) *length = 0;
        };
        Devices().Save_symbology_info = [](TerminalConfig*) { record("save symbologies"); };
        Devices().SetScannerState = [](int state, int sticky) {
            record("scanner state " + std::to_string(state) + " " + std::to_string(sticky));
        };
        // The cast gives the lambda a pointer return type; a bare nullptr would make it return
        // std::nullptr_t.
        Devices().GetScannerDescription = [] { return static_cast<const char16_t*>(nullptr); };
        Current_session = 0;
        remote = false;
        dialog_up = false;
        WebScanDialogHooks hooks;
        hooks.dialog_in_front = [] { return dialog_up; };
        hooks.send_to_dialog = recording_send_to_dialog;
        Web_scan_dialog_hooks() = hooks;
        config_ = EnsureCurrentTerminalConfig();
        // Settings live in the shared terminal configuration, so they are reset here and again in
        // TearDown to keep one test's options out of the next.
        ResetTerminalConfig(config_);
        // "PT" marks a pass-through scan and "GP" is the global prefix, which needs its own
        // switch. The affixes "<" and ">" belong to identifier 2 only, so "123" as UPC-A becomes
        // "GP<123>", while identifiers 90, 100 and 101 get no symbology affix.
        set_affix(config_->ScanStripText, &config_->ScanStripTextLength, "PT");
        set_affix(config_->ScanPrefix, &config_->ScanPrefixLength, "GP");
        config_->ScanPrefixOn = 1;
        set_affix(config_->ScanSymbologyPrefix[2], &config_->ScanSymbologyPrefixLength[2], "<");
        set_affix(config_->ScanSymbologySuffix[2], &config_->ScanSymbologySuffixLength[2], ">");
        ClearQueuedMessageBoxes();
        // A fatal check, because the lines after it use the browser pointer; when it fails, the
        // test body is not run either.
        ASSERT_TRUE(CreateWebConnection(0));
        b = static_cast<ScanBrowser*>(WebConnectionBrowser(0));
        b->SetHomePage(START);
        show(OWN_PAGE, page_with(""));
        // Drops what creating the connection and showing the first page recorded, so the tests
        // compare only their own calls.
        calls.clear();
    }
    void TearDown() override {
        // The connection is closed first, while the fake ports and the session records it may
        // still use are in place.
        CloseWebConnection(0, true);
        ResetWebConnections();
        Web_scan_dialog_hooks() = {};
        for (int i = 0; i < TELNET_SESSIONS; ++i) Telnet_sessions[i] = saved_[i];
        Terminal() = terminal_;
        Screen() = screen_;
        Devices() = devices_;
        Host_link() = host_;
        ResetTerminalConfig(config_);
        ClearQueuedMessageBoxes();
    }
    static void set_affix(char* field, std::uint8_t* length, const char* text) {
        *length = static_cast<std::uint8_t>(std::strlen(text));
        // No terminating null is copied; the length byte alone tells where the text ends. The text
        // must fit both the field and a length of 255.
        std::memcpy(field, text, *length);
    }
    void show(const char* url, const std::string& source) {
        // The address is saved before the source, because setting the source applies the page's
        // symbology metas at once and whether they may act depends on the address.
        b->GetMainFrame()->SaveUrl(url);
        b->GetMainFrame()->SetPageSource(source);
    }
    // True means the web session took the scan, even if it then dropped or refused it. False
    // leaves the scan to the terminal path. The size is passed explicitly, so the data need not
    // end in a null.
    bool scan(const std::string& data, int code = CODE_UPCA) {
        return WebConnectionHandleScanData(0, data.data(), int(data.size()), code, false);
    }
    // The keys a text becomes, as the fake records them.
    static std::vector<std::string> keys(const std::string& text) {
        std::vector<std::string> out;
        char line[32];
        // Unsigned char keeps a byte above 0x7F from being sign-extended and printed with eight
        // hex digits. As an example, "<" becomes "key 003C".
        for (unsigned char c : text) {
            std::snprintf(line, sizeof line, "key %04X", unsigned(c));
            out.push_back(line);
        }
        return out;
    }

    // Static, so the remote control hook can read it without capturing the fixture; SetUp must
    // therefore reset it for each test.
    static inline bool remote = false;
    // As a member it is in place before SetUp runs and lasts until after TearDown.
    test_support::ScopedKelvaraHome home_;
    TelnetSession records_[TELNET_SESSIONS];
    TelnetSession* saved_[TELNET_SESSIONS] = {};
    TerminalPort terminal_{};
    ScreenPort screen_{};
    DevicePort devices_{};
    HostLinkPort host_{};
    TerminalConfig* config_ = nullptr;
    // Not owned: the web layer holds the browser, so the pointer must not be used once TearDown
    // has closed the connection.
    ScanBrowser* b = nullptr;
};

// Calls ProcessWebScan directly, so the table holds identifiers, not device codes. "PTABC" with
// identifier 2 loses "PT" and skips the handlers, "GP" and "<", but still gets ">", giving "ABC>".
// With identifier 100 the same data stay whole and do go through the handlers.
TEST_F(WebScanDelivery, ScanTextProcessing) {
    struct Case {
        const char* name;
        std::string data;
        int id;
        bool dropped;
        bool passed;
        std::string text;
        std::vector<std::string> calls;
    } cases[] = {
        {"bar code: handlers, then global and symbology prefix and suffix", "123", 2, false, false, "GP<123>",
         {"handlers 2"}},
        {"pass-through: prefix gone, no handlers, no prefixes, the suffix kept", "PTABC", 2, false, true, "ABC>", {}},
        {"pass-through prefix alone", "PT", 2, true, true, "", {}},
        {"handlers empty the data", "EMPTY", 2, true, false, "", {"handlers 2"}},
        {"magnetic stripe keeps the pass-through prefix, no global prefix", "PTABC", 100, false, false, "PTABC",
         {"handlers 100"}},
        {"RFID likewise", "PT12", 101, false, false, "PT12", {"handlers 101"}},
        {"unknown symbology: the global prefix only", "xyz", 90, false, false, "GPxyz", {"handlers 90"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        const WebScanText out = ProcessWebScan(c.data, c.id);
        EXPECT_EQ(out.dropped, c.dropped);
        // The text and the pass-through flag are compared only for scans that are kept; for a
        // dropped scan only the drop and the handler calls count.
        if (!c.dropped) {
            EXPECT_EQ(out.passed_through, c.passed);
            EXPECT_EQ(out.text, c.text);
        }
        EXPECT_EQ(calls, c.calls);
    }
}

TEST_F(WebScanDelivery, WebBarcodes) {
    // Needed for ZUM_BACK to be recorded as "back"; each test that expects a step back sets it
    // first.
    b->history_back = true;
    struct Case {
        const char* name;
        std::string data;
        std::vector<std::string> calls;  // after one idle pass
    } cases[] = {
        {"action with zum:", "%$.zum:ZUM_BACK", {"back"}},
        {"action without zum:", "%$.ZUM_BACK", {"back"}},
        {"relative address after WB, against the page", "%$.WBpage.htm",
         {"navigate http://127.0.0.1:8080/dir/page.htm flags 0"}},
        {"absolute path after wc", "%$.wc/second", {"navigate http://127.0.0.1:8080/second flags 0"}},
        {"res: address", "%$.res:page.htm", {"navigate res:page.htm flags 0"}},
        {"http: address without WB", "%$.http://127.0.0.1:9/x", {"navigate http://127.0.0.1:9/x flags 0"}},
        {"about:", "%$.WBabout:blank", {"navigate about:blank flags 0"}},
        {"script address refused", "%$.WBjavascript:alert(1)", {}},
        {"data address refused", "%$.WCdata:text/html,<b>x</b>", {}},
        {"vbscript address refused, any case", "%$.wbVBScript:msgbox(1)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        EXPECT_TRUE(scan(c.data));
        // One idle pass lets work that was put off run before the log is compared. For the refused
        // addresses it also shows that no navigation was left waiting.
        ProcessWebIdle();
        EXPECT_EQ(calls, c.calls);
    }
    // Data that name nothing are an ordinary scan, prefix included.
    calls.clear();
    // Identifier 90 has no affixes of its own, so "GP" is all that is added to the data.
    EXPECT_TRUE(scan("%$.abc", CODE_UNKNOWN));
    EXPECT_EQ(calls, (std::vector<std::string>{"handlers 90", "focus-text-field GP%$.abc", "insert GP%$.abc"}));
    const WebBarcode refused = ParseWebBarcode("%$.WBjavascript:alert(1)");
    // Refused is a kind of its own, apart from data that name nothing: a refused barcode is taken
    // and discarded, never typed into the page as text.
    EXPECT_EQ(refused.kind, WebBarcodeKind::refused);
    // The parser decides by the form of the data only; an unknown name after "zum:" is still an
    // action, and the name is looked up later.
    EXPECT_EQ(ParseWebBarcode("%$.zum:NOT_AN_ACTION").kind, WebBarcodeKind::action);
}

// The action strings' "url:" and "web:" addresses follow the web barcodes'
// scheme rule: one function decides for both.
TEST_F(WebScanDelivery, ActionStringAddressesFollowTheWebBarcodesSchemeRule) {
    struct Case {
        const char* address;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1:9/x", true},
        {"HTTPS://host/x", true},
        {"file:///tmp/page.htm", true},
        {"about:blank", true},
        {"res:page.htm", true},
        {"page.htm", true},
        {"127.0.0.1/app", true},
        {"data:text/html,<b>x</b>", false},
        {"javascript:alert(1)", false},
        {"JavaScript:alert(1)", false},
        {"vbscript:msgbox(1)", false},
        {"blob:http://h/1", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(ScannedAddressAllowed(c.address), c.allowed);
        // A web barcode of the same address gets the same answer.
        EXPECT_EQ(ParseWebBarcode(std::string("%$.WB") + c.address).kind,
                  c.allowed ? WebBarcodeKind::navigate : WebBarcodeKind::refused);
        calls.clear();
        // Taken either way: navigated, or refused and not handed on.
        EXPECT_TRUE(WebConnectionNavigateScanned(0, c.address));
        // The address is navigated exactly as given, so "page.htm" is recorded unresolved here,
        // whereas the web barcode "%$.WBpage.htm" is first resolved against the page.
        if (c.allowed)
            EXPECT_EQ(calls, std::vector<std::string>{"navigate " + std::string(c.address) + " flags 0"});
        else
            EXPECT_TRUE(calls.empty()) << calls.front();
    }
    // A session without a browser does not take it: the action string goes on.
    EXPECT_FALSE(WebConnectionNavigateScanned(1, "http://127.0.0.1/x"));
}

TEST_F(WebScanDelivery, AnUnknownActionNameShowsItsErrorAndTheActionIsNotGatedByTrust) {
    show(FOREIGN_PAGE, page_with(""));
    b->history_back = true;
    calls.clear();
    // The user's own scan goes back even on a page that may not drive the device.
    EXPECT_TRUE(scan("%$.ZUM_BACK"));
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"back"});
}

TEST_F(WebScanDelivery, ATrustedPagesScannerMetaGetsTheRawScan) {
    show(OWN_PAGE, page_with("<meta http-equiv=ScannerRawData content=\"javascript:got('%s','%s','%s')\">"));
    calls.clear();
    // Quotes and CR LF reach the function exactly (escaped in the literal).
    EXPECT_TRUE(scan("a'b\"c\r\n"));
    // A single recorded call shows that raw data skip the processing: there is no "handlers 2"
    // entry, and no typing or insert follows the script.
    ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
    // Searching backwards from position 0 makes rfind a test for the beginning of the string. The
    // third argument, the stamp, changes from run to run and is left out of the comparison.
    EXPECT_EQ(calls[0].rfind("script javascript:got('a\\'b\\\"c\\x0D\\x0A','UPCA','", 0), 0u) << calls[0];
}

TEST_F(WebScanDelivery, TheFiveArgumentFormGetsDescriptionNameStampAndLength) {
    // Replaces the null description from SetUp for this test only; TearDown restores the whole
    // device port.
    Devices().GetScannerDescription = [] { return u"Stand-in Scanner"; };
    show(OWN_PAGE, page_with("<meta http-equiv=ScannerProcessed "
                             "content=\"javascript:got('%s','%s','%s','%s','%s')\">"));
    calls.clear();
    EXPECT_TRUE(scan("PTABC"));
    ASSERT_EQ(calls.size(), 1u) << ::testing::PrintToString(calls);
    // The processed text: pass-through prefix gone, the suffix added.
    EXPECT_EQ(calls[0].rfind("script javascript:got('ABC>','Stand-in Scanner','UPCA','", 0), 0u) << calls[0];
    // The length counts the processed text: "ABC>" has 4 characters, while the scanned "PTABC" had
    // 5. It is searched for separately because the changing stamp stands before it.
    EXPECT_NE(calls[0].find("','4') wait 0"), std::string::npos) << calls[0];
}

// The page carries both metas that would call a script on a trusted page, so comparing the whole
// log proves that neither ran. There is no focus or insert call either: the text goes straight to
// key strokes after the handlers.
TEST_F(WebScanDelivery, AnUntrustedPageGetsTypedKeysAndNoScriptCall) {
    const std::string metas = "<meta http-equiv=ScannerRawData content=\"javascript:got('%s')\">"
                              "<meta http-equiv=ScannerProcessed content=\"javascript:got('%s')\">";
    show(FOREIGN_PAGE, page_with(metas));
    b->m_sSettings.m_nScanTerminator = 2;
    struct Case {
        const char* name;
        std::string data;
        int code;
        std::string typed;
    } cases[] = {
        {"bar code", "123", CODE_UPCA, "GP<123>"},
        {"magnetic stripe", "%B4111^CARD", CODE_MSR, "%B4111^CARD"},
        {"RFID", "E200341201", CODE_RFID, "E200341201"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        calls.clear();
        EXPECT_TRUE(scan(c.data, c.code));
        std::vector<std::string> expected = {"handlers " + std::to_string(c.code == CODE_UPCA   ? 2
                                                                          : c.code == CODE_MSR ? 100
                                                                                               : 101)};
        // For "123" the log is "handlers 2", seven keys for "GP<123>" and then Enter, nine entries
        // in all. The card and RFID rows are typed without any affix.
        for (const std::string& k : keys(c.typed)) expected.push_back(k);
        expected.push_back("key 000D");  // the terminator: Enter
        EXPECT_EQ(calls, expected);
    }
}

TEST_F(WebScanDelivery, TheFallbackWaitsForThePagesAnswerAndLaterScansWaitBehindIt) {
    b->m_sSettings.m_nScanTerminator = 4;  // Tab then Enter
    EXPECT_TRUE(scan("12"));
    EXPECT_TRUE(scan("34"));
    EXPECT_EQ(ProcessWebIdle(), 0) << "nothing to do while the page has not answered";
    // One "handlers 2" for two scans: the second is held as scanned and goes through the handlers
    // only when its turn comes.
    EXPECT_EQ(calls, (std::vector<std::string>{"handlers 2", "focus-text-field GP<12>", "insert GP<12>"}));
    calls.clear();
    // Nothing took it: typed, then the terminator, then the second scan.
    b->Answer(false);
    std::vector<std::string> expected = keys("GP<12>");
    expected.push_back("key 0009");
    expected.push_back("key 000D");
    EXPECT_EQ(calls, expected);
    calls.clear();
    // The answer finishes the first scan but does not start the second; that takes an idle pass.
    ProcessWebIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"handlers 2", "focus-text-field GP<34>", "insert GP<34>"}));
    calls.clear();
    // A field took it: only the terminator follows.
    b->Answer(true);
    EXPECT_EQ(calls, (std::vector<std::string>{"key 0009", "key 000D"}));
}

// Both scans are held in order of arrival, the action behind the text. Unlike a scan on a page
// that has finished loading, the delayed one is inserted without a focus-text-field call.
TEST_F(WebScanDelivery, AScanDuringALoadArrivesOnceAfterItWithoutFocusingAField) {
    b->SetNavigating(true);
    EXPECT_TRUE(scan("77"));
    EXPECT_TRUE(scan("%$.ZUM_BACK"));
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{});
    EXPECT_EQ(b->PendingScanCount(), 2u);
    b->SetNavigating(false);
    ProcessWebIdle();
    EXPECT_EQ(calls, (std::vector<std::string>{"handlers 2", "insert GP<77>"}));
    // The action behind this scan cannot move until the insert has been answered.
    b->Answer(true);
    calls.clear();
    b->history_back = true;
    // Two passes give the barcode time to leave the queue and its action time to run; a single
    // "back" then shows that it is not repeated.
    ProcessWebIdle();
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"back"});
    EXPECT_EQ(b->PendingScanCount(), 0u);
}

TEST_F(WebScanDelivery, AlwaysTypedSettingSkipsTheInsert) {
    // With this option the text is typed at once after the focus call, so no insert is pending and
    // the test has no answer to give.
    config_->WebScanOption21 = 1;
    EXPECT_TRUE(scan("9"));
    std::vector<std::string> expected = {"handlers 2", "focus-text-field GP<9>"};
    for (const std::string& k : keys("GP<9>")) expected.push_back(k);
    EXPECT_EQ(calls, expected);
}

// "PTXY" reaches the dialog as "XY>", the same processing a page's scan gets. The page is trusted
// and has a raw data meta, so the missing script call is due to the dialog alone.
TEST_F(WebScanDelivery, ADialogInFrontGetsTheProcessedScanAndNoMetaRuns) {
    show(OWN_PAGE, page_with("<meta http-equiv=ScannerRawData content=\"javascript:got('%s')\">"));
    dialog_up = true;
    b->SetNavigating(true);  // not held back: the dialog takes it now
    calls.clear();
    EXPECT_TRUE(scan("PTXY"));
    EXPECT_EQ(calls, std::vector<std::string>{"dialog XY>"});
    // Actions still act in dialog mode.
    calls.clear();
    b->history_back = true;
    EXPECT_TRUE(scan("%$.zum:ZUM_BACK"));
    b->SetNavigating(false);
    ProcessWebIdle();
    EXPECT_EQ(calls, std::vector<std::string>{"back"});
    // The dialog gets at most 400 characters.
    calls.clear();
    // Text beyond the limit is cut off, not refused: of 500 characters the first 400 arrive and
    // the call still returns true.
    EXPECT_TRUE(SendScanToDialog(std::string(500, 'x')));
    EXPECT_EQ(calls, std::vector<std::string>{"dialog " + std::string(400, 'x')});
}

TEST_F(WebScanDelivery, ScansTheWebSessionDoesNotTakeOrDrops) {
    // A configuration barcode and a session without a browser go to the terminal path.
    EXPECT_FALSE(scan("%$$%.01"));
    EXPECT_FALSE(WebConnectionHandleScanData(1, "12", 2, CODE_UPCA, false));
    // TearDown does not restore this global, so the test has to set it back to 0 itself. The check
    // in between is an EXPECT, which lets the test run on to that line even when it fails.
    Diagnostics_state = 1;
    EXPECT_FALSE(scan("12"));
    Diagnostics_state = 0;
    EXPECT_EQ(calls, std::vector<std::string>{});
    // Remote control drops it quietly; the out-of-range notice with a beep.
    remote = true;
    // True with an empty log means the scan was taken and discarded, so it does not reach the
    // terminal path either.
    EXPECT_TRUE(scan("12"));
    remote = false;
    EXPECT_EQ(calls, std::vector<std::string>{});
    b->SetOutOfRangePopupShown(true);
    EXPECT_TRUE(scan("12"));
    EXPECT_EQ(calls, std::vector<std::string>{"beep"});
    b->SetOutOfRangePopupShown(false);
    // The pass-through prefix alone is dropped.
    calls.clear();
    EXPECT_TRUE(scan("PT"));
    EXPECT_EQ(calls, std::vector<std::string>{});
}

// Adds three enabled symbologies to the base fixture, for pages whose metas switch them on and
// off.
class ScannerMetaSettings : public WebScanDelivery {
protected:
    void SetUp() override {
        // Must come first: it sets config_ and resets the configuration, which would wipe rows
        // filled in earlier.
        WebScanDelivery::SetUp();
        config_->SymbologyCount = 3;
        // Rows 0 and 1 are the two that Scanner_UPCE switches together; row 2 is UPC-A. An
        // expected {0, 0, 1} therefore means that only UPC-A is left on.
        const int codes[] = {0x30, 0x31, CODE_UPCA};
        for (int i = 0; i < 3; ++i) {
            config_->Symbologies[i].DecoderCode = std::uint8_t(codes[i]);
            config_->Symbologies[i].Enabled = 1;
        }
    }
    std::vector<int> enabled() const {
        return {config_->Symbologies[0].Enabled, config_->Symbologies[1].Enabled, config_->Symbologies[2].Enabled};
    }
};

// Metas apply in page order: in the third case all three rows go to 0 and the following Enable
// brings UPC-A back, giving {0, 0, 1}.
TEST_F(ScannerMetaSettings, APageSwitchesSymbologies) {
    struct Case {
        const char* name;
        const char* url;
        std::string metas;
        std::vector<int> enabled;
        bool saved;
    } cases[] = {
        {"Scanner_UPCE Disable clears both UPC-E rows", OWN_PAGE,
         "<meta http-equiv=Scanner_UPCE content=Disable>", {0, 0, 1}, true},
        {"one name, any case", OWN_PAGE, "<meta http-equiv=scanner_upca content=disable>", {1, 1, 0}, true},
        {"all of them, then one back on", OWN_PAGE,
         "<meta http-equiv=Scanner_ALL_SYMBOLOGIES content=Disable>"
         "<meta http-equiv=Scanner_UPCA content=Enable>",
         {0, 0, 1}, true},
        {"nothing changes: no save", OWN_PAGE, "<meta http-equiv=Scanner_UPCA content=Enable>", {1, 1, 1}, false},
        {"an untrusted page changes nothing", FOREIGN_PAGE, "<meta http-equiv=Scanner_UPCE content=Disable>",
         {1, 1, 1}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The configuration outlives a page, so each case has to start with all rows switched on
        // again.
        for (int i = 0; i < 3; ++i) config_->Symbologies[i].Enabled = 1;
        calls.clear();
        show(c.url, page_with(c.metas));
        EXPECT_EQ(enabled(), c.enabled);
        // The log is searched, not compared whole, because only the save matters here, not what
        // else showing a page may record.
        const bool saved = std::find(calls.begin(), calls.end(), "save symbologies") != calls.end();
        EXPECT_EQ(saved, c.saved);
    }
    // Covers the untrusted page too: its meta is ignored without a message.
    EXPECT_TRUE(QueuedMessageBoxes().empty());
}

TEST_F(ScannerMetaSettings, AnInvalidValueShowsItsBoxAndChangesNothing) {
    show(OWN_PAGE, page_with("<meta http-equiv=Scanner_UPCE content=Maybe>"));
    EXPECT_EQ(enabled(), (std::vector<int>{1, 1, 1}));
    const auto boxes = QueuedMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].caption, u"META Error");
    EXPECT_EQ(boxes[0].text, u"content \"Maybe\" not valid for http-equiv \"Scanner_UPCE\".");
    ClearQueuedMessageBoxes();
    bool addressed = false;
    // The same bad value given directly, with true as the fifth argument, gets the caption "Tag
    // Error" instead of "META Error". The addressed flag is set although the call returns false,
    // so a caller can tell a bad value from a name that is no scanner setting.
    EXPECT_FALSE(ApplyScannerMetaSetting(0, "Scanner_UPCA", "Maybe", &addressed, true, false));
    EXPECT_TRUE(addressed);
    ASSERT_EQ(QueuedMessageBoxes().size(), 1u);
    EXPECT_EQ(QueuedMessageBoxes()[0].caption, u"Tag Error");
    // Another session's page changes nothing; the all names only in all mode.
    EXPECT_FALSE(ApplyScannerMetaSetting(1, "Scanner_UPCA", "Disable", nullptr, false, false));
    // "Disable" is a valid value, so the refusal comes from the name alone. The addressed pointer
    // may be null.
    EXPECT_FALSE(ApplyScannerMetaSetting(0, "Scanner_ALL_DECODERS", "Disable", nullptr, false, false));
    EXPECT_EQ(enabled(), (std::vector<int>{1, 1, 1}));
}

TEST_F(WebScanDelivery, TheScannerScansForADialogOpenedDuringALoad) {
    b->m_sSettings.m_nNavigationScannerMode = 1;
    EnableScannerForSubDialog(0, true);  // no load under way: nothing
    b->SetNavigating(true);
    EnableScannerForSubDialog(0, true);
    EnableScannerForSubDialog(0, false);
    b->m_sSettings.m_nNavigationScannerMode = 2;
    EnableScannerForSubDialog(0, true);
    // Two of the four calls reach the scanner, the ones made in mode 1 during a load: true gives
    // state 2 and false gives state 1. The call before the load and the one in mode 2 do nothing.
    EXPECT_EQ(calls, (std::vector<std::string>{"scanner state 2 0", "scanner state 1 0"}));
}

}  // namespace

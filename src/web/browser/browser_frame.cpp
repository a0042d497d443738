/*
 * Turns the META tags of a page, and the attributes of a focused tag, into terminal behaviour:
 * printing, scanner and speech settings, key handlers and page actions. SetPageSource stores a new
 * page and starts the scan, which clears the frame's old handlers and hands the non-empty name and
 * content pairs to the parse methods. Handlers stay on the frame until RunKeyHandler matches a
 * key. Start-up tags, key handlers and PerformActionIfMetaExists meet in PerformActionContent,
 * which fills in arguments and then queues an in-page action, runs a script or navigates. Frames
 * form a tree of first child and next neighbour, searched parent first.
 */
#include "web/browser/browser_frame.h"

#include "web/browser/browser.h"
#include "web/browser/html_tags.h"
#include "web/browser/in_page_action_names.h"
#include "web/browser/page_log.h"
#include "web/browser/scanner_meta.h"

#include "foundation/config_services.h"
#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/message_box.h"
#include "platform/pass_marks.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "session/screen_port.h"
#include "session/session_values.h"
#include "session/terminal_port.h"
#include "session/terminal_window_messages.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

namespace {

constexpr const char* META_PREFIX = "FlrView_";
// Must equal the length of META_PREFIX, because strip_prefix removes this many characters once the
// prefix has matched.
constexpr std::size_t META_PREFIX_LENGTH = 8;
constexpr int SCRIPT_ERROR_NOT_REPORTED = static_cast<int>(0x80020101);  // the script ended itself
constexpr int PRINTER_MESSAGE_MODE = 2;

// The scan of one page at a time: a scan the scan sets off (a start-up
// action that loads a page) does not start another.
bool meta_scan_busy = false;

// A page decides how many META tags it holds, and a focused tag how many
// attributes. A walk over them writes the verbose detail of its first
// META_DETAIL_LINES lines and counts the rest for its summary line: a page of
// thousands of tags buys one line, not thousands (at the verbose level three
// lines a tag held the window for as long as they took to write).
constexpr unsigned META_DETAIL_LINES = 30;

// The allowance of one walk. After META_DETAIL_LINES permitted lines `left` stays at 0 and `held`
// grows instead: a walk that asks for 35 lines writes 30 and holds 5.
struct MetaDetail {
    unsigned left = META_DETAIL_LINES;
    unsigned held = 0;  // detail lines not written
};
// The walk in progress on this thread, or null: outside a walk a detail
// line is one call's, and nothing bounds it.
thread_local MetaDetail* meta_detail = nullptr;

// True when a verbose detail line may be written now; counts it otherwise.
bool detail_line() {
    // With the verbose level off nothing is counted, so `held` stays 0 and the summary line
    // carries no note.
    if (!LogLevelEnabled(0)) return false;
    if (!meta_detail) return true;
    // Asking uses up the allowance, so a caller asks once for each line it is about to write.
    if (meta_detail->left > 0) {
        --meta_detail->left;
        return true;
    }
    ++meta_detail->held;
    return false;
}

// One walk's allowance, for the scope's lifetime. Walks nest (a META look
// goes on into the child frames), each with an allowance of its own.
class MetaDetailScope {
public:
    // The thread's pointer refers to own_ inside this object, which is why the scope cannot be
    // copied. Scopes must end in the reverse order of their creation; block-scoped locals ensure
    // that.
    MetaDetailScope() : outer_(meta_detail) { meta_detail = &own_; }
    ~MetaDetailScope() { meta_detail = outer_; }
    MetaDetailScope(const MetaDetailScope&) = delete;
    MetaDetailScope& operator=(const MetaDetailScope&) = delete;
    unsigned held() const { return own_.held; }

private:
    MetaDetail own_;
    MetaDetail* outer_;
};

// ", N detail lines not logged" when the walk held some back, else nothing.
std::string held_note(const MetaDetailScope& scope) {
    if (scope.held() == 0) return {};
    return ", " + std::to_string(scope.held()) + " detail lines not logged";
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 0x7F have where char is signed.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Compares without regard to letter case. The sizes are compared first, so std::equal cannot read
// past the end of `b`.
bool same(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return lower(x) == lower(y);
           });
}
bool starts(std::string_view text, std::string_view word) {
    return text.size() >= word.size() && same(text.substr(0, word.size()), word);
}
bool contains(std::string_view text, std::string_view word) {
    // The bound is written as a sum because text.size() - word.size() would wrap round for a word
    // longer than the text; as it stands such a word gives no iteration and false.
    for (std::size_t i = 0; i + word.size() <= text.size(); ++i)
        if (same(text.substr(i, word.size()), word)) return true;
    return false;
}

// The name without its "FlrView_" prefix; *prefixed says whether it had one.
std::string_view strip_prefix(const char* name, bool* prefixed) {
    // The result is a view into the caller's buffer and lives no longer than it. "FlrView_OnKey13"
    // gives "OnKey13" with *prefixed true; "OnKey13" comes back whole with *prefixed false.
    std::string_view n(name);
    *prefixed = starts(n, META_PREFIX);
    if (*prefixed) n.remove_prefix(META_PREFIX_LENGTH);
    return n;
}

void meta_error_box(const std::string& text) { ShowPlatformMessageBox(Utf8ToUtf16(text), u"META Error", MB_OK); }

// The three argument-count messages; `needed` counts from 1.
void argument_count_box(const char* report_name, int needed, int least, int most) {
    char text[300];
    // A `most` of 0 is what start-up actions pass, so for them a placeholder in the content leads
    // to this message and not to one with a range.
    if (most < 1)
        std::snprintf(text, sizeof text, "META http-equiv \"%s\" does not support arguments.", report_name);
    else if (needed == 1)
        std::snprintf(text, sizeof text,
                      "META http-equiv \"%s\" does not support 1 argument.  %d to %d arguments are supported.",
                      report_name, least, most);
    else
        std::snprintf(text, sizeof text,
                      "META http-equiv \"%s\" does not support %d arguments.  %d to %d arguments are supported.",
                      report_name, needed, least, most);
    meta_error_box(text);
}

// An argument inside a script's string literal: the page's function must
// receive exactly the bytes given, so quotes, backslashes and every
// character that would end or bend the literal (CR, LF, other controls,
// the two line separators) are escaped.
void append_script_argument(std::string& out, std::string_view argument) {
    for (std::size_t i = 0; i < argument.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(argument[i]);
        if (c == '\\' || c == '\'' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            // Room for the backslash, the x, two hexadecimal digits and the closing null: a line
            // feed becomes \x0A.
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", c);
            // The two line separators are three-byte UTF-8 sequences, E2 80 A8 and E2 80 A9. The
            // length test comes first so that a cut-off sequence at the end is not read past; its
            // bytes are then copied like others.
            out += escape;
        } else if (c == 0xE2 && i + 2 < argument.size() && static_cast<unsigned char>(argument[i + 1]) == 0x80 &&
                   (static_cast<unsigned char>(argument[i + 2]) == 0xA8 ||
                    static_cast<unsigned char>(argument[i + 2]) == 0xA9)) {
            out += static_cast<unsigned char>(argument[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029";
            // Skips the two trailing bytes of the sequence; the loop's own increment skips the
            // first.
            i += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
}

// "javascript:" and "vbscript:" contents: a colon after a prefix that
// holds "script" and no blank, in a content that is no http address or path.
bool is_script_call(std::string_view content) {
    // Tested before the colon is looked for, since an http address has a colon of its own and may
    // hold the word "script" further on.
    if (starts(content, "http") || (!content.empty() && content[0] == '/')) return false;
    const std::size_t colon = content.find(':');
    if (colon == std::string_view::npos) return false;
    const std::string_view before = content.substr(0, colon);
    for (char c : before)
        if (std::isspace(static_cast<unsigned char>(c))) return false;
    return contains(before, "script");
}

// Decimal or hexadecimal digits, saturating at the largest code: a long run
// of digits never wraps round to a small key.
DWORD read_number(std::string_view digits, int base) {
    // Clamping after each digit keeps the value within 32 bits, so the next multiply and add fits
    // easily in 64. The hexadecimal text FFFFFFFFF, nine digits, gives 0xFFFFFFFF. The characters
    // must already be digits of the base, which callers ensure through leading().
    std::uint64_t value = 0;
    for (char c : digits) {
        const int d = base == 16 ? HexDigitValue(c) : c - '0';
        value = std::min<std::uint64_t>(value * base + d, 0xFFFFFFFFull);
    }
    return static_cast<DWORD>(value);
}
std::string_view leading(std::string_view text, bool hex) {
    // Returns the run of digits at the start, possibly empty: "12abc" gives "12" in decimal and
    // the whole "12abc" in hexadecimal.
    std::size_t n = 0;
    while (n < text.size() && (hex ? std::isxdigit(static_cast<unsigned char>(text[n]))
                                   : std::isdigit(static_cast<unsigned char>(text[n]))))
        ++n;
    return text.substr(0, n);
}

std::string cut_to(const std::string& text, std::size_t size) { return text.substr(0, size); }

// The META http-equiv and content of a "meta" tag (the last of each, read
// in one pass over the tag).
void read_meta(const char* tag, const char* end, std::string* name, std::string* content) {
    name->clear();
    content->clear();
    // One limit serves names and values in the attribute walk, so the larger is passed and the
    // tighter cut is made per value below.
    const std::size_t keep = std::max(META_NAME_MAX, META_CONTENT_MAX);
    ForEachTagAttribute(tag, end, keep, [&](const std::string& attribute, const std::string& value) {
        // A repeated attribute overwrites the earlier value. The content is cut before its
        // references are decoded, so the limit applies to the text as the page wrote it.
        if (same(attribute, "http-equiv")) *name = cut_to(value, META_CONTENT_MAX);
        else if (same(attribute, "content")) *content = Decode_html_references(cut_to(value, META_CONTENT_MAX));
        return true;
    });
}

// The range of the META scan: the head, else the html element, else the page.
const char* meta_range(const char* begin, const char* end, const char** stop) {
    // *stop names the tag at which the META search ends and is set on both paths.
    // PerformActionIfMetaExists also compares it with "/head" to learn whether a head was found.
    if (const char* head = FindFirstTag(begin, end, "head", nullptr)) {
        *stop = "/head";
        return head;
    }
    *stop = "/html";
    const char* html = FindFirstTag(begin, end, "html", nullptr);
    return html ? html : begin;
}

// Gives the number for a setting's value: "0x1F" is 31, "12abc" is 12, and a value that does not
// start with a digit is looked up by name. Numerals are capped at 0x7FFFFFFF so that a large one
// cannot turn negative, which the caller takes as no such value. The value must not be empty, as
// its first character is read.
int speech_number(bool stt, int session, const std::string& name, const std::string& value) {
    if (value.size() > 1 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X'))
        return static_cast<int>(std::min<DWORD>(read_number(leading(std::string_view(value).substr(2), true), 16),
                                                0x7FFFFFFF));
    if (std::isdigit(static_cast<unsigned char>(value[0])))
        return static_cast<int>(std::min<DWORD>(read_number(leading(value, false), 10), 0x7FFFFFFF));
    return Devices().Speech_find_setting_value(stt, session, name.c_str(), value.c_str());
}

std::string unescaped(const std::string& text) {
    // The buffer is one byte longer than the text, and the length returned by UnescapeMetaText
    // then trims it to what was written.
    std::string out(text.size() + 1, '\0');
    out.resize(UnescapeMetaText(text.c_str(), out.data(), false));
    return out;
}

// "SpeechSetting": name=value items separated by commas.
void apply_speech_settings(int session, std::string_view list) {
    // One pass over the list with `at` as the cursor. For "stt_abc = 0x10, def=5" it looks up the
    // value for "abc" with stt true and number 16, then for "def" with stt false and number 5.
    std::size_t at = 0;
    const auto blank = [&] { return at < list.size() && std::isspace(static_cast<unsigned char>(list[at])); };
    while (at < list.size()) {
        while (blank()) ++at;
        std::string name;
        while (at < list.size() && (std::isalnum(static_cast<unsigned char>(list[at])) || list[at] == '_')) {
            // Characters beyond the limit are dropped but still consumed, so an overlong name does
            // not leave its tail to be read as something else.
            if (name.size() < META_NAME_MAX) name += list[at];
            ++at;
        }
        while (blank()) ++at;
        // An item without an equals sign ends the whole list, and an empty item between two commas
        // does so too. Items already applied stay applied.
        if (at >= list.size() || list[at] != '=') return;
        ++at;
        while (blank()) ++at;
        std::string value;
        while (at < list.size() && list[at] != ',') {
            if (value.size() < META_CONTENT_MAX) value += list[at];
            ++at;
        }
        if (at < list.size()) ++at;
        while (!value.empty() && std::isspace(static_cast<unsigned char>(value.back()))) value.pop_back();
        // Unescaping comes after the trailing blanks are trimmed, so a blank that the unescaping
        // itself yields is kept.
        value = unescaped(value);
        // An item with an empty name or value is skipped and the list goes on, unlike one without
        // an equals sign.
        if (name.empty() || value.empty()) continue;
        const bool stt = starts(name, "stt_");
        // Both prefixes are four characters long, so one substr(4) removes either. A name with
        // neither prefix goes on whole, with stt false.
        const std::string setting = starts(name, "tts_") || stt ? name.substr(4) : name;
        const int number = speech_number(stt, session, setting, value);
        if (number < 0) continue;
        Devices().Speech_change_setting(stt, session, setting.c_str(), number);
    }
}

struct KeyTranslation {
    DWORD key;
    DWORD virtual_key;
};
// Single keys outside the ranges that TranslatePageKey computes. Two keys may share a result:
// 0x8500 gives 122 here, and 0x5400 gives 122 by the range rule.
constexpr KeyTranslation KEY_TRANSLATIONS[] = {
    {0x4900, 33}, {0x5100, 34}, {0x4700, 36}, {0x4F00, 35}, {0x4B00, 37}, {0x4D00, 39}, {0x4800, 38},
    {0x5000, 40}, {0x5200, 45}, {0x5300, 46}, {0x8500, 122}, {0x8600, 123}, {0x000D, 13}, {0x0009, 9},
    {0x001B, 27}, {0x0020, 32}, {0x0008, 8}, {0xCB6B, 107},
};

}  // namespace

// Lists what a page may ask for without being trusted; a code not named here is refused. ZUM_NONE
// also gives false, so callers test for it before they treat false as a refusal.
bool InPageActionAllowedForUntrustedPage(int code) {
    switch (code) {
    case ZUM_BACK:
    case ZUM_FORWARD:
    case ZUM_STOP:
    case ZUM_REFRESH:
    case ZUM_HOME:
    case ZUM_ZOOM_PLUS:
    case ZUM_ZOOM_MINUS:
    case ZUM_BEEP:
    case ZUM_ERROR_BEEP: return true;
    // The zoom levels are tested as a range, which relies on ZUM_ZOOM_0 to ZUM_ZOOM_4 having
    // consecutive values.
    default: return code >= ZUM_ZOOM_0 && code <= ZUM_ZOOM_4;
    }
}

// Maps a terminal key to the code that prefixed key handlers are matched against; 0 means there is
// no translation and the key is not handled.
DWORD TranslatePageKey(DWORD key) {
    if ((key >= '0' && key <= '9') || (key >= 'A' && key <= 'Z')) return key;
    // Lower case letters fold to upper case, so one handler serves both: 'a' (97) gives 65.
    if (key >= 'a' && key <= 'z') return key - 32;
    // The high byte counts up from 0x3B: 0x3B00 gives 112 and 0x4400 gives 121. The low byte must
    // be zero, otherwise the key falls through to the table.
    if (key >= 0x3B00 && key <= 0x4400 && (key & 0xFF) == 0) return 112 + ((key >> 8) - 0x3B);
    // The same arithmetic for the second range: 0x5400 gives 122 and 0x6100 gives 135.
    if (key >= 0x5400 && key <= 0x6100 && (key & 0xFF) == 0) return 122 + ((key >> 8) - 0x54);
    for (const KeyTranslation& t : KEY_TRANSLATIONS)
        if (t.key == key) return t.virtual_key;
    return 0;
}

// Move assignment takes the following frame out of its owner before it deletes that owner, so each
// deleted frame has no neighbour left to destroy. Children still go by recursion, whose depth
// AddChild bounds through the path length.
CBrowserFrame::~CBrowserFrame() {
    // Siblings are unlinked one by one so a long sibling list does not
    // recurse once per frame.
    std::unique_ptr<CBrowserFrame> next = std::move(m_pNextNeighborFrame);
    while (next) next = std::move(next->m_pNextNeighborFrame);
}

// This base version runs nothing. As -1 is negative and not SCRIPT_ERROR_NOT_REPORTED,
// PerformActionContent shows it as error 0xFFFFFFFF unless a derived frame overrides the call.
int CBrowserFrame::CallScript(const std::u16string&, int) { return -1; }

// Appends the child after the last one and takes ownership. The returned pointer is only borrowed;
// null means the child was refused, and it is then destroyed on return.
CBrowserFrame* CBrowserFrame::AddChild(std::unique_ptr<CBrowserFrame> child) {
    int position = 0;
    std::unique_ptr<CBrowserFrame>* slot = &m_pFirstChildFrame;
    while (*slot) {
        slot = &(*slot)->m_pNextNeighborFrame;
        ++position;
    }
    // The path records the way down from the top: the third child of frame "S0" becomes "S0S2". It
    // is built from the parent's path at this moment, so a frame needs its own path before
    // children are added to it.
    const std::string path = m_szFramePath + "S" + std::to_string(position);
    if (path.size() > FRAME_PATH_MAX) {
        LogLine(3, LOG_WEB, "Frame nested too deep (path %sS%d): left out", m_szFramePath.c_str(), position);
        return nullptr;
    }
    child->m_szFramePath = path;
    *slot = std::move(child);
    return slot->get();
}

// Destroys the whole subtree, so pointers from AddChild or FindFrameByPath into it are invalid
// afterwards.
void CBrowserFrame::ClearChildren() { m_pFirstChildFrame.reset(); }

// A frame without a browser counts as untrusted. The answer is worked out from the current address
// on each call and is not stored.
bool CBrowserFrame::IsTrusted() const { return m_pBrowser && m_pBrowser->IsPageTrusted(m_pszUrl); }

// Test and log line in one: false means trusted and go on, true means the refusal is logged and
// the caller must drop the request.
bool CBrowserFrame::refused(const char* what, const char* detail) const {
    if (IsTrusted()) return false;
    LogLine(2, LOG_WEB, "Untrusted page %s: %s %s refused", m_pszUrl.empty() ? "(no address)" : m_pszUrl.c_str(),
            what, detail);
    return true;
}

// True only when the action was queued. For ZUM_INVALID `error` holds the text, which is also what
// the refusal line shows, as that code has no useful action name.
bool CBrowserFrame::queue_action(int code, const std::u16string& error) {
    if (code == ZUM_NONE || !m_pBrowser) return false;
    if (!InPageActionAllowedForUntrustedPage(code) &&
        refused("in-page action", code == ZUM_INVALID ? Utf16ToUtf8(error).c_str() : InPageActionName(code)))
        return false;
    Browser_hooks().Queue_in_page_action(m_pBrowser, code, error);
    // Keeps the browser's scanner mode in step with the action just queued. It comes after the
    // trust test, so a refused action leaves the mode alone.
    m_pBrowser->SetScannerModeFromAction(code);
    return true;
}

// Resets the translation flag together with the handlers, since one prefixed handler switches
// translation on for the whole frame.
void CBrowserFrame::ClearKeyHandlers() {
    m_pFirstKeyHandler.clear();
    m_bAllKeysHandler = false;
    m_pszAllKeysHandler.clear();
    m_bTranslateKeys = false;
}

bool CBrowserFrame::SetPageSource(const std::string& source) {
    LogLine(0, LOG_WEB, "SetPageSource");
    // An empty source runs no scan, so the handlers of the old page have to be cleared here. A
    // source equal to the stored one is not scanned again, and its start-up actions do not run
    // twice.
    if (source.empty()) {
        ClearKeyHandlers();
        m_PageSource.clear();
    } else if (source != m_PageSource) {
        m_PageSource = source;
        GetInitialFrameInfo(0);
    }
    LogLine(0, LOG_WEB, "SetPageSource End");
    return true;
}

// Mode 0 is the full scan with start-up, print and speech tags. Other modes re-read only the
// settings and key handlers, and mode 1 also suppresses message boxes.
void CBrowserFrame::GetInitialFrameInfo(int mode) {
    LogLine(0, LOG_WEB, "GetInitialFrameInfo(%u)", unsigned(mode));
    if (meta_scan_busy) return;
    const PassMark mark("page META scan");
    meta_scan_busy = true;
    // Handlers, the stylus request and the scan terminator go back to their defaults before the
    // tags are read, so what an earlier page set does not carry over to a page that is silent
    // about it.
    ClearKeyHandlers();
    Stylus_disabled_request = 0;
    if (m_pBrowser) m_pBrowser->m_sSettings.m_nScanTerminator = m_pBrowser->m_sSettings.m_nDefaultScanTerminator;
    OnBeforeMetaScan();

    // The scan reads a copy: a start-up action may replace the source.
    const std::string page = m_PageSource;
    const char* begin = page.data();
    const char* end = begin + page.size();
    const char* stop = nullptr;
    const char* from = meta_range(begin, end, &stop);
    // True until the first print tag has been handled, so that tag starts fresh print data and
    // later ones of the same scan continue it.
    bool reset_print = true;
    bool symbology_changed = false;
    unsigned metas = 0;
    unsigned read = 0;
    {
        const MetaDetailScope detail;
        for (const char* meta = FindFirstTagUnlogged(from, end, "meta", stop); meta;) {
            ++metas;
            std::string name;
            std::string content;
            read_meta(meta, end, &name, &content);
            // A tag lacking either part still counts in `metas`; the summary line derives the
            // ignored count as metas - read.
            if (!name.empty() && !content.empty()) {
                ++read;
                if (mode == 0) ParseInitialFrameTag(name.c_str(), content.c_str(), &reset_print);
                // Both passes run for a tag before the next tag is read, so the settings take
                // effect in page order.
                ParseInitialFrameOrElementTag(name.c_str(), content.c_str(), &symbology_changed, mode == 1, 0);
                ParseInitialFrameOrElementTag(name.c_str(), content.c_str(), &symbology_changed, mode == 1, 1);
            }
            // Steps past the current tag first; a search started at `meta` itself would find the
            // same tag again.
            const char* next = FindNextTag(meta, end);
            meta = next ? FindFirstTagUnlogged(next, end, "meta", stop) : nullptr;
        }
        // One line a scan, at the level above the verbose one.
        LogLine(1, LOG_WEB, "META scan of %s (%s): %u metas, %u read, %u ignored (no http-equiv or no content)%s",
                m_szFramePath.empty() ? "the page" : ("frame " + m_szFramePath).c_str(),
                Page_log_text(m_pszUrl, 200).c_str(), metas, read, metas - read, held_note(detail).c_str());
    }
    // The symbologies are applied once, after the last tag has been read, instead of once per
    // changed setting.
    if (symbology_changed && m_pBrowser) ApplyScannerSymbologies(m_pBrowser->GetSessionIndex());
    if (m_pBrowser) Browser_hooks().Page_meta_scanned(m_pBrowser->GetSessionIndex());
    if (Stylus_disabled_request) Main_window().Send_terminal_message(WM_KELVARACE_STYLUS_DISABLED, 0, 0);
    meta_scan_busy = false;
    LogLine(0, LOG_WEB, "GetInitialFrameInfo End");
}

// Handles the tags that do something once: printing, printer choice, start-up actions, stylus and
// speech. Names are matched after the prefix is removed, and print calls are told whether it was
// there. A name unknown here is ignored, as ParseInitialFrameOrElementTag sees the same tag next.
void CBrowserFrame::ParseInitialFrameTag(const char* full_name, const char* content, bool* reset_print) {
    if (detail_line()) LogLine(0, LOG_WEB, "ParseInitialFrameTag(\"%s\", \"%s\")", full_name, content);
    bool prefixed = false;
    const std::string_view name = strip_prefix(full_name, &prefixed);
    if (name.empty() || !*content || !m_pBrowser) return;
    const std::uint32_t length = static_cast<std::uint32_t>(std::strlen(content));
    const int session = m_pBrowser->GetSessionIndex();
    const bool print_append = same(name, "Print_Continue");
    const bool print_now = same(name, "Print_Finish") || same(name, "Print_Done") || same(name, "Print_Final") ||
                           same(name, "PLSeriesLabel_Print") || same(name, "ZebraLabel_Print");
    if (print_append || print_now) {
        if (refused("META", full_name)) return;
        if (print_append) m_pBrowser->AppendPrintData(content, length, *reset_print, prefixed);
        else m_pBrowser->PrintData(content, length, *reset_print, prefixed);
        *reset_print = false;
        return;
    }
    // -1 marks a name that brings no model number. The values 0, 2 and 3 are stored as the printer
    // connection once the model has been accepted.
    int connection = -1;
    if (same(name, "Print_Setup_SP")) connection = 0;
    else if (same(name, "Print_Setup_IP")) connection = 2;
    else if (same(name, "Print_Setup_BP")) connection = 3;
    if (connection >= 0 || same(name, "Print_Setup_TP") || same(name, "Print_Setup_NP")) {
        if (refused("META", full_name)) return;
        if (same(name, "Print_Setup_TP")) {
            GetConfigServices().Select_tcp_printer(content, static_cast<int>(length));
        } else if (same(name, "Print_Setup_NP")) {
            if (pConfig) pConfig->PrinterConnection = 4;
        } else {
            // A model number (its leading digits, as a scanned printer
            // choice reads them): only 0-13 and 50 are printers; anything
            // else changes nothing and says nothing.
            const std::string_view digits = leading(content, false);
            const DWORD model = read_number(digits, 10);
            if (digits.empty() || !(model <= 13 || model == 50) || !pConfig) return;
            pConfig->PrinterType = model;
            pConfig->PrinterConnection = static_cast<std::uint8_t>(connection);
        }
        // The setting is already changed at this point; only the notice is left out while the
        // message screen is busy.
        if (!Terminal().Message_screen_busy())
            Screen().Display_zoq_message("  Printer selected.", nullptr, nullptr, nullptr, PRINTER_MESSAGE_MODE);
        return;
    }
    if (same(name, "OnStartup") || same(name, "OnLoaded") || same(name, "ZUM")) {
        const std::string n(name);
        // No arguments are offered or allowed (0 to 0), so a placeholder such as %s in the content
        // stops the action with a message. Trust is judged in PerformActionContent, by the kind of
        // content.
        PerformActionContent(n.c_str(), content, 0, 0, n.c_str(), MetaArguments{});
        return;
    }
    if (same(name, "Stylus")) {
        if (refused("META", full_name)) return;
        // Only a request is noted here; GetInitialFrameInfo sends the terminal message once the
        // scan is over.
        if (same(content, "Disabled")) Stylus_disabled_request = 1;
        return;
    }
    if (same(name, "SpeechSetting")) {
        if (refused("META", full_name)) return;
        apply_speech_settings(session, content);
        return;
    }
    if (same(name, "SpeechFromText") || same(name, "TextToSpeech")) {
        if (refused("META", full_name)) return;
        Devices().Speak_page_text(session, unescaped(content).c_str());
    }
}

// Shared by the page scan, which passes http-equiv and content, and by ParseActiveTag, which
// passes attribute names and values directly. The caller runs it with pass 0 and then pass 1;
// `symbology_changed` may be null and is set but never cleared.
void CBrowserFrame::ParseInitialFrameOrElementTag(const char* full_name, const char* content, bool* symbology_changed,
                                                  bool quiet, int pass) {
    if (detail_line())
        LogLine(0, LOG_WEB, "ParseInitialFrameOrElementTag(\"%s\", \"%s\", %u, %u, %u, %u)", full_name, content,
                unsigned(symbology_changed && *symbology_changed), unsigned(quiet), unsigned(pass), 0u);
    bool prefixed = false;
    const std::string_view name = strip_prefix(full_name, &prefixed);
    if (name.empty() || !*content) return;
    // The symbology switches, in both passes (single names, then the names
    // of all of them); an untrusted page gets no say in them.
    if (!IsTrusted()) {
        if (starts(name, "Scanner_")) {
            // The refusal is logged in the first pass only, so one tag does not produce two lines.
            if (pass == 0) refused("META", full_name);
            return;
        }
    } else if (m_pBrowser) {
        bool addressed = false;
        // The page's re-read after a focus move has shown its boxes already.
        const bool quiet_box = quiet && !m_bParsingTag;
        // The setting is applied before the null test on symbology_changed, so a caller that
        // passes null loses only the notice of the change.
        if (ApplyScannerMetaSetting(m_pBrowser->GetSessionIndex(), std::string(name).c_str(), content, &addressed,
                                    m_bParsingTag, pass == 1, quiet_box) &&
            symbology_changed)
            *symbology_changed = true;
    }
    // Key handlers and scanner actions belong to the first pass alone; otherwise each would be
    // registered or queued twice.
    if (pass != 0) return;
    bool key_handler = false;
    DWORD code = 0;
    // Tested before the decimal form, which would also accept the name and read "0x70" as 0.
    // "OnKey0x70" gives code 112.
    if (starts(name, "OnKey0x")) {
        key_handler = true;
        code = read_number(leading(name.substr(7), true), 16);
        // New entries go to the front and RunKeyHandler takes the first match, so the last tag for
        // a code wins. The flag remembers the spelling, for rebuilding the name in messages.
        if (code > 0) m_pFirstKeyHandler.insert(m_pFirstKeyHandler.begin(), KeyHandlerEntry{code, content, true});
    } else if (starts(name, "OnKey") && name.size() > 5 && std::isdigit(static_cast<unsigned char>(name[5]))) {
        key_handler = true;
        code = read_number(leading(name.substr(5), false), 10);
        if (code > 0) m_pFirstKeyHandler.insert(m_pFirstKeyHandler.begin(), KeyHandlerEntry{code, content, false});
    } else if (same(name, "OnAllKeys")) {
        key_handler = true;
    }
    if (key_handler) {
        // "OnAllKeys" leaves the code at 0, and so does a numbered name whose number is 0, such as
        // "OnKey0"; both set the handler for keys without an entry of their own.
        if (code == 0) {
            m_bAllKeysHandler = true;
            m_pszAllKeysHandler = content;
        }
        if (prefixed) m_bTranslateKeys = true;
        return;
    }
    if (!same(name, "Scanner") || !m_pBrowser) return;
    if (refused("META", full_name)) return;
    const std::string_view value(content);
    BrowserSettings& settings = m_pBrowser->m_sSettings;
    struct Terminator {
        const char* name;
        int terminator;
    };
    static constexpr Terminator TERMINATORS[] = {
        {"AutoTab", 1}, {"AutoEnter", 2}, {"AutoEnterAndTab", 3}, {"AutoTabAndEnter", 4}, {"NoAuto", 0}};
    // Prefix matches, so "Enabled" works too. The terminator is set to 0 here, whereas the Auto
    // values below enable scanning and choose a terminator.
    if (starts(value, "Enable") || starts(value, "Resume")) {
        queue_action(ZUM_SCAN_ENABLE, {});
        settings.m_nScanTerminator = 0;
        return;
    }
    // These need the whole word: "AutoEnterAndTab" begins with "AutoEnter", and a prefix match
    // would pick terminator 2 where 3 is meant.
    for (const Terminator& t : TERMINATORS)
        if (same(value, t.name)) {
            m_pBrowser->SetScannerModeFromAction(ZUM_SCAN_ENABLE);
            settings.m_nScanTerminator = t.terminator;
            return;
        }
    if (starts(value, "Disable") || starts(value, "Suspend")) {
        queue_action(ZUM_SCAN_DISABLE, {});
        return;
    }
    if (starts(value, "ForwardTrigger")) {
        queue_action(ZUM_SCAN_FORWARD_TRIGGER, {});
        return;
    }
    if (!quiet) {
        char text[META_CONTENT_MAX + META_NAME_MAX + 64];
        std::snprintf(text, sizeof text, "content \"%s\" not valid for http-equiv \"%s\".", content, full_name);
        meta_error_box(text);
    }
}

// Reads scanner settings and key handlers from the attributes of a focused element. Returns false
// when the tag is not one of the listed kinds, true once it has been read, whether or not an
// attribute meant anything.
bool CBrowserFrame::ParseActiveTag(const char* tag) {
    if (!tag) return false;
    const std::string_view t(tag);
    bool known = false;
    for (const char* start : {"<input", "<button", "<isindex", "<select", "<textarea", "<a"}) {
        const std::size_t n = std::strlen(start);
        // A blank must follow the name, so "<a" does not match "<area". A tag without attributes,
        // such as "<input>", is not accepted either.
        if (starts(t, start) && t.size() > n && std::isspace(static_cast<unsigned char>(t[n]))) known = true;
    }
    if (!known) return false;
    const char* end = tag + t.size();
    if (LogLevelEnabled(0)) {
        const std::size_t close = t.find('>');
        const std::string shown(t.substr(0, close == std::string_view::npos ? t.size() : close + 1));
        LogLine(0, LOG_WEB, "Active Tag: %s\n", shown.c_str());
    }
    bool symbology_changed = false;
    // Tells ParseInitialFrameOrElementTag that an element is being read and not a page; it must be
    // back to false before the next page scan.
    m_bParsingTag = true;
    // The attributes are read once; both passes go over the copies.
    std::vector<std::pair<std::string, std::string>> attributes;
    ForEachTagAttribute(tag, end, std::max(META_NAME_MAX, META_CONTENT_MAX),
                        [&](const std::string& n, const std::string& v) {
                            attributes.emplace_back(cut_to(n, META_NAME_MAX), cut_to(v, META_CONTENT_MAX));
                            return true;
                        });
    {
        const MetaDetailScope detail;
        // The first pass covers all attributes before the second begins, so single settings of the
        // whole tag come before the group names.
        for (int pass = 0; pass < 2; ++pass)
            for (const auto& [name, value] : attributes)
                ParseInitialFrameOrElementTag(name.c_str(), value.c_str(), &symbology_changed, true, pass);
        if (detail.held() > 0)
            LogLine(0, LOG_WEB, "Active tag of %u attributes%s", unsigned(attributes.size()), held_note(detail).c_str());
    }
    m_bParsingTag = false;
    if (symbology_changed && m_pBrowser) ApplyScannerSymbologies(m_pBrowser->GetSessionIndex());
    return true;
}

// Finds META tags called `name` in this frame and then below it, and performs their content.
// Without all_frames the first frame holding such a tag ends the search; with it the whole subtree
// is visited and one success among the child frames makes the result true.
bool CBrowserFrame::PerformActionIfMetaExists(const char* name, bool all_frames, int least, int most, bool report,
                                              const MetaArguments& arguments) {
    if (!name) return false;
    LogLine(0, LOG_WEB, "PerformActionIfMetaExists(%s,%d,%d,%d,%d,...)", name, int(all_frames), least, most,
            int(report));
    LogLine(0, LOG_WEB, " Page source pointer:%08x size:%u", 0u, unsigned(m_PageSource.size()));
    bool result = false;
    bool performed = false;
    if (!m_PageSource.empty()) {
        // The walk holds pointers into the text, and an action may load a page that replaces
        // m_PageSource, so it runs on a copy.
        const std::string page = m_PageSource;
        const char* begin = page.data();
        const char* end = begin + page.size();
        const char* stop = nullptr;
        const char* from = meta_range(begin, end, &stop);
        // The range ends at "/head" only when the page has a head.
        if (std::strcmp(stop, "/head") != 0) LogLine(0, LOG_WEB, " no <HEAD> tag found searching entire page");
        const MetaDetailScope detail;
        unsigned metas = 0;
        for (const char* meta = FindFirstTagUnlogged(from, end, "meta", stop); meta;) {
            ++metas;
            std::string meta_name;
            std::string content;
            read_meta(meta, end, &meta_name, &content);
            if (detail_line())
                LogLine(0, LOG_WEB, " meta tag attribute: %s value: %s", meta_name.c_str(), content.c_str());
            bool prefixed = false;
            if (!content.empty() && same(strip_prefix(meta_name.c_str(), &prefixed), name)) {
                // Several matching tags in one frame are all performed, and the result of the last
                // one stands for the frame.
                result = PerformActionContent(name, content.c_str(), least, most, report ? name : nullptr, arguments);
                performed = true;
            }
            const char* next = FindNextTag(meta, end);
            meta = next ? FindFirstTagUnlogged(next, end, "meta", stop) : nullptr;
        }
        if (detail.held() > 0) LogLine(0, LOG_WEB, " %u meta tags read%s", metas, held_note(detail).c_str());
    }
    // Tests whether an action was tried, not whether it succeeded: a failed action here does not
    // fall through to the child frames.
    if (performed && !all_frames) return result;
    for (CBrowserFrame* child = m_pFirstChildFrame.get(); child; child = child->m_pNextNeighborFrame.get()) {
        LogLine(0, LOG_WEB, " Trying sub frame %08x", 0u);
        if (child->PerformActionIfMetaExists(name, all_frames, least, most, report, arguments)) {
            result = true;
            if (!all_frames) break;
        }
    }
    return result;
}

// Decides by the form of the content: an in-page action, a "qvs:" script link, a script call or an
// address. Placeholders are filled only for the last two. `report_name` is the name used in
// argument-count messages; null keeps those quiet.
bool CBrowserFrame::PerformActionContent(const char* name, const char* content, int least, int most,
                                         const char* report_name, const MetaArguments& arguments) {
    if (!name || !*name || !content || !*content || !m_pBrowser) return false;
    if (detail_line()) LogLine(0, LOG_WEB, "PerformActionContent(%s)", name);
    const std::string_view text(content);
    if (starts(text, "ZUM_") || starts(text, "zum:ZUM_")) {
        std::u16string error;
        const int code = ParseInPageAction(Utf8ToUtf16(text), &error, false);
        // Content of this form counts as handled even when nothing was queued, so RunKeyHandler
        // goes no further for the key.
        queue_action(code, error);
        return true;
    }
    if (starts(text, "qvs:")) {
        // A refused link is also reported as handled, so the search for another handler ends here.
        if (refused("script link", content)) return true;
        Browser_hooks().Run_web_script(m_pBrowser->GetSessionIndex(), std::string(text.substr(4)));
        return true;
    }
    const bool script = is_script_call(text);

    // The expansion grows with its arguments: no fixed size, nothing cut.
    std::string expanded;
    int used = 0;
    // Copies the content and replaces placeholders in order. "%%" becomes one percent sign, and
    // "%20" stays as it is because no s, d or u follows the percent sign.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '%') {
            expanded += c;
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '%') {
            expanded += '%';
            ++i;
            continue;
        }
        std::size_t at = i + 1;
        // A length letter is passed over, so "%ld" works like "%d". The test against 0 is needed
        // because strchr also finds the terminating null of its list.
        if (at < text.size() && std::strchr("hlHL", text[at]) && text[at] != 0) ++at;
        if (at >= text.size() || !std::strchr("sduSDU", text[at]) || text[at] == 0) {
            expanded += '%';
            i = at - 1;
            continue;
        }
        // A missing argument ends the call before anything has been run or loaded; null marks the
        // end of what the caller supplied.
        if (used >= META_ARGUMENTS || !arguments[std::size_t(used)]) {
            if (report_name) argument_count_box(report_name, used + 1, least, most);
            return false;
        }
        const std::string_view argument(arguments[std::size_t(used)]);
        ++used;
        if (script) {
            // With the argument ab, both f(%s) and f('%s') become f('ab'): quotes are added unless
            // the page wrote one directly before the placeholder. Numbers arrive as quoted strings
            // as well.
            const bool quoted = i > 0 && text[i - 1] == '\'';
            if (!quoted) expanded += '\'';
            append_script_argument(expanded, argument);
            if (!quoted) expanded += '\'';
        } else {
            expanded += argument;
        }
        // Moves to the conversion letter; the loop's increment then passes it.
        i = at;
    }
    // Catches content with too few placeholders, which the loop cannot notice because it only sees
    // those present.
    if (used < least || used > most) {
        if (report_name) argument_count_box(report_name, used + 1, least, most);
        return false;
    }
    if (script) {
        const int result = CallScript(Utf8ToUtf16(expanded), same(name, "OnLoaded") ? 1 : 0);
        // Negative results are failures and are shown with their code in hexadecimal. The one
        // exception, a script that ended itself, goes on as success.
        if (result < 0 && result != SCRIPT_ERROR_NOT_REPORTED) {
            ShowPlatformMessageBox(u"Error 0x" + Utf8ToUtf16([&] {
                                       char hex[9];
                                       std::snprintf(hex, sizeof hex, "%08X", unsigned(result));
                                       return std::string(hex);
                                   }()) + u" reported executing script:\n" + Utf8ToUtf16(expanded),
                                   u"Script Error", MB_OK);
            return false;
        }
        LogLine(0, LOG_WEB, "CallScript succeeded.");
        return true;
    }
    // Text with a colon is taken as a complete address; other text is resolved against the page's
    // own address.
    const std::string url = expanded.find(':') != std::string::npos ? expanded : ResolvePageAddress(m_pszUrl, expanded);
    // A URL whose last segment names an in-page action is that action.
    const int code = ParseInPageActionNarrow(url.c_str(), nullptr, false);
    // An ordinary address gives ZUM_NONE and skips the trust test. Only an address that names a
    // restricted action is refused here.
    if (code != ZUM_NONE && !InPageActionAllowedForUntrustedPage(code) && refused("in-page action", url.c_str()))
        return false;
    return m_pBrowser->Navigate(Utf8ToUtf16(url), 0, nullptr, nullptr, 0);
}

// Tries this frame's handler first, then the children, and stops at the first that succeeds.
// Children get the raw key, since each frame decides for itself whether to translate it.
bool CBrowserFrame::RunKeyHandler(DWORD key) {
    if (!m_pFirstKeyHandler.empty() || m_bAllKeysHandler) {
        DWORD code = key;
        if (m_bTranslateKeys) {
            code = TranslatePageKey(key);
            // In a translating frame a key without a translation ends the search, and the child
            // frames are not asked.
            if (code == 0) return false;
        }
        const KeyHandlerEntry* handler = nullptr;
        for (const KeyHandlerEntry& entry : m_pFirstKeyHandler)
            if (entry.code == code) {
                handler = &entry;
                break;
            }
        char name[32];
        const char* content = nullptr;
        // A handler for this very code goes before the all-keys handler. The name is rebuilt from
        // the code for messages: 112 becomes "OnKey0x70" or "OnKey112", depending on how the page
        // spelled it.
        if (handler) {
            std::snprintf(name, sizeof name, handler->hex_name ? "OnKey0x%X" : "OnKey%u", unsigned(code));
            content = handler->content.c_str();
        } else if (m_bAllKeysHandler) {
            std::snprintf(name, sizeof name, "OnAllKeys");
            content = m_pszAllKeysHandler.c_str();
        }
        if (content) {
            // The handler may load a page and so replace the handlers: it
            // runs on copies.
            const std::string handler_content = content;
            // The handler may use the key as its one argument, in decimal and after translation:
            // 0x3B00 in a translating frame arrives as "112".
            const std::string digits = std::to_string(code);
            MetaArguments arguments{};
            arguments[0] = digits.c_str();
            if (PerformActionContent(name, handler_content.c_str(), 0, 1, name, arguments)) return true;
        }
    }
    for (CBrowserFrame* child = m_pFirstChildFrame.get(); child; child = child->m_pNextNeighborFrame.get())
        if (child->RunKeyHandler(key)) return true;
    return false;
}

// Follows a path built by AddChild: "S0S2" goes to the first child and then to that frame's third
// child. A null or empty path gives this frame, and a step with no such child gives null.
CBrowserFrame* CBrowserFrame::FindFrameByPath(const char* path) {
    CBrowserFrame* frame = this;
    const char* p = path ? path : "";
    while (*p == 'S') {
        ++p;
        const std::string_view digits = leading(p, false);
        DWORD n = read_number(digits, 10);
        p += digits.size();
        CBrowserFrame* child = frame->m_pFirstChildFrame.get();
        // Counts along the neighbours and stops at the end of the list, so even the largest number
        // costs no more than the number of children.
        while (child && n > 0) {
            child = child->m_pNextNeighborFrame.get();
            --n;
        }
        if (!child) return nullptr;
        frame = child;
        while (*p && *p != 'S') ++p;
    }
    return frame;
}

// A relative address against the page's URL (its query and fragment left out).
std::string ResolvePageAddress(const std::string& base_url, const std::string& text) {
    // Cutting at the first ? or # comes first, because a slash inside a query would otherwise be
    // taken for the last directory.
    std::string base = base_url.empty() ? "http:///" : base_url.substr(0, base_url.find_first_of("?#"));
    if (!text.empty() && text[0] == '/') {
        const std::size_t scheme = base.find("://");
        // The search starts after "://" so that its own slashes are not taken for the start of the
        // path. With base host/dir/page.htm, the text /next.htm gives host/next.htm.
        const std::size_t slash = base.find('/', scheme == std::string::npos ? 0 : scheme + 3);
        if (slash == std::string::npos) return base + text;
        return base.substr(0, slash) + text;
    }
    // Replaces only the last segment: base host/dir/page.htm and text next.htm give
    // host/dir/next.htm.
    const std::size_t last = base.rfind('/');
    return (last == std::string::npos ? base : base.substr(0, last + 1)) + text;
}

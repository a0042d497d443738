// The action-string interpreter of scans and recognised speech.
#include "reformatter/action_strings.h"

#include "foundation/log.h"
#include "platform/format.h"
#include "platform/message_box.h"
#include "platform/text.h"
#include "platform/text_kit.h"
#include "reformatter/reformatter_runtime.h"
#include "reformatter/support_runner.h"
#include "session/screen_port.h"
#include "session/script_host_port.h"
#include "session/script_port.h"
#include "session/session_state.h"
#include "session/terminal_port.h"
#include "session/web_port.h"

#include <algorithm>
#include <cctype>

namespace {

// Turns short text commands into keystrokes, script starts, web calls, speech settings, beeps or
// flags on the reformatter's session record. Run_action_string_a widens scan bytes and passes them
// to Perform_action_string, which strips the "action:" prefix and chooses a branch by the keyword
// at the start. Script actions go through start_script, which rewrites bracketed arguments, and
// then Run_script_link, which hands the link to the web layer. The reformatter's recognition is
// steered only through shared state: restart_index, abort and waited_script in the session record.
constexpr DWORD CONVERSION_LOG_MASK = 0x100000;
constexpr std::size_t ACTION_TEXT_MAX = 2999;  // characters of a scanned action
constexpr std::size_t SCRIPT_TEXT_MAX = 2999;  // bytes of a script action's text
constexpr std::size_t KEY_NAME_MAX = 99;
constexpr int MODE_REFORMATTER = 2;

// Falls back to session 0 when Current_session is out of range, so the result can index the
// session records without another check.
int shown_session() { return Current_session >= 0 && Current_session < REFORMAT_SESSIONS ? Current_session : 0; }

// The value of `count` hexadecimal digits at `at`, or -1.
long hex_run(const std::u16string& text, std::size_t at, std::size_t count) {
    // Too few characters left counts as "no number", so callers may ask right at the end of a
    // text.
    if (at + count > text.size()) return -1;
    long value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // Characters from 128 up are turned away before Hex_value sees them.
        const int d = text[at + i] < 128 ? Hex_value(text[at + i]) : -1;
        if (d < 0) return -1;
        // "00E9" runs through 0, 0, 14 and ends at 233.
        value = value * 16 + d;
    }
    return value;
}

void trim(std::string& s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.back())) s.pop_back();
    std::size_t first = 0;
    while (first < s.size() && blank(s[first])) ++first;
    s.erase(0, first);
}

std::string cut_utf8(std::string text, std::size_t max) {
    if (text.size() <= max) return text;
    // text[end] is the first byte to go. While it is a continuation byte the cut would split a
    // character, so it moves back to the lead byte, which goes too: with max 99 and a three-byte
    // character at bytes 98 to 100, 98 bytes stay.
    std::size_t end = max;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

// Recognised phrase to action text through a result list; true when found.
bool map_result(const CScreenGroup* group, std::u16string& text, const char* scope) {
    if (!group || !group->results) return false;
    for (const auto& item : group->results->Items()) {
        // The cast is unchecked: it relies on a results list holding nothing but this item type.
        const auto& mapping = static_cast<const CSpeechToTextResultToAction&>(*item);
        // The whole phrase must match exactly, case included, and the first matching item wins.
        if (mapping.result != text) continue;
        LogLine(0, CONVERSION_LOG_MASK, "Converted Speech-to-Text result \"%ls\" into %hs action \"%ls\".", text.c_str(),
                scope, mapping.action.c_str());
        text = mapping.action;
        return true;
    }
    return false;
}

// "string:" and "text:": each character entered, with the key-code and
// Unicode escapes.
void type_text(const std::u16string& text) {
    TerminalPort& t = Terminal();
    for (std::size_t i = 0; i < text.size(); ++i) {
        // An escape that fits none of the forms below, such as a lone backslash at the end, falls
        // through and is typed as it stands.
        if (text[i] == u'\\' && i + 1 < text.size()) {
            const char16_t next = text[i + 1];
            if (next == u'u' || next == u'U') {
                const long value = hex_run(text, i + 2, 4);
                if (value >= 0) {
                    t.AddUnicodeKey(static_cast<WORD>(value));
                    i += 5;
                    continue;
                }
            }
            const long code = hex_run(text, i + 1, 4);
            if (code >= 0) {
                t.AddKey(static_cast<WORD>(code));
                // Here the digits follow the backslash directly, so "\000D" enters key code 13 and
                // uses five characters.
                i += 4;
                continue;
            }
            if (next == u'\\') {
                t.AddKey(static_cast<WORD>('\\'));
                ++i;
                continue;
            }
        }
        t.AddUnicodeKey(static_cast<WORD>(text[i]));
    }
}

// "key:": a key name of the session's terminal type, two or four hexadecimal
// digits of a key code, or "u" and four of a Unicode character.
bool enter_key(int session, const std::u16string& argument) {
    const std::string name = cut_utf8(Utf16ToUtf8(argument), KEY_NAME_MAX);
    // Names are tried first, so a key name that also reads as hexadecimal digits is taken as the
    // name. A code of 0 means no such name.
    if (const WORD code = Scripts().Key_code_by_name(session, name.c_str())) {
        Terminal().AddKey(code);
        return true;
    }
    if (argument.size() == 2 || argument.size() == 4) {
        const long code = hex_run(argument, 0, argument.size());
        if (code >= 0) {
            Terminal().AddKey(static_cast<WORD>(code));
            return true;
        }
    }
    // "u00E9" enters character 233; the length of exactly five keeps longer words starting with
    // "u" out.
    if (argument.size() == 5 && (argument[0] == u'u' || argument[0] == u'U')) {
        const long character = hex_run(argument, 1, 4);
        if (character >= 0) {
            Terminal().AddUnicodeKey(static_cast<WORD>(character));
            return true;
        }
    }
    return false;
}

// "script:", "qvs:", "scriptwait:", "qvswait:".
bool start_script(const std::u16string& argument, bool wait, int mode) {
    const int session = shown_session();
    std::string text = cut_utf8(Utf16ToUtf8(argument), SCRIPT_TEXT_MAX);
    std::string name = text;
    std::string list;
    // "Post[ A, B ]" becomes the name "Post" and the list "A, B". The closing bracket may be
    // missing, and the second trim removes blanks that stood before it.
    const std::size_t bracket = text.find('[');
    if (bracket != std::string::npos) {
        name = text.substr(0, bracket);
        list = text.substr(bracket + 1);
        trim(list);
        if (!list.empty() && list.back() == ']') list.pop_back();
        trim(list);
    }
    trim(name);
    // Without a list the text goes on unchanged, so a link already written as "name(arguments)"
    // passes through. "Post[]" counts as having no list.
    if (!list.empty()) {
        // Build_script_arguments works from the script itself, so it has to be found before the
        // list can be converted.
        const void* script = Scripts().Find_script_by_name(name.c_str());
        if (!script) {
            ShowPlatformMessageBox(Utf8ToUtf16(FormatString("The script \"%s\" is not available.", name.c_str())),
                                   u"Script Error", MB_OK | MB_ICONERROR);
            return false;
        }
        std::string converted;
        if (!Build_script_arguments(script, std::string(), list, &converted)) return false;
        name += "(" + converted + ")";
    }
    std::string started;
    if (!Run_script_link(session, name, wait ? &started : nullptr)) return false;
    if (!wait) return true;
    CReformatterSessionSupport& record = Reformatter_session_record(session);
    // The started name is kept only while the reformatter is listening; other modes start the
    // script and leave the record alone.
    if (mode == MODE_REFORMATTER && (record.listening || record.verification_listening))
        record.waited_script = cut_utf8(started, KEY_NAME_MAX);
    return true;
}

}  // namespace

bool Run_script_link(int session, const std::string& link, std::string* started) {
    // The web layer's script links: queued for its idle pass while it runs.
    // Scans and speech come from the user: any script may start, as the
    // supporting actions start them.
    return Web().RunWebScript(session, cut_utf8(link, SCRIPT_TEXT_MAX).c_str(), started);
}

bool Perform_action_string(int session, const char16_t* text, int mode) {
    (void)session;  // every action works on the session on display
    if (!text) return false;
    std::u16string t(text);
    // The current group's mappings come before the global ones, and a local hit ends the search. A
    // phrase with no mapping stays as spoken.
    if (mode == MODE_REFORMATTER && !map_result(Current_screen_group(), t, "local"))
        map_result(Reformatter_definitions().global.get(), t, "global");
    // The prefix is optional only for scan data. In the other modes a text without it is refused,
    // and that includes the result of a mapping.
    if (Starts_no_case(t, "action:")) t.erase(0, 7);
    else if (mode != 0) return false;

    const int shown = shown_session();
    // Takes what follows the first colon, so "text:a:b" types "a:b". It is called only after a
    // keyword with a colon has matched.
    const auto argument = [&t]() { return t.substr(t.find(u':') + 1); };
    if (Starts_no_case(t, "string:") || Starts_no_case(t, "text:")) {
        type_text(argument());
        return true;
    }
    if (Starts_no_case(t, "key:")) return enter_key(shown, argument());
    if (Starts_no_case(t, "script:") || Starts_no_case(t, "qvs:")) return start_script(argument(), false, mode);
    if (Starts_no_case(t, "scriptwait:") || Starts_no_case(t, "qvswait:")) return start_script(argument(), true, mode);
    if (Starts_no_case(t, "url:") || Starts_no_case(t, "web:"))
        return Web().WebConnectionNavigateScanned(shown, Utf16ToUtf8(argument()));
    if (Starts_no_case(t, "zum:")) return Web().WebConnectionPerformAction(shown, t);
    if (Starts_no_case(t, "stt:")) {
        Script_host().speech.Stt_apply_settings(shown, argument().c_str());
        return true;
    }
    if (Starts_no_case(t, "tts:")) {
        Script_host().speech.Tts_apply_settings(shown, argument().c_str(), nullptr, 0);
        return true;
    }
    if (Equal_no_case(t, "beep")) {
        Screen().SignalMessageBeep();
        return true;
    }
    // Matches by prefix, unlike "beep", so "error" followed by more text also sounds the error.
    if (Starts_no_case(t, "error")) {
        Screen().SignalErrorBeep();
        return true;
    }
    if (Equal_no_case(t, "restart")) {
        if (mode != MODE_REFORMATTER) return false;
        Reformatter_session_record(shown).restart_index = 1;
        return true;
    }
    if (Equal_no_case(t, "cancel")) {
        CReformatterSessionSupport& record = Reformatter_session_record(shown);
        // The action counts as taken in every mode, but it raises abort only when the reformatter
        // itself is listening.
        if (mode == MODE_REFORMATTER && (record.listening || record.verification_listening)) record.abort = true;
        return true;
    }
    // "ignore" is taken and does nothing, which keeps the caller from using the text otherwise; an
    // unknown keyword returns false.
    return Equal_no_case(t, "ignore");
}

bool Run_action_string_a(int session, const char* text, int length) {
    if (!text || length <= 0) return false;
    std::u16string wide = Utf8ToUtf16(std::string_view(text, static_cast<std::size_t>(length)));
    // The limit counts UTF-16 units after conversion, not the bytes of the scan.
    if (wide.size() > ACTION_TEXT_MAX) wide.resize(ACTION_TEXT_MAX);
    return Perform_action_string(session, wide.c_str(), 0);
}

// The per-session emulator object: idle routine, activation, closing and the
// on-screen keyboard layout.
#include "terminal/emulator.h"

#include "session/main_window_messages.h"
#include "terminal/core_services.h"
#include "terminal/display_mapping.h"
#include "terminal/host_services.h"
#include "terminal/idle_loop.h"
#include "terminal/pending_input.h"
#include "terminal/session_table.h"
#include "foundation/config_refresh.h"
#include "foundation/log.h"
#include "foundation/message_catalogue.h"
#include "foundation/terminal_config.h"
#include "platform/clock.h"
#include "platform/deadlines.h"
#include "platform/format.h"
#include "platform/pass_marks.h"
#include "platform/text.h"
#include "session/device_port.h"
#include "session/emulation_port.h"
#include "session/host_link_port.h"
#include "session/host_link_record.h"
#include "session/main_window_port.h"
#include "session/session_state.h"
#include "terminal/idle_loop.h"
#include "terminal/key_input.h"
#include "terminal/key_tables.h"
#include "terminal/message_screens.h"
#include "terminal/pending_input_processing.h"
#include "terminal/screen_hot_spot.h"
#include "terminal/session_graphic_info.h"

#include <new>
#include <string>

CEmulator* g_pActiveEmulator = nullptr;
BYTE Keyboard_kind = KEYBOARD_KIND_EMULATION;
DWORD Idle_gap_stamp = 0;
DWORD Idle_rest_allowance_ms = 0;

namespace {

CEmulator* session_emulators[SESSION_TABLE_SIZE] = {};
// The allowance of the pace the shell set last; Idle_rest_allowance_ms is
// the largest one set since the previous idle call.
DWORD pace_allowance_ms = 0;

}  // namespace

void Reset_emulator_globals() {
    Keyboard_kind = KEYBOARD_KIND_EMULATION;
    Idle_gap_stamp = 0;
    Idle_rest_allowance_ms = 0;
    pace_allowance_ms = 0;
}

CEmulator* Session_emulator(int session) {
    if (session < 0 || session >= SESSION_TABLE_SIZE) return nullptr;
    return session_emulators[session];
}

void Note_idle_call_pace(DWORD period_ms) {
    constexpr DWORD LONGEST_PACE_MS = 0x7FFFFFFF;  // the shell's rest: no time set
    pace_allowance_ms = period_ms >= LONGEST_PACE_MS ? IDLE_CALLS_RESTING
                        : period_ms > IDLE_TICK_MS   ? period_ms - IDLE_TICK_MS
                                                     : 0;
    if (pace_allowance_ms > Idle_rest_allowance_ms) Idle_rest_allowance_ms = pace_allowance_ms;
}

CABCeEmulator::CABCeEmulator() : m_pGraphicInfo(new (std::nothrow) CSessionGraphicInfo()) {}

CABCeEmulator::~CABCeEmulator() = default;

namespace {

struct KeyboardLayout {
    const char* file;  // in the configuration folder
    const char16_t* name;
};
// A modal screen's step (diagnostics, network wait, test mode, login
// options), named for the slow-pass log.
bool modal_step() {
    const PassMark mark("modal step");
    return Modal_state_step();
}

// The longest one idle call spends taking queued input: long enough for
// hundreds of keys, short enough that the window answers between slices.
constexpr DWORD INPUT_SLICE_MS = 20;

// The catalogue's status text of a session closed here.
constexpr int CLOSED_MESSAGE_GROUP = 37;

// A gap between idle calls longer than this is written to the network log.
constexpr DWORD IDLE_GAP_LOG_MS = 1000;

constexpr KeyboardLayout NUMERIC_LAYOUT{"EmNum.KBB", u"Numeric"};
// By kind of key-table set (Key_table_sets' order): a session types with
// the layout of the keys its set gives.
constexpr KeyboardLayout EMULATION_LAYOUTS[] = {
    {"EmNONE.KBB", u"Default"},    {"EmVT.KBB", u"Telnet VT"},     {"EmHP.KBB", u"Telnet HP"},
    {"Em5250.KBB", u"Telnet 5250"}, {"Em3270.KBB", u"Telnet 3270"}, {"EmWEB.KBB", u"Web"},
};
static_assert(KEY_KIND_DEFAULT == 0 && KEY_KIND_VT == 1 && KEY_KIND_HP == 2 && KEY_KIND_5250 == 3 &&
              KEY_KIND_3270 == 4 && KEY_KIND_WEB == 5);

// The layout of the session's emulation; null for a type no emulation knows.
const KeyboardLayout* keyboard_layout_of(int session) {
    if (Keyboard_kind == KEYBOARD_KIND_NUMERIC) return &NUMERIC_LAYOUT;
    const EmulationType type = Session_emulation_type(session);
    if (!Is_known_emulation(type)) return nullptr;
    // Level 0 of a VT/HP session is the HP 700/92.
    const bool hp = type == EMULATION_VTHP && Session_emulation(session).Uses_hp_keys(session);
    return &EMULATION_LAYOUTS[Key_table_kind(type, hp)];
}

void send_keyboard_layout(unsigned message, const std::u16string& name, const std::u16string& path) {
    Main_window().Send_message(message, reinterpret_cast<std::uintptr_t>(name.c_str()),
                               reinterpret_cast<std::intptr_t>(path.c_str()));
}

// With network logging on, a call that comes more than a second after the
// previous one (beyond a rest the shell chose) is logged: the user-interface
// thread was held that long.
void note_idle_gap() {
    HostLinkPort& link = Host_link();
    if (!link.Netlog_is_enabled()) {
        Idle_gap_stamp = 0;
        return;
    }
    const DWORD now = GetTickCount();
    const DWORD allowance = Idle_rest_allowance_ms;
    Idle_rest_allowance_ms = pace_allowance_ms;
    if (Idle_gap_stamp != 0 && allowance != IDLE_CALLS_RESTING) {
        const DWORD gap = now - Idle_gap_stamp;
        if (gap > IDLE_GAP_LOG_MS + allowance) {
            const std::string text = FormatString("%u millisecond delay between Idle calls\r\n", gap);
            link.Netlog_write(text.c_str(), true);
        }
    }
    Idle_gap_stamp = now;
}

// The display translation of the session on the screen, through its
// emulation's Unicode table.
char16_t current_display_char(BYTE character) {
    return MapDisplayCharacter(Session_emulation_type(Current_session), character);
}

}  // namespace

CEmulator::CEmulator(WindowHandleTag* main_window, int session) : m_hMainWnd(main_window), m_nSession(session) {
    Display_char_hooks().Translate = current_display_char;
    if (session >= 0 && session < SESSION_TABLE_SIZE) session_emulators[session] = this;
    SelectKeyboardLayout(0);
}

CEmulator::~CEmulator() {
    // A replacement made before this one was deleted keeps its place.
    if (m_nSession >= 0 && m_nSession < SESSION_TABLE_SIZE && session_emulators[m_nSession] == this)
        session_emulators[m_nSession] = nullptr;
    if (g_pActiveEmulator == this) g_pActiveEmulator = nullptr;
}

void CEmulator::SetActive(int flag) {
    m_bActive = flag;
    if (!flag) return;
    Current_session = m_nSession;
    Core().Activate_session(m_nSession);
    SelectKeyboardLayout(0);
    // A second time on purpose: the receiver retitles the keyboard on each
    // and loads the layout only when its path changed.
    if (!m_pszKeyboardFile.empty())
        send_keyboard_layout(WM_KELVARACE_KEYBOARD_LAYOUT, m_pszKeyboardName, m_pszKeyboardFile);
}

void CEmulator::SelectKeyboardLayout(int reload) {
    const KeyboardLayout* layout = keyboard_layout_of(Current_session);
    if (!layout) return;
    m_pszKeyboardFile = Utf8ToUtf16(GetConfigurationFolder() + "\\" + layout->file);
    m_pszKeyboardName = layout->name;
    if (m_nSession != Current_session) return;
    send_keyboard_layout(reload ? WM_KELVARACE_KEYBOARD_RELOAD : WM_KELVARACE_KEYBOARD_LAYOUT, m_pszKeyboardName,
                         m_pszKeyboardFile);
}

int CEmulator::AddKeyboardKey(WORD key, WORD) {
    Append_key(key, INPUT_KEY, 0);
    return 0;
}

void CEmulator::CloseSession(int flag) {
    if (Session_table[m_nSession] == nullptr) return;
    if (TelnetSession* session = Get_telnet_session(m_nSession))
        GetMessageText(CLOSED_MESSAGE_GROUP, 0, session->status_text, 0, MESSAGE_TRIM, sizeof session->status_text);
    Host_link().Close_telnet_session(m_nSession, flag, 0);
    if (m_nSession == Current_session) {
        Redisplay_needed = 1;
        // A close from the menu comes between passes, which may be resting
        // after a quiet connection: the closed screen must not wait for the
        // user's next input to be drawn.
        Note_deadline_in(0);
    }
}

void CEmulator::RunIdle() {
    if (m_nSession == Current_session) OnIdle();
}

int CEmulator::OnKey(WORD key, int) {
    if (key != 9) AddKey(key);
    return 0;
}

int CEmulator::OnChar(WORD character, int) {
    if (Session_emulation_type(Current_session) == EMULATION_5250 && pConfig && pConfig->SwapEnterNewLine) {
        if (character == 10) character = 13;
        else if (character == 13) character = 10;
    }
    AddKey(character);
    return 0;
}

int CEmulator::OnCharBuffer(const char16_t* characters) {
    if (characters) AddKey(characters[0]);
    return 0;
}

int CEmulator::Run_device_idle_routines() {
    Hot_spot_idle_step();
    Devices().MsrDoIdleWork();
    Devices().RfidDoWork(0);
    return 0;
}

int CEmulator::OnIdle() {
    note_idle_gap();
    const DWORD started = GetTickCount();
    bool handled;
    do {
        handled = false;
        // A key may arrive while the pass below runs (a wait inside it
        // pumps the window's messages, and the window leaves the key to this
        // loop): it is taken next, not left for a later pass, behind input
        // that came after it (a click on a web page goes straight to it).
        const bool key_waiting = Key_available();
        if (Message_screen().Message_screen_showing) {
            const PassMark mark("message screen");
            Message_screen_tick();
            // A key that closed the screen is the session's in this same pass.
            handled = !Message_screen().Message_screen_showing && Key_available();
        } else if (!modal_step() && Key_available()) {
            if (!Input_held_for_host()) {
                const PassMark mark("key input");
                Process_one_input();
                // Scan data wait for their handler: no second pass for them.
                handled = Input_is_data == 0;
            } else {
                // Input the host holds shows the wait once; after that it
                // stays queued without a pass of its own until the unlock,
                // so typing ahead costs nothing meanwhile.
                Show_held_input_wait_once();
            }
        }
        Forget_held_input_wait();
        Process_idle_routines();
        const PassMark mark("devices");
        Run_device_idle_routines();
        if (!handled && !key_waiting && Key_available() && !Input_held_for_host()) handled = true;
        // Keys typed ahead drain a slice at a time: the window's own events
        // (and the external control, and a request to end) come between
        // slices, and the next slice follows at once.
        if (handled && GetTickCount() - started >= INPUT_SLICE_MS) {
            Note_deadline_in(0);
            break;
        }
    } while (handled);
    return 0;
}

int CEmulator::TranslateVirtualKey(UINT key, WORD modifiers, std::uint32_t* result) {
    const std::uint32_t entry = Translate_virtual_key(key, modifiers);
    if (result) *result = entry;
    return 1;
}

int CEmulator::AddVirtualKey(UINT key, WORD modifiers) {
    // Character keys are masked in the trace like the characters they type.
    char text[16];
    const bool character_key = key < KEY_TABLE_SIZE && Current_key_tables()._translateKey[key] >= 0x20 &&
                               Current_key_tables()._translateKey[key] < 0x100;
    LogLine(0, 0x100080, "AddVirtualKey(key=%s modifiers=0x%x)",
            character_key ? "**" : Key_trace_text(key, text), modifiers);
    std::uint32_t entry = 0;
    TranslateVirtualKey(key, modifiers, &entry);
    if (entry > 0xFFFF) {
        AddUnicodeKey(static_cast<WORD>(entry & 0xFFFF));
        return 1;
    }
    static constexpr char16_t kSigns[7] = {0x20AC, 0x00AC, 0x2502, 0x00A2, 0x00A3, 0x00A4, 0x00A5};
    if (entry == 0) return 1;
    if (entry >= 0xCE36 && entry <= 0xCE3C) AddUnicodeKey(kSigns[entry - 0xCE36]);
    else AddKey(static_cast<WORD>(entry));
    return 1;
}

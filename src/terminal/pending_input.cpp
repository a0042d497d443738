#include "terminal/pending_input.h"

#include "foundation/log.h"
#include "foundation/terminal_config.h"
#include "platform/deadlines.h"
#include "session/device_port.h"
#include "session/main_window_port.h"
#include "terminal/core_services.h"
#include "terminal/idle_loop.h"
#include "terminal/local_key_commands.h"
#include "terminal/session_table.h"
#include "terminal/terminal_log.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

PendingInputState pending_input_state;

// The longest a wait for a key sleeps before it looks at the activity
// time-outs again (they count seconds): the idle timer's period.
constexpr unsigned KEY_WAIT_SLICE_MS = 50;
// The longest a wait that runs idle passes waits between two of them: the
// idle timer's period too.
constexpr unsigned IDLE_WAIT_SLICE_MS = 50;

PendingInputEntry* new_entry() {
    auto* entry = static_cast<PendingInputEntry*>(Core_alloc(sizeof(PendingInputEntry)));
    if (entry) std::memset(entry, 0, sizeof *entry);
    return entry;
}

void free_entry(PendingInputEntry* entry) {
    if (!entry) return;
    std::free(entry->data);
    std::free(entry);
}

// Input queued while the idle passes rest (a key-mode table's keys handed
// on by its timer, a key a helper window passes in) asks for the next pass
// at once: nothing else would start one.
void wake_resting_passes() {
    if (Idle_loop_quiet()) Note_deadline_in(0);
}

// Links behind the tail; false (nothing linked) for a queue without a tail.
bool link_entry(PendingInputEntry* entry) {
    if (!pending_input_state.head) {
        pending_input_state.head = entry;
        pending_input_state.tail = entry;
        pending_input_state.count = 1;
        wake_resting_passes();
        return true;
    }
    if (!pending_input_state.tail) return false;
    pending_input_state.tail->next = entry;
    pending_input_state.tail = entry;
    ++pending_input_state.count;
    wake_resting_passes();
    return true;
}

BYTE reported_type(BYTE type_flags) {
    const BYTE type = type_flags & INPUT_TYPE_MASK;
    if (type == INPUT_SCAN && pConfig && pConfig->KeysAsScanInput) return INPUT_KEY;
    return type;
}

bool is_sequence(const PendingInputEntry* entry) { return entry->type_flags & INPUT_OWNS_SEQUENCE; }

// A one-key entry, not linked yet; null (and logged) when memory runs out.
PendingInputEntry* new_key_entry(WORD key, BYTE type, BYTE source) {
    PendingInputEntry* entry = new_entry();
    if (!entry) {
        LogLine(CORE_LOG_ERROR, LOG_CORE, "Out of memory! Cannot append key %04x", key);
        return nullptr;
    }
    entry->key = key;
    entry->length = 1;
    entry->source = source;
    entry->type_flags = type & static_cast<BYTE>(~INPUT_OWNS_SEQUENCE);
    return entry;
}

void unlink_head(const char* text) {
    PendingInputEntry* head = pending_input_state.head;
    pending_input_state.read_offset = 0;
    pending_input_state.head = head->next;
    if (!pending_input_state.head) pending_input_state.tail = nullptr;
    if (pending_input_state.count > 0) --pending_input_state.count;
    LogLine(CORE_LOG_TRACE, LOG_CORE, text, static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(head)),
            static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(head->data)));
    free_entry(head);
}

}  // namespace

bool Append_key(WORD key, BYTE type, BYTE source) {
    PendingInputEntry* entry = new_key_entry(key, type, source);
    if (!entry) return false;
    if (!link_entry(entry)) {
        LogLine(CORE_LOG_ERROR, LOG_CORE, "Error appending key %04x", key);
        free_entry(entry);
        return false;
    }
    return true;
}

bool Prepend_key(WORD key, BYTE type, BYTE source) {
    PendingInputEntry* entry = new_key_entry(key, type, source);
    if (!entry) return false;
    if (!pending_input_state.head) return link_entry(entry);
    // A sequence already begun keeps its place: the key goes right behind it.
    PendingInputEntry** slot = pending_input_state.read_offset > 0 ? &pending_input_state.head->next : &pending_input_state.head;
    entry->next = *slot;
    *slot = entry;
    if (!entry->next) pending_input_state.tail = entry;
    ++pending_input_state.count;
    wake_resting_passes();
    return true;
}

bool Append_key_sequence(WORD length, const BYTE* bytes, BYTE type, BYTE source) {
    if (length == 0 || !bytes) return false;
    PendingInputEntry* entry = new_entry();
    BYTE* copy = entry ? static_cast<BYTE*>(Core_alloc(length)) : nullptr;
    if (!entry || !copy) {
        LogLine(CORE_LOG_ERROR, LOG_CORE, "Out of memory! Cannot append key seq length %u", length);
        free_entry(entry);
        return false;
    }
    std::memcpy(copy, bytes, length);
    entry->data = copy;
    entry->length = length;
    entry->source = source;
    entry->type_flags = type | INPUT_OWNS_SEQUENCE;
    if (!link_entry(entry)) {
        LogLine(CORE_LOG_ERROR, LOG_CORE, "Error appending key seq length %u", length);
        free_entry(entry);
        return false;
    }
    return true;
}

bool Key_available() { return pending_input_state.head != nullptr; }

WORD Peek_key() {
    const PendingInputEntry* head = pending_input_state.head;
    if (!head) return 0;
    return is_sequence(head) ? head->data[pending_input_state.read_offset] : head->key;
}

BYTE Pending_input_type() { return pending_input_state.head ? reported_type(pending_input_state.head->type_flags) : 0; }

BYTE Last_input_type() { return reported_type(pending_input_state.last_type_byte); }

BYTE Pending_input_source() { return pending_input_state.head ? pending_input_state.head->source : 0; }

BYTE Last_input_source() { return pending_input_state.last_source; }

WORD Pending_input_remaining() {
    return pending_input_state.head ? static_cast<WORD>(pending_input_state.head->length - pending_input_state.read_offset) : 0;
}

bool Pending_sequence_started() { return pending_input_state.head && pending_input_state.read_offset > 0; }

bool Wait_for_pending_input() {
    CoreServices& core = Core();
    while (!Key_available()) {
        Poll_com_port_if_enabled();
        if (Key_available()) break;
        // Without a main window, or once the program quits, nothing can
        // arrive: give up rather than spin or invent input.
        if (core.ProcessPendingMessages() != 0) {
            if (!Key_available()) return false;
            break;
        }
        if (Key_available()) break;
        // Sleep until a key or window event may have come rather than poll;
        // the activity time-outs (seconds) are looked at again at least every
        // slice. A serial port gives no event: it is polled as before.
        if (Serial_input_enabled || !Main_window().Wait_for_input(KEY_WAIT_SLICE_MS)) core.SleepMilliseconds(1);
        core.CheckActivityTimeouts(0);
    }
    Stamp_activity(3);
    return true;
}

WORD Take_next_key() {
    if (!Wait_for_pending_input()) return 0;
    PendingInputEntry* head = pending_input_state.head;
    const WORD unit = is_sequence(head) ? head->data[pending_input_state.read_offset] : head->key;
    pending_input_state.last_key = unit;
    pending_input_state.last_type_byte = head->type_flags;
    pending_input_state.last_source = head->source;
    ++pending_input_state.read_offset;
    if (pending_input_state.read_offset >= head->length) unlink_head("Freeing key %08lx %08lx");
    return unit;
}

WORD Read_key() {
    const WORD key = Take_next_key();
    if (LogLevelEnabled(CORE_LOG_TRACE)) {
        // Typed text never reaches the trace, whatever field it goes to: a
        // script types a password it was given like any other text. A
        // character is traced by its kind only; function and cursor keys
        // by their code.
        const bool character = (key >= 0x20 && key < 0x7F) || (key >= 0xA0 && key <= 0xFF);
        if (character) LogLine(CORE_LOG_TRACE, LOG_CORE, "Key hit: <**>");
        else LogLine(CORE_LOG_TRACE, LOG_CORE, "Key hit: <%04X>", key);
    }
    return key;
}

WORD Read_pending_input(BYTE* buffer, WORD count) {
    if (count == 0 || !buffer) return 0;
    if (!Wait_for_pending_input()) return 0;
    PendingInputEntry* head = pending_input_state.head;
    WORD stored = 0;
    if (is_sequence(head)) {
        while (stored < count && pending_input_state.read_offset < head->length) {
            buffer[stored++] = head->data[pending_input_state.read_offset++];
        }
        pending_input_state.last_key = buffer[stored - 1];
    } else {
        buffer[stored++] = LowByte(head->key);
        pending_input_state.last_key = head->key;
        pending_input_state.read_offset = head->length;
    }
    pending_input_state.last_type_byte = head->type_flags;
    pending_input_state.last_source = head->source;
    if (pending_input_state.read_offset >= head->length) unlink_head("Freeing key (seq) %08lx %08lx");
    return stored;
}

void Discard_pending_entry() {
    if (pending_input_state.head) unlink_head("Freeing key (kill) %08lx %08lx");
}

void Flush_pending_keys() {
    while (Key_available()) Read_key();
}

bool Wait_for_key_with_idle() {
    while (!Key_available() && !Exit_confirmed) {
        Process_idle_routines();
        if (Key_available()) break;
        if (Core().ProcessPendingMessages() != 0) break;
        if (Key_available() || Exit_confirmed) break;
        // Wait for a key, a message or a timer instead of spinning through
        // passes; the passes go on at least at the idle loop's usual pace.
        Main_window().Wait_for_input(IDLE_WAIT_SLICE_MS);
    }
    return Key_available();
}

void Reset_pending_input() {
    while (pending_input_state.head) {
        PendingInputEntry* next = pending_input_state.head->next;
        free_entry(pending_input_state.head);
        pending_input_state.head = next;
    }
    pending_input_state = {};
}

const PendingInputState& Pending_input_queue() { return pending_input_state; }

PendingInputEntry* Replace_pending_input_tail(PendingInputEntry* tail) {
    PendingInputEntry* const old = pending_input_state.tail;
    pending_input_state.tail = tail;
    return old;
}

#pragma once
// The pending-input queue: one first-in-first-out queue of everything that
// reaches a session (keys, key sequences, scan data, serial markers, text to
// type, web keys), taken by the terminal core one unit at a time.
//
// User-interface thread only; input produced on other threads arrives here
// through window messages. Nothing is locked.

#include "platform/win_types.h"

#include <cstdint>

// Input types (low 4 bits of type_flags).
constexpr BYTE INPUT_SCAN = 1;         // scan data (a sequence); source = symbology code
constexpr BYTE INPUT_KEY = 2;          // one key code
constexpr BYTE INPUT_SERIAL_MARK = 3;  // the key 0x000D: serial data wait in the serial buffer
constexpr BYTE INPUT_TEXT = 4;         // text to type into the current field
constexpr BYTE INPUT_WEB_KEY = 7;      // one key code for the web session
constexpr BYTE INPUT_TYPE_MASK = 0x0F;
constexpr BYTE INPUT_OWNS_SEQUENCE = 0x80;

struct PendingInputEntry {
    PendingInputEntry* next;
    WORD key;        // a single key's code
    BYTE* data;      // a sequence's bytes, owned by the entry (null for a single key)
    WORD length;     // 1 for a single key; 1-65535 bytes of a sequence
    BYTE source;     // symbology code of scan data, else 0
    BYTE type_flags;
};

// The queue and what was last taken from it; Reset_pending_input frees the
// entries and puts the record back whole.
struct PendingInputState {
    PendingInputEntry* head = nullptr;
    PendingInputEntry* tail = nullptr;
    WORD read_offset = 0;  // into the head's sequence
    WORD last_key = 0;
    BYTE last_type_byte = 0;
    BYTE last_source = 0;
    // Entries queued (a sequence counts once).
    DWORD count = 0;
};
// The queue, to read (the record is private to pending_input.cpp).
const PendingInputState& Pending_input_queue();

bool Append_key(WORD key, BYTE type, BYTE source);
// Queues a key ahead of everything not yet begun (behind a sequence that is
// partly taken): for keys that must not wait behind keys typed ahead.
bool Prepend_key(WORD key, BYTE type, BYTE source);
// Copies the bytes; a length of 0 stores nothing and returns false.
bool Append_key_sequence(WORD length, const BYTE* bytes, BYTE type, BYTE source);
bool Key_available();
WORD Peek_key();
BYTE Pending_input_type();
BYTE Last_input_type();
BYTE Pending_input_source();
BYTE Last_input_source();
WORD Pending_input_remaining();
bool Pending_sequence_started();

// Waits until input is queued, pumping the main window's messages between
// 1 ms sleeps, then stamps user activity. Returns false, queueing nothing,
// when the pump cannot run (no main window, or the program is quitting).
bool Wait_for_pending_input();
// One unit: the key of a single-key head or the next byte of a sequence
// head; the head is freed when it is used up. 0 when the wait gave up.
WORD Take_next_key();
WORD Read_key();
// Copies bytes of the head (never into the next entry); a single key gives
// its low byte. Returns the bytes stored; the buffer is not terminated.
WORD Read_pending_input(BYTE* buffer, WORD count);
void Discard_pending_entry();
void Flush_pending_keys();
// Runs idle passes and the message pump until a key is queued or the exit
// was confirmed; returns whether a key is available.
bool Wait_for_key_with_idle();

// Tests: frees the queue and clears the last-unit record.
void Reset_pending_input();
// Tests: puts `tail` in the queue's tail and returns the one it replaces
// (a queue damaged that way must refuse appends).
PendingInputEntry* Replace_pending_input_tail(PendingInputEntry* tail);

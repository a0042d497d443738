#!/usr/bin/env python3
"""Writes the scripted TN5250 host's own traces (*.trace beside this file).

What the recorded Sign On conversation lacks: a query answered on its own,
save and restore, a non-display password field, sign-off. The records are
built here from the 5250 data stream's published rules (commands, orders,
field format words) behind the record header of RFC 1205 (record length,
type 12A0, variable-header length 4, flags, opcode), for a 24 x 80 screen.
Edit the records here and run this again; the .trace files are what the host
and the replay tool read.

Trace lines: "< hex" a host record, "> hex" the record the client must send
(no Telnet framing), "! ..." keys the client types between ("type ROW COL
TEXT", "aid XX"), "# note". Two symbolic lines stand for the saved screen,
whose state block is the client's own: "> saved" (the client's record must
be a saved screen; the host keeps it) and "< restore" (a Restore Screen
record carrying what was kept).
"""

import os

# Record header opcodes (RFC 1205, 3).
PUT, PUT_GET, SAVE, RESTORE, READ_IMMEDIATE, READ_SCREEN = 2, 3, 4, 5, 6, 8
# Commands, after the escape 0x04.
CLEAR_UNIT, WRITE_TO_DISPLAY, WSF = 0x40, 0x11, 0xF3
# Orders.
SOH, RA, SBA, IC, SOF = 0x01, 0x02, 0x11, 0x13, 0x1D
# Field format words and attributes.
INPUT, INPUT_MDT, BYPASS = 0x4000, 0x4800, 0x6000
NORMAL, UNDERLINE, NON_DISPLAY = 0x20, 0x24, 0x27
# Attention identifiers.
ENTER = 0xF1
ROWS, COLUMNS = 24, 80


def record(opcode, data=b''):
    return bytes([(len(data) + 10) >> 8, (len(data) + 10) & 0xFF, 0x12, 0xA0, 0, 0, 4, 0, 0, opcode]) + data


def text(s):
    return s.encode('cp037')


def command(code, *parameters):
    return bytes([0x04, code]) + bytes(parameters)


def wtd(control_2=0x18):
    # Control byte 2: 0x08 unlocks the keyboard (the cursor goes home), 0x10 resets the blink.
    return command(WRITE_TO_DISPLAY, 0x00, control_2)


def sba(row, column):
    return bytes([SBA, row, column])


def ic(row, column):
    return bytes([IC, row, column])


def sof(ffw, attribute, length):
    return bytes([SOF, ffw >> 8, ffw & 0xFF, attribute, length >> 8, length & 0xFF])


def soh():
    return bytes([SOH, 0x07, 0x00, 0x00, 0x00, 0x18, 0x00, 0x00, 0x00])


class Screen:
    """The host bytes a Read Screen returns, written as the orders write them."""

    def __init__(self):
        self.cells = bytearray(ROWS * COLUMNS)
        self.at = 0

    def go(self, row, column):
        self.at = (row - 1) * COLUMNS + column - 1

    def put(self, data):
        for b in data:
            self.cells[self.at] = b
            self.at += 1

    def field(self, attribute, length):
        self.cells[self.at] = attribute
        self.cells[self.at + 1 + length] = NORMAL  # the closing attribute
        self.at += 1


def first_screen():
    orders = (command(CLEAR_UNIT) + wtd() + soh() +
              sba(1, 2) + text('SAVE AND RESTORE') +
              sba(3, 2) + text('NAME') + sba(3, 19) + sof(INPUT_MDT, UNDERLINE, 10) + text('KEEP ME') +
              sba(5, 2) + sof(BYPASS, NORMAL, 12) + text('OUTPUT FIELD') +
              ic(3, 20))
    s = Screen()
    s.go(1, 2); s.put(text('SAVE AND RESTORE'))
    s.go(3, 2); s.put(text('NAME'))
    s.go(3, 19); s.field(UNDERLINE, 10); s.put(text('KEEP ME'))
    s.go(5, 2); s.field(NORMAL, 12); s.put(text('OUTPUT FIELD'))
    return orders, bytes(s.cells)


def other_screen():
    orders = command(CLEAR_UNIT) + wtd() + sba(1, 2) + text('ANOTHER SCREEN')
    s = Screen()
    s.go(1, 2); s.put(text('ANOTHER SCREEN'))
    return orders, bytes(s.cells)


def query_reply():
    """Our reply to the query structured field, byte for byte (61 bytes)."""
    reply = bytearray(61)
    reply[2] = 0x88
    reply[3:8] = bytes([0x00, 0x3A, 0xD9, 0x70, 0x80])
    reply[8:13] = bytes([0x06, 0x00, 7, 3, 0])            # hardware class, code level 7.3
    reply[29] = 0x01                                        # display station
    reply[30:37] = text('5251') + text('011')
    reply[40:44] = bytes([0x11] * 4)                        # serial number
    reply[44:46] = bytes([0x00, 0xFA])                      # 250 input fields
    reply[49:51] = bytes([0x02, 0x31])
    return bytes(reply)


def field_data(row, column, value):
    return bytes([SBA, row, column]) + text(value)


def traces():
    first, first_cells = first_screen()
    other, other_cells = other_screen()
    # Read Immediate after the restore: the cursor at the Insert Cursor
    # address, AID 0, every field's cells (empty cells as spaces).
    immediate = bytes([3, 20, 0x00]) + text('KEEP ME   ') + text('OUTPUT FIELD')
    sign_on = (command(CLEAR_UNIT) + wtd() + soh() +
               sba(1, 36) + text('Sign On') +
               sba(6, 17) + text('User') + sba(6, 52) + sof(INPUT, UNDERLINE, 10) +
               sba(7, 17) + text('Password') + sba(7, 52) + sof(INPUT, NON_DISPLAY, 10) +
               ic(6, 53))
    menu = (command(CLEAR_UNIT) + wtd() + soh() +
            sba(1, 34) + text('MAIN MENU') + sba(20, 2) + text('===>') + sba(20, 7) + sof(INPUT, UNDERLINE, 60) +
            ic(20, 8))
    return {
        'query': [
            ('Put/Get: the query structured field, as the recorded host sent it', '<',
             record(PUT_GET, command(WSF) + bytes([0x00, 0x05, 0xD9, 0x70, 0x00]))),
            ('the client answers with its query reply', '>', record(PUT_GET, query_reply())),
        ],
        'save_restore': [
            ('Put/Get: a label, an input field with its MDT on and text, an output field, Insert Cursor on the input field',
             '<', record(PUT_GET, first)),
            ('Save Screen: the client sends its saved screen', '<', record(SAVE)),
            (None, '>', 'saved'),
            ('Put: another screen over it', '<', record(PUT, other)),
            ('Read Screen: the other screen', '<', record(READ_SCREEN)),
            (None, '>', record(READ_SCREEN, other_cells)),
            ('Restore Screen with the saved screen', '<', 'restore'),
            ('Read Screen: the first screen again', '<', record(READ_SCREEN)),
            (None, '>', record(READ_SCREEN, first_cells)),
            ('Read Immediate: the cursor and the fields as they were saved', '<', record(READ_IMMEDIATE)),
            (None, '>', record(READ_IMMEDIATE, immediate)),
        ],
        'password': [
            ('Put/Get: Sign On with a user field and a non-display password field', '<', record(PUT_GET, sign_on)),
            ('the user types a name and a password and presses Enter', '!', 'type 6 53 QUSER'),
            (None, '!', 'type 7 53 SECRET'),
            (None, '!', 'aid F1'),
            ('cursor after the password, Enter, both fields (the password travels, it is not shown)', '>',
             record(PUT_GET, bytes([7, 59, ENTER]) + field_data(6, 53, 'QUSER') + field_data(7, 53, 'SECRET'))),
        ],
        'signoff': [
            ('Put/Get: a menu with a command line', '<', record(PUT_GET, menu)),
            ('the user types SIGNOFF and presses Enter', '!', 'type 20 8 SIGNOFF'),
            (None, '!', 'aid F1'),
            (None, '>', record(PUT_GET, bytes([20, 15, ENTER]) + field_data(20, 8, 'SIGNOFF'))),
            ('Put: the last screen before the host ends the session', '<',
             record(PUT, command(CLEAR_UNIT) + wtd(0x00) + sba(1, 2) + text('SIGNED OFF'))),
        ],
    }


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for name, steps in traces().items():
        lines = ['# Scripted TN5250 host trace: %s. Written by make_traces.py; one record a line.' % name]
        for note, kind, value in steps:
            if note:
                lines.append('# ' + note)
            lines.append('%s %s' % (kind, value.hex() if isinstance(value, bytes) else value))
        with open(os.path.join(here, name + '.trace'), 'w') as f:
            f.write('\n'.join(lines) + '\n')


if __name__ == '__main__':
    main()

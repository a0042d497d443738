#!/usr/bin/env python3
"""Writes the scripted TN5250 host's own traces (*.trace beside this file).

Every record is built here from the 5250 data stream's published rules
(commands, orders, field format words) behind the record header of RFC 1205
(record length, type 12A0, variable-header length 4, flags, opcode), for a
24 x 80 screen, on screens of our own: nothing here is read from outside the
repository. Edit the records here and run this again; the .trace files are
what the host and the replay tool read.

It also writes signon_demo.flow, a Sign On conversation entirely of our own
making (our screens, our system name) that `make run` and the tests that need
only some 5250 host play, and the two screens as they show
(signon_demo.screen.txt, menu_demo.screen.txt: 24 rows of 80 columns), and
the pictures of the Sign On and Main Menu the signon_* and typeahead traces
play (signon_trace.screen.txt, menu_trace.screen.txt).

Trace lines: "< hex" a host record, "> hex" the record the client must send
(no Telnet framing), "! ..." keys the client types between ("type ROW COL
TEXT", "aid XX"; "scan DATA" for a scan the end-to-end test hands in), "# note". Two symbolic lines stand for the saved screen,
whose state block is the client's own: "> saved" (the client's record must
be a saved screen; the host keeps it) and "< restore" (a Restore Screen
record carrying what was kept).
"""

import os

# Record header opcodes (RFC 1205, 3).
PUT, PUT_GET, SAVE, RESTORE, READ_IMMEDIATE, READ_SCREEN = 2, 3, 4, 5, 6, 8
# Commands, after the escape 0x04.
CLEAR_UNIT, WRITE_TO_DISPLAY, WRITE_ERROR_CODE, WSF = 0x40, 0x11, 0x21, 0xF3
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


IAC, EOR_CMD = 0xFF, 0xEF
# Field format word bits: the shift's numeric only; monocase (letters sent
# in upper case, as a sign-on's user and password fields take them).
NUMERIC_ONLY, MONOCASE = 0x0300, 0x0020
# Header flags of the records the keyboard sends without an AID.
FLAG_HELP, FLAG_SYSREQ, FLAG_ATTENTION = 0x01, 0x04, 0x40


def flagged(flags, data=b''):
    """A record the keyboard sends with header flags and opcode 0 (RFC 1205, 3)."""
    return bytes([(len(data) + 10) >> 8, (len(data) + 10) & 0xFF, 0x12, 0xA0, 0, 0, 4, flags, 0, 0]) + data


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
    trace_sign_on, trace_menu, user_tasks = trace_sign_on_screen(), trace_menu_screen(), user_tasks_screen()
    quantity = (command(CLEAR_UNIT) + wtd() + soh() +
                sba(1, 2) + text('ORDER ENTRY') + sba(5, 2) + text('Quantity') +
                sba(5, 12) + sof(INPUT | NUMERIC_ONLY, UNDERLINE, 5) + ic(5, 13) + command(0x52, 0, 0))
    annotated = (command(CLEAR_UNIT) + wtd() + soh() +
                 sba(1, 2) + text('RECEIVING') +
                 sba(3, 2) + text('Name') + sba(3, 25) + sof(INPUT, UNDERLINE, 10) +
                 sba(5, 2) + text('Item') + sba(5, 20) + text('(ITM)') + sba(5, 25) + sof(INPUT, UNDERLINE, 8) +
                 ic(3, 26) + command(0x52, 0, 0))
    made = {
        'scan_annotated': [
            ('Put/Get: a Name field and an Item field whose annotation (ITM) ends two cells before it', '<',
             record(PUT_GET, annotated)),
            ('a scan ITM4711 with the cursor in Name: the data ID picks Item and the rest goes there; auto-enter sends',
             '!', 'scan ITM4711'),
            ('Field Exit has left Item for the next input field, Name, where the cursor stands as Enter goes', '>',
             record(PUT_GET, bytes([3, 26, ENTER]) + field_data(5, 26, '4711'))),
            ('Put: the host takes it', '<', record(PUT, command(CLEAR_UNIT) + wtd(0x00) + sba(1, 2) + text('RECEIVED'))),
        ],
        'signon_keys': [
            ('Put/Get: the Sign On screen; it ends with Read MDT Fields', '<', record(PUT_GET, trace_sign_on.orders)),
            ('the user types %s, Field Exit, %s and Enter' % (USER, PASSWORD), '!', 'type 6 53 ' + USER),
            (None, '!', 'type 7 53 ' + PASSWORD),
            (None, '!', 'aid F1'),
            ('cursor after the password, Enter, the two modified fields in field order', '>',
             record(PUT_GET, bytes([7, 60, ENTER]) + field_data(6, 53, USER) + field_data(7, 53, PASSWORD))),
            ('Put/Get: the Main Menu, with Read MDT Fields', '<', record(PUT_GET, trace_menu.orders)),
            ('the user types 1 on the command line and presses Enter: only that field travels', '!', 'type 20 7 1'),
            (None, '!', 'aid F1'),
            (None, '>', record(PUT_GET, bytes([20, 8, ENTER]) + field_data(20, 7, '1'))),
            ('Put/Get: a numeric-only field; the letter A there is operator error 9, Reset clears it, 5 and Enter',
             '<', record(PUT_GET, quantity)),
            (None, '>', record(PUT_GET, bytes([5, 14, ENTER]) + field_data(5, 13, '5'))),
            ('Put/Get: Write Error Code puts the screen in error state: keys are refused until Reset', '<',
             record(PUT_GET, command(WRITE_ERROR_CODE) + bytes([NORMAL]) + text('0009 Enter numbers only'))),
            ('Attention in error state', '>', flagged(FLAG_ATTENTION)),
            ('Help in error state: the error row\'s digits 0009 packed into two bytes', '>',
             flagged(FLAG_HELP, bytes([0x00, 0x09]))),
            ('the screen once more (the help ends); System Request, ENDRQS and Enter on the request line', '<',
             record(PUT_GET, quantity)),
            (None, '>', flagged(FLAG_SYSREQ, text('ENDRQS'))),
            ('Put/Get: the User Tasks menu; F3 leaves and signs off, with no field modified', '<',
             record(PUT_GET, user_tasks.orders)),
            (None, '!', 'aid 33'),
            (None, '>', record(PUT_GET, bytes([20, 7, 0x33]))),
            ('Put: the last screen before the host ends the session', '<',
             record(PUT, command(CLEAR_UNIT) + wtd(0x00) + sba(1, 2) + text('SIGNED OFF'))),
        ],
        'signon_typed': [
            ('Put/Get: the Sign On screen; what follows is typed on the keyboard of the window', '<',
             record(PUT_GET, trace_sign_on.orders)),
            ('%s, Tab, %s, keypad Enter: the cursor after the password, both fields' % (USER, PASSWORD), '>',
             record(PUT_GET, bytes([7, 60, ENTER]) + field_data(6, 53, USER) + field_data(7, 53, PASSWORD))),
            ('Put/Get: the Main Menu, with Read MDT Fields', '<', record(PUT_GET, trace_menu.orders)),
            ('"Call ", caps lock on, "qcmd", caps lock off, three Left and one Right, keypad Enter: mixed case as '
             'typed, the cursor where the arrows left it', '>',
             record(PUT_GET, bytes([20, 14, ENTER]) + field_data(20, 7, 'Call QCMD'))),
            ('Put/Get: a numeric-only field; A is operator error 9, Escape resets it, then 5 and keypad Enter', '<',
             record(PUT_GET, quantity)),
            (None, '>', record(PUT_GET, bytes([5, 14, ENTER]) + field_data(5, 13, '5'))),
            ('Put: the last screen', '<', record(PUT, command(CLEAR_UNIT) + wtd(0x00) + sba(1, 2) + text('SIGNED OFF'))),
        ],
        'typeahead': [
            ('Put/Get: the Sign On screen', '<', record(PUT_GET, trace_sign_on.orders)),
            ('%s, Tab, %s, keypad Enter; the host then holds the keyboard until the test lets it go' % (USER, PASSWORD),
             '>',
             record(PUT_GET, bytes([7, 60, ENTER]) + field_data(6, 53, USER) + field_data(7, 53, PASSWORD))),
            ('Put/Get: the Main Menu, with Read MDT Fields', '<', record(PUT_GET, trace_menu.orders)),
            ('"Call QCMD" and keypad Enter, typed while the keyboard was held: in order, once it was let go', '>',
             record(PUT_GET, bytes([20, 16, ENTER]) + field_data(20, 7, 'Call QCMD'))),
            ('Put: the last screen', '<', record(PUT, command(CLEAR_UNIT) + wtd(0x00) + sba(1, 2) + text('SIGNED OFF'))),
        ],
        'query': [
            ('Put/Get: the query structured field', '<',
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
    return made


class Picture:
    """The screen as it shows: text where it was written, blanks elsewhere
    (attribute cells and a non-display field's cells among them)."""

    def __init__(self):
        self.rows = [[' '] * COLUMNS for _ in range(ROWS)]

    def put(self, row, column, s):
        self.rows[row - 1][column - 1:column - 1 + len(s)] = list(s)

    def text(self):
        return ''.join(''.join(row) + '\n' for row in self.rows)


class DemoScreen:
    """A screen of the demo conversation: its orders and its picture, written together."""

    def __init__(self):
        self.orders = command(CLEAR_UNIT) + wtd() + soh()
        self.picture = Picture()

    def label(self, row, column, s):
        self.orders += sba(row, column) + text(s)
        self.picture.put(row, column, s)

    def field(self, row, column, attribute, length, ffw=INPUT):
        # The attribute takes the cell at (row, column); the field begins after it.
        self.orders += sba(row, column) + sof(ffw, attribute, length)


DEMO_SYSTEM = 'KELVDEMO'


def demo_sign_on():
    s = DemoScreen()
    s.label(1, 37, 'Sign On')
    s.label(3, 46, 'Host name . . . . :  ' + DEMO_SYSTEM)
    s.label(4, 46, 'Station . . . . . :  LOOP01')
    s.label(7, 12, 'User name . . . . . . . . . . . .')
    # Monocase, as a sign-on's fields are: letters show and go in upper case.
    s.field(7, 48, UNDERLINE, 10, INPUT | MONOCASE)
    s.label(8, 12, 'Password (not shown)  . . . . . .')
    s.field(8, 48, NON_DISPLAY, 10, INPUT | MONOCASE)
    s.label(11, 12, 'Any user name and password sign on: this is the')
    s.label(12, 12, 'scripted loopback host, and nothing leaves this machine.')
    s.label(23, 2, 'Kelvara demo host')
    s.orders += ic(7, 49) + command(0x52, 0, 0)
    return s


def demo_menu():
    s = DemoScreen()
    s.label(1, 2, 'DEMO')
    s.label(1, 33, 'Demo Main Menu')
    s.label(2, 60, 'System:  ' + DEMO_SYSTEM)
    s.label(4, 2, 'You are signed on. Options of this menu:')
    s.label(6, 7, '1. Screens of the demo host')
    s.label(7, 7, '2. Messages')
    s.label(9, 6, '90. Sign off')
    s.label(19, 2, 'Option or command')
    s.label(20, 2, '===>')
    s.field(20, 7, UNDERLINE, 60)
    s.label(23, 2, 'F3=Exit   F12=Cancel')
    s.label(11, 2, 'The demo host shows this menu and waits.')
    s.orders += ic(20, 8) + command(0x52, 0, 0)
    return s


# The sign-on the signon_* and typeahead traces expect: seven letters each,
# so the cursor lands where the traces say.
USER, PASSWORD = 'DEMOUSR', 'DEMOPWD'


def trace_sign_on_screen():
    """The Sign On of the signon_* and typeahead traces: the title at row 1
    column 36, the user field at row 6 column 53 and the non-display
    password field under it (10 cells each, monocase), three system lines at column 48
    of rows 2-4 (the reformatter's Sign On fixture tests and copies these)."""
    s = DemoScreen()
    s.label(1, 36, 'Sign On')
    s.label(2, 48, 'Host name . . . . :  ' + DEMO_SYSTEM)
    s.label(3, 48, 'Line  . . . . . . :  TRACE01')
    s.label(4, 48, 'Screen set  . . . :  TRACES')
    s.label(6, 17, 'User name . . . . . . . . . . . .')
    s.field(6, 52, UNDERLINE, 10, INPUT | MONOCASE)
    s.label(7, 17, 'Password (not shown)  . . . . . .')
    s.field(7, 52, NON_DISPLAY, 10, INPUT | MONOCASE)
    s.label(24, 2, 'Kelvara scripted host: the Sign On of its traces')
    s.orders += ic(6, 53) + command(0x52, 0, 0)
    return s


def trace_command_menu(title, column, lines):
    """A menu of the traces: a title, lines of text and a command line whose
    field begins at row 20 column 7, where the cursor stands."""
    s = DemoScreen()
    s.label(1, 2, DEMO_SYSTEM)
    s.label(1, column, title)
    for row, column_at, line in lines:
        s.label(row, column_at, line)
    s.label(19, 2, 'Option or command')
    s.label(20, 2, '===>')
    s.field(20, 6, UNDERLINE, 60)
    s.label(23, 2, 'F3=Exit   F12=Cancel')
    s.orders += ic(20, 7) + command(0x52, 0, 0)
    return s


def trace_menu_screen():
    return trace_command_menu('Main Menu', 36, [
        (3, 2, 'Choose an option of the trace host:'),
        (5, 7, '1. User tasks'),
        (6, 7, '2. Order entry'),
        (8, 6, '90. Sign off')])


def user_tasks_screen():
    return trace_command_menu('User Tasks', 35, [
        (3, 2, 'Tasks of the trace host (F3 signs off):'),
        (5, 7, '1. Show the queue'),
        (6, 7, '2. Change the password')])


def framed(data):
    return data.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, EOR_CMD])


def demo_flow():
    """signon_demo.flow: the host's records (S) and, between them, a record a
    client may send (C), which the host waits for and does not compare."""
    sign_on, menu = demo_sign_on(), demo_menu()
    typed = record(PUT_GET, bytes([8, 52, ENTER]) + field_data(7, 49, 'DEMO') + field_data(8, 49, 'ANY'))
    lines = ['# A TN5250 Sign On conversation of the scripted host\'s own. Written by make_traces.py.',
             '# One record a line: S = sent by the host, C = what a client may send (not compared), in hex',
             '# with Telnet framing (IAC doubled, IAC EOR). The host negotiates itself, so no negotiation lines.',
             '# Put/Get: the Sign On screen, a user name field and a non-display password field; Read MDT Fields',
             'S ' + framed(record(PUT_GET, sign_on.orders)).hex(),
             '# the user types a name, a password and presses Enter (any will do)',
             'C ' + framed(typed).hex(),
             '# Put/Get: the main menu with a command line; the host then waits',
             'S ' + framed(record(PUT_GET, menu.orders)).hex()]
    return '\n'.join(lines) + '\n', sign_on.picture.text(), menu.picture.text()


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    flow, sign_on_picture, menu_picture = demo_flow()
    for name, content in (('signon_demo.flow', flow), ('signon_demo.screen.txt', sign_on_picture),
                          ('menu_demo.screen.txt', menu_picture),
                          ('signon_trace.screen.txt', trace_sign_on_screen().picture.text()),
                          ('menu_trace.screen.txt', trace_menu_screen().picture.text())):
        with open(os.path.join(here, name), 'w') as f:
            f.write(content)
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

#!/usr/bin/env python3
"""vt_block_host: a scripted block-mode VT host, served by run_host or the
test Telnet host on a pty.

For each round it resets the terminal (RIS), puts it in edit mode with
transmit execution off, sets the transfer modes of the round (GATM, SATM,
MATM) and its block terminator, and draws a one-row form: guarded labels
(SPA ... EPA) and two four-cell input fields (DAQ 2 ... DAQ 0), or, in the
last round, the same form made with the host field delimiters "[" and "]".
Row 3 then says "FORM <n> <name>" and the cursor goes home.

The operator fills the fields and presses Enter; the terminal asks for the
transfer with ESC S, the host answers ESC 5 and reads the block up to its
terminator. It compares the block with the bytes the round expects and
writes "RESULT <n> PASS" or "RESULT <n> FAIL got <hex> want <hex>" on row
24. After the last round it writes "ALL ROUNDS DONE" and ends.

Every round expects the operator to type "abcdefgh": four characters fill
the first field, four the second. The host never sleeps: each step waits
for the terminal's bytes (a read with a bound, so a silent terminal ends the
program instead of holding the pty).
"""
import os
import select
import sys
import termios
import tty

ESC = b"\x1b"
CSI = b"\x1b["
READ_LIMIT_S = 60
TYPED = "abcdefgh"
COLUMNS = 80

LABEL_1 = "Name: "
LABEL_2 = " Town: "
FIELD = 4

# The form's row as the screen holds it after the operator typed.
ROW = LABEL_1 + TYPED[:4] + LABEL_2 + TYPED[4:]
ROW_PADDED = ROW + " " * (COLUMNS - len(ROW))
REST = " " * (COLUMNS - len(ROW))  # unprotected cells after the second field

CR = b"\r"
EOT = b"\x04"
ETX = b"\x03"
DC3 = b"\x13"
FF = b"\x0c"

# name, GATM, SATM, MATM, terminator parameter, terminator byte, expected block
ROUNDS = [
    ("GATM SATM range", True, True, False, 3, EOT, ROW_PADDED.encode() + CR + EOT),
    ("GATM MATM selected fields", True, False, True, 2, ETX, b"abcd\refgh\r" + ETX),
    ("GATM current field", True, False, False, 5, DC3, b"abcd\r" + DC3),
    ("SATM unprotected", False, True, False, 1, FF, b"abcd\refgh" + REST.encode() + FF),
    ("MATM selected fields", False, False, True, 3, EOT, b"abcd\refgh\r" + EOT),
    ("none current field", False, False, False, 2, ETX, b"abcd\r" + ETX),
    # The delimiters turn GATM and MATM on, SATM off, the separator off and
    # the terminator to CR; the fields are counted when the operator starts
    # typing, from the home position: none lies before it, so no TABs.
    ("host field delimiters", None, None, None, None, CR, b"abcdefgh\r"),
]


def mode(number, on):
    return CSI + str(number).encode() + (b"h" if on else b"l")


def daq_form():
    return (ESC + b"V" + LABEL_1.encode() + ESC + b"W"
            + CSI + b"2o" + b" " * FIELD + CSI + b"0o"
            + ESC + b"V" + LABEL_2.encode() + ESC + b"W"
            + CSI + b"2o" + b" " * FIELD + CSI + b"0o")


def delimiter_form():
    return b"Name:[" + b" " * FIELD + b"] Town:[" + b" " * FIELD + b"]"


class Terminal:
    def __init__(self, fd):
        self.fd = fd
        self.pending = b""

    def write(self, data):
        while data:
            n = os.write(1, data)
            data = data[n:]

    def read_until(self, done):
        """Reads until done(bytes) holds; the bytes, or None on time-out or
        end of input. A NUL after CR (Telnet's bare CR) is dropped."""
        while not done(self.pending):
            ready, _, _ = select.select([self.fd], [], [], READ_LIMIT_S)
            if not ready:
                return None
            data = os.read(self.fd, 1024)
            if not data:
                return None
            self.pending = (self.pending + data).replace(b"\r\x00", b"\r")
        return self.pending

    def take(self, length):
        taken, self.pending = self.pending[:length], self.pending[length:]
        return taken


def run_round(term, number, round_):
    name, gatm, satm, matm, term_ps, terminator, want = round_
    out = ESC + b"c" + CSI + b"?10h" + CSI + b"?14l" + CSI + b"?11h"
    if gatm is not None:
        out += mode(1, gatm) + mode(17, satm) + mode(15, matm) + CSI + str(term_ps).encode() + b"|"
        out += CSI + b"1;1H" + daq_form()
    else:
        out += CSI + b"1;1H" + delimiter_form()
    out += CSI + b"3;1H" + ("FORM %d %s" % (number, name)).encode() + CSI + b"1;1H"
    term.write(out)

    # Enter: the terminal asks for the transfer.
    if term.read_until(lambda b: ESC + b"S" in b) is None:
        return False
    start = term.pending.index(ESC + b"S")
    term.take(start + 2)
    term.write(ESC + b"5")
    got = term.read_until(lambda b: terminator in b)
    if got is None:
        got = term.take(len(term.pending))
        ok = False
    else:
        got = term.take(got.index(terminator) + 1)
        ok = got == want
    result = "RESULT %d PASS" % number if ok else "RESULT %d FAIL got %s want %s" % (number, got.hex(), want.hex())
    term.write(CSI + b"?10l" + CSI + b"24;1H" + result.encode() + b"\r\n")
    return True


def main():
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        term = Terminal(fd)
        for number, round_ in enumerate(ROUNDS, 1):
            if not run_round(term, number, round_):
                term.write(b"\r\nNO TRANSFER IN ROUND %d\r\n" % number)
                return
        term.write(CSI + b"?10l" + b"\r\nALL ROUNDS DONE\r\n")
        # Wait (bounded) for the terminal to hang up, so the last line is read.
        term.read_until(lambda b: False)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()

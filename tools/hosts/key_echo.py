#!/usr/bin/env python3
"""key_echo: a host program for key tests, served by run_host on a pty.

It puts its terminal in raw mode (no echo, no line editing, no CR/LF
translation either way) and writes one numbered line for each read: the
bytes it received in hex, "007 [1B 5B 41]". A read of exactly one cue
letter sets a mode of the client's terminal instead and says so on a
numbered line:

    a  DECCKM on   (ESC [ ? 1 h: cursor keys send SS3 sequences)
    n  DECCKM off  (ESC [ ? 1 l)
    k  DECKPAM on  (ESC =: the keypad sends SS3 sequences)
    m  DECKPAM off (ESC >)

The numbers make every line unique on the screen, so a test waiting for a
line never takes an older one for it. The program ends when its input does.

With a file name as its argument it also appends every byte it reads to
that file, so a test can check after the run what reached the host however
the reads were cut. With --first HEX it writes those bytes after its ready
line, before it reads (a host's request that the client answers, such as
ESC $ 1;1 R to its RFID reader).
"""
import os
import sys
import termios
import tty

CUES = {
    b"a": (b"\x1b[?1h", "DECCKM ON"),
    b"n": (b"\x1b[?1l", "DECCKM OFF"),
    b"k": (b"\x1b=", "DECKPAM ON"),
    b"m": (b"\x1b>", "DECKPAM OFF"),
}
READ_SIZE = 1024


def main():
    args = sys.argv[1:]
    first = b""
    if len(args) >= 2 and args[0] == "--first":
        first = bytes.fromhex(args[1])
        args = args[2:]
    record = open(args[0], "ab", buffering=0) if args else None
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        os.write(1, b"KEY ECHO READY\r\n" + first)
        number = 0
        while True:
            data = os.read(fd, READ_SIZE)
            if not data:
                break
            number += 1
            if record:
                record.write(data)
            if data in CUES:
                sequence, name = CUES[data]
                os.write(1, sequence + ("%03d %s\r\n" % (number, name)).encode("ascii"))
            else:
                text = " ".join("%02X" % b for b in data)
                os.write(1, ("%03d [%s]\r\n" % (number, text)).encode("ascii"))
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()

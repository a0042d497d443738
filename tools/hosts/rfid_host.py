#!/usr/bin/env python3
"""rfid_host: a VT host program that drives the client's RFID reader,
served by run_host on a pty.

It puts its terminal in raw mode, says "RFID HOST READY", asks the client
to start reading and to answer whether the reader opened (ESC $ 1;1 R),
then writes one numbered line for each read, the bytes in hex, as key_echo
does: the client's answer first, then what the reader delivers. The program
ends when its input does.
"""
import os
import sys
import termios
import tty

READ_SIZE = 1024


def main():
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        os.write(1, b"RFID HOST READY\r\n\x1b$1;1R")
        number = 0
        while True:
            data = os.read(fd, READ_SIZE)
            if not data:
                break
            number += 1
            text = " ".join("%02X" % b for b in data)
            os.write(1, ("%03d [%s]\r\n" % (number, text)).encode("ascii"))
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()

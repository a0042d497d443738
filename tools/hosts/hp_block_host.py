#!/usr/bin/env python3
"""hp_block_host: a scripted HP 700/92 block-mode host, served by the
loopback Telnet host on a pty.

It puts its terminal in raw mode and plays one conversation, checking every
byte the terminal sends back:

  form        a format-mode form in block mode (fields opened with ESC [ and
              closed with ESC ]) and DC1; the operator types into both fields,
              goes back to the start of the second and presses Enter. The
              terminal asks with DC2, the host answers DC1, and the second
              field arrives.
  page-field  block page mode, ESC d with DC1: every field, US between.
  line        block line mode without the form, ESC d with DC1: one line.
  page        block page mode without the form, ESC d with DC1: the page.
  status      ESC ^ under straps G/H off/off (answered after DC1), on/off
              (DC1, DC2 from the terminal, DC1) and on/on (at once).

Each step ends with ESC b (keyboard unlocked). At the end the screen is
cleared and "HP HOST PASS" written, or "HP HOST FAIL <step>" with what came
instead. The test's relay records both sides of the conversation.
"""
import os
import select
import sys
import termios
import tty

ESC = b"\x1b"
DC1 = b"\x11"
DC2 = b"\x12"
RS = b"\x1e"
US = b"\x1f"
STEP_LIMIT_S = 20.0  # far above what a loaded machine needs for one step

FIELD = b" " * 10
FORM = (ESC + b"H" + ESC + b"J"
        + b"Name:" + ESC + b"[" + FIELD + ESC + b"]" + b"|\r\n"
        + b"Dept:" + ESC + b"[" + FIELD + ESC + b"]" + b"|"
        + ESC + b"W")

def send(data):
    os.write(1, data)


class Failed(Exception):
    pass


def expect(fd, step, wanted):
    """Reads until `wanted` has arrived whole; anything else fails the step.
    DC1 bytes ahead of the answer (a terminal reset's) are passed over."""
    got = b""
    while True:
        trimmed = got.lstrip(DC1)
        if trimmed == wanted:
            return
        if not wanted.startswith(trimmed):
            raise Failed("%s: expected %s, got %s" % (step, wanted.hex(), got.hex()))
        ready, _, _ = select.select([fd], [], [], STEP_LIMIT_S)
        if not ready:
            raise Failed("%s: timed out with %s of %s" % (step, got.hex(), wanted.hex()))
        data = os.read(fd, 1024)
        if not data:
            raise Failed("%s: input ended" % step)
        got += data


def status(straps):
    """The primary status with block and page mode off and auto line feed off."""
    g, h = straps
    return ESC + b"\\?0" + bytes([ord("0") + 8 * h + 4 * g]) + b"8000\r"


def conversation(fd):
    # The form: the operator's field comes after the DC2/DC1 handshake.
    send(ESC + b"&k1B" + FORM + DC1)
    expect(fd, "form DC2", DC2 + b"\r")
    send(DC1)
    expect(fd, "form", b"sales     \r")
    send(ESC + b"b")

    send(ESC + b"&s1D" + ESC + b"d" + DC1)
    expect(fd, "page-field", b"alice     " + US + b"sales     " + RS)
    send(ESC + b"b")

    send(ESC + b"X" + ESC + b"&s0D" + ESC + b"H" + ESC + b"J" + b"line one" + ESC + b"G" + ESC + b"d" + DC1)
    expect(fd, "line", b"line one\r")
    send(ESC + b"b")

    send(ESC + b"&s1D" + ESC + b"H" + ESC + b"J" + b"page one\r\npage two" + ESC + b"H" + ESC + b"d" + DC1)
    expect(fd, "page", b"page one\r\npage two\r\n" + b"\r\n" * 22 + RS)
    send(ESC + b"b")

    send(ESC + b"&k0B" + ESC + b"&s0D")
    send(ESC + b"&s0g0H" + ESC + b"^")
    send(DC1)
    expect(fd, "status G0 H0", status((0, 0)))
    send(ESC + b"&s1g0H" + ESC + b"^" + DC1)
    expect(fd, "status G1 H0 DC2", DC2 + b"\r")
    send(DC1)
    expect(fd, "status G1 H0", status((1, 0)))
    send(ESC + b"&s1g1H" + ESC + b"^")
    expect(fd, "status G1 H1", status((1, 1)))


def main():
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    try:
        try:
            conversation(fd)
            result = b"HP HOST PASS"
        except Failed as failure:
            result = b"HP HOST FAIL " + str(failure).encode("ascii", "replace")
        send(ESC + b"&s0g0H" + ESC + b"&k0B" + ESC + b"X" + ESC + b"H" + ESC + b"J" + result + b"\r\n")
        # Stay until the terminal goes, so the last bytes reach it.
        select.select([fd], [], [], STEP_LIMIT_S)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()

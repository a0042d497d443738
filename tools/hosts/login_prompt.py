#!/usr/bin/env python3
"""login_prompt: a login dialogue for script tests, served on a pty by
run_host (never a login shell).

    login_prompt.py RECORD NAME PASSWORD

It prints "login:", reads a name, prints "Password:" with echo off, reads a
password, and prints "Welcome" when the pair is NAME and PASSWORD, else
"Login incorrect". Input that arrives before a prompt is thrown away (and
recorded), as a real login does. Every step is appended to RECORD, one line
each, so a test sees what the host received and when:

    prompt login | name <text> | prompt password | password <text>
    discarded <hex> | result welcome | result incorrect

Afterwards it waits to be hung up on.
"""
import os
import select
import sys
import termios
import time

WAIT_AFTER_S = 300


def record(path, line):
    with open(path, "a", encoding="utf-8", errors="replace") as f:
        f.write(line + "\n")


def discard_pending(path):
    # Whatever was typed ahead of the prompt is read and dropped.
    pending = b""
    while select.select([0], [], [], 0)[0]:
        chunk = os.read(0, 1024)
        if not chunk:
            break
        pending += chunk
    termios.tcflush(0, termios.TCIFLUSH)
    if pending:
        record(path, "discarded " + pending.hex())


def prompt(path, text, name):
    discard_pending(path)
    os.write(1, text.encode())
    record(path, "prompt " + name)


def read_line():
    data = b""
    while not data.endswith(b"\n"):
        chunk = os.read(0, 1)
        if not chunk:
            break
        data += chunk
    return data.rstrip(b"\r\n").decode("utf-8", errors="replace")


def main():
    if len(sys.argv) != 4:
        sys.stderr.write("usage: login_prompt.py RECORD NAME PASSWORD\n")
        return 2
    path, expected_name, expected_password = sys.argv[1:4]
    prompt(path, "login: ", "login")
    name = read_line()
    record(path, "name " + name)
    attributes = termios.tcgetattr(0)
    quiet = list(attributes)
    quiet[3] &= ~termios.ECHO
    termios.tcsetattr(0, termios.TCSANOW, quiet)
    prompt(path, "Password: ", "password")
    password = read_line()
    termios.tcsetattr(0, termios.TCSANOW, attributes)
    record(path, "password " + password)
    if name == expected_name and password == expected_password:
        os.write(1, b"\r\nWelcome\r\n")
        record(path, "result welcome")
    else:
        os.write(1, b"\r\nLogin incorrect\r\n")
        record(path, "result incorrect")
    time.sleep(WAIT_AFTER_S)
    return 0


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""dialog_msgbox: a host program for screen comparisons, served by the
loopback Telnet host on a pty (or started on a pty of a test's own).

It runs `dialog --msgbox` on a 24 x 80 terminal described as hp70092, or as
the terminal named by HOST_TERM when that is set (a reference run), and
ends when dialog does or its input ends. Started as dialog_menu.py (a link
to this file) it runs `dialog --menu` instead.
"""
import os
import sys

ROWS, COLUMNS = 24, 80


def main():
    env = dict(os.environ)
    env["TERM"] = os.environ.get("HOST_TERM", "hp70092")
    env["LINES"], env["COLUMNS"] = str(ROWS), str(COLUMNS)
    env.pop("HOST_TERM", None)
    if "menu" in os.path.basename(sys.argv[0]):
        arguments = ["--menu", "Pick a screen:", "12", "40", "4",
                     "1", "Orders", "2", "Stock", "3", "Shipping", "4", "Sign off"]
    else:
        arguments = ["--msgbox", "A message from the host, drawn with line graphics.", "8", "40"]
    os.execvpe("dialog", ["dialog"] + arguments, env)


if __name__ == "__main__":
    main()

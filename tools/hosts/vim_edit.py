#!/usr/bin/env python3
"""vim_edit: a host program for screen comparisons, served by the loopback
Telnet host on a pty (or started on a pty of a test's own).

It writes a numbered text file into a fresh temporary folder and runs
`vim -u NONE -N -s keys file` on a 24 x 80 terminal described as hp70092,
or as the terminal named by HOST_TERM when that is set (a reference run).
The key script only sets the screen up (vim runs a script before its first
draw); the test types the edits (delete a character, insert text, open a
line, scroll) one at a time, so each reaches the terminal as the editing
and scrolling sequences of the terminal's description.
"""
import os
import tempfile

ROWS, COLUMNS = 24, 80
KEYS = "3G"  # the cursor starts on line 3


def main():
    folder = tempfile.mkdtemp(prefix="vim_edit_")
    text = os.path.join(folder, "text")
    keys = os.path.join(folder, "keys")
    with open(text, "w") as f:
        for n in range(1, 41):
            f.write("line %02d of the sample text, long enough to fill part of a row\n" % n)
    with open(keys, "w") as f:
        f.write(KEYS)
    env = dict(os.environ)
    env["TERM"] = os.environ.get("HOST_TERM", "hp70092")
    env["LINES"], env["COLUMNS"] = str(ROWS), str(COLUMNS)
    env.pop("HOST_TERM", None)
    env["HOME"] = folder
    os.execvpe("vim", ["vim", "-u", "NONE", "-N", "-n", "-i", "NONE", "--cmd", "set noesckeys",
                       "-s", keys, text], env)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
# Writes the source of each hp70092 capability trace from `tput -T hp70092`
# (ncurses-term's entry): the setup text, then the capability's own bytes.
# The "= screen" blocks are added by UPDATE_GOLDEN=1 and reviewed against
# the entry's meaning (noted in each trace).
import subprocess

def tput(*args):
    return subprocess.run(["tput", "-T", "hp70092", *map(str, args)], check=True, capture_output=True).stdout

def symbolic(data):
    items, text = [], ""
    names = {0x1b: "ESC", 0x0d: "CR", 0x0a: "LF", 0x0e: "SO", 0x0f: "SI", 0x08: "BS", 0x09: "HT"}
    for b in data:
        if 0x20 <= b < 0x7f and b not in (0x22, 0x5c):
            text += chr(b)
            continue
        if text:
            items.append('"%s"' % text)
            text = ""
        items.append(names.get(b, "%02x" % b))
    if text:
        items.append('"%s"' % text)
    return " ".join(items)

def trace(name, note, parts):
    lines = ["# %s" % note, "options emulation=hp rows=4 columns=80"]
    for data, comment in parts:
        lines.append("< %s  # %s" % (symbolic(data), comment))
    with open(name + ".trace", "w") as f:
        f.write("\n".join(lines) + "\n")

text = b"abcdef\r\nghijkl\r\nmnopqr"
trace("cup", "cup row 2 column 5 puts the cursor there; the row is padded with blanks up to it",
      [(tput("cup", 2, 5), "cup 2 5"), (b"X", "text")])
trace("hpa_vpa", "hpa then vpa: column 7, then row 3 keeping the column",
      [(tput("hpa", 7), "hpa 7"), (tput("vpa", 3), "vpa 3"), (b"Y", "text")])
trace("clear", "clear homes and erases the whole screen",
      [(text, "three rows"), (tput("clear"), "clear"), (b"Z", "text")])
trace("el", "el erases from the cursor to the end of the row",
      [(text, "three rows"), (tput("cup", 1, 2), "cup 1 2"), (tput("el"), "el")])
trace("il1", "il1 opens a blank row at the cursor row, the rows below move down",
      [(text, "three rows"), (tput("cup", 1, 3), "cup 1 3"), (tput("il1"), "il1"), (b"new", "text at the left margin")])
trace("dl1", "dl1 removes the cursor row, the rows below move up",
      [(text, "three rows"), (tput("cup", 0, 3), "cup 0 3"), (tput("dl1"), "dl1")])
trace("dch1", "dch1 deletes the cursor character and closes the row",
      [(text, "three rows"), (tput("cup", 1, 1), "cup 1 1"), (tput("dch1"), "dch1")])
trace("smir_rmir", "smir inserts before the cursor character (cells move right), rmir overwrites again",
      [(text, "three rows"), (tput("cup", 2, 2), "cup 2 2"), (tput("smir"), "smir"), (b"XY", "inserted"),
       (tput("rmir"), "rmir"), (b"Z", "overwrites")])
trace("ri", "ri on the top row scrolls the screen down one row, the cursor stays",
      [(text, "three rows"), (tput("cup", 0, 4), "cup 0 4"), (tput("ri"), "ri"), (b"R", "text")])
trace("smso_smul", "smso and smul start enhancement runs (type 1 for standout; underline is plain unless the configuration highlights it), rmso ends them\n"
      "# Known difference: smul is ESC & d D, which shows plain while the configuration's D/E/L/M highlight is off (its default).",
      [(tput("smso"), "smso"), (b"so", "text"), (tput("rmso"), "rmso"), (b" ", "blank"),
       (tput("smul"), "smul"), (b"ul", "text"), (tput("rmul"), "rmul")])
acsc = subprocess.run(["tput", "-T", "hp70092", "acsc"], check=True, capture_output=True).stdout
trace("smacs", "smacs then every acsc pair's HP character, rmacs; the alternate set is line drawing\n"
      "# The characters are the line-drawing glyphs of the default character-set tables as the replay tool prints them.",
      [(tput("smacs"), "smacs"), (bytes(acsc[1::2]), "acsc: " + acsc[0::2].decode()), (tput("rmacs"), "rmacs"),
       (b"end", "text in the base set")])

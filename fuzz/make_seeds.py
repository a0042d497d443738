#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

The seeds come from the tests' fixtures (the VT golden traces) and from
small images built here the way the tests build theirs. Run it from the
repository with the default build's bin folder as argument (it takes the
built CHARSET.BIN, EBCDIC.BIN and emulate.msg from there, and needs Qt's
rcc for the resource module). Inputs that once crashed a target are named
crash-* in the same folders and are never rewritten here.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CORPUS = os.path.join(ROOT, "fuzz", "corpus")

C0 = ["NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS", "HT", "LF", "VT", "FF", "CR", "SO", "SI",
      "DLE", "DC1", "DC2", "DC3", "DC4", "NAK", "SYN", "ETB", "CAN", "EM", "SUB", "ESC", "FS", "GS", "RS", "US"]
NAMES = {name: i for i, name in enumerate(C0)}
NAMES.update({"SP": 0x20, "DEL": 0x7F, "IND": 0x84, "NEL": 0x85, "HTS": 0x88, "RI": 0x8D, "SS2": 0x8E,
              "SS3": 0x8F, "DCS": 0x90, "CSI": 0x9B, "ST": 0x9C, "OSC": 0x9D})


def trace_bytes(line):
    out = bytearray()
    for token in re.findall(r'"(?:[^"\\]|\\.)*"|\S+', line):
        if token.startswith("#"):
            break
        if token.startswith('"'):
            out += re.sub(r'\\(.)', r'\1', token[1:-1]).encode("latin-1")
        elif token in NAMES:
            out.append(NAMES[token])
        elif re.fullmatch(r"[0-9a-f]{2}", token):
            out.append(int(token, 16))
    return bytes(out)


def write(target, name, data):
    folder = os.path.join(CORPUS, target)
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


def write_vt(name, data):
    # The same inputs serve the target that compares them fed whole and cut.
    write("vt_host_data", name, data)
    write("vt_split", name, data)


def vt_seeds():
    folder = os.path.join(ROOT, "tests", "golden", "vt")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".trace"):
            continue
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        host = b"".join(trace_bytes(l[1:]) for l in text.splitlines() if l.startswith("<"))
        options = (1 if "columns=132" in text else 0) | (2 if "vt100" in text else 0)
        write_vt(name.replace(".trace", ""), bytes([options, 7]) + host)
    # Control sequences cut at every third byte: a prefix, a long list, a
    # control after the cut, a digit before "?", an 8-bit CSI.
    write_vt("cut_control_sequences", bytes([0, 2]) +
             b"\x1b[?6h\x1b[3;10r\x1b[2;3Hq\x1b[1;2;3;4;5;6;7;8;9;10;11;12;13;14;15;16;17;31m\x1b[12\r0Cz"
             b"\x1b[0?7h\x9b?6l\x1b[1\"qx\x1b[!p")
    # Sequences whose finder works in place, cut at every second byte:
    # intermediates, controls and 8-bit bytes inside them.
    write_vt("cut_intermediates", bytes([0, 1]) +
             b"ab\x1b[\r1\x08\"\x08q\x1b[0\"q\x1b[4\r\x1b!p\x1b(\xc1\xc2\r\xc3Bq\x1b#\xe8\xe9\x1b[2C8z")
    # An XTERM session: repeats (one, many, a huge count at the screen's end)
    # and region scrolls up and down, one with xterm's five parameters.
    write_vt("xterm_repeat_scroll", bytes([4, 2]) +
             b"\x1b[?7h\x1b[2;20rX\x1b[4b|\x1b[b\x1b[3S\x1b[2T\x1b[1;2;3;4;5T\x1b[24;79Hz\x1b[65535b\x1b[99S")
    # An XTERM session's alternate screens (47, 1047, 1049, several modes in
    # one sequence, a reset while the alternate shows) and title stack.
    write_vt("xterm_screens_titles", bytes([4, 3]) +
             b"main\x1b[?1049hALT\x1b[?47l\x1b[?12;25;1047h\x1b]2;one\x07\x1b[22;0t\x1b]2;two\x07"
             b"\x1b[23t\x1b[23;2t\x1b[22;1t\x1b[?1047l\x1b[?47h\x1b" b"c\x1b[?1049l")
    # ESC and an 8-bit backslash end a string at VT100 level, one byte a read.
    write_vt("st_eight_bit_backslash", bytes([2, 0]) + b"a\x1b]2;t\x1b\xdcb\x1bRxy\x1b\xdcc")
    # Device command strings: ESC R, sounds, buttons, speech, configuration
    # records, font and title, RFID; private device sequences; read 5 bytes
    # at a time.
    write_vt("device_strings", bytes([0, 4]) +
             b"\x1bR0503\x9c\x1bX%WAV:chime\x07\x1bX%WAV:../x\x07\x1bX%BTN:1;2;3;4;OK\x1b\\"
             b"\x1bX%BTN:11;1;1;/x.bmp\x07\x1bX%TTS:hi\x07\x1bX%EP:0006s1\x9c\x1b]50;?\x07"
             b"\x1b]2;title\r\x1b$12R\x1b%9999;99;9999T\x1b%1;5;10;8;4F4BN\x1b%27C")
    # Block mode: areas, fields, transfers, input row, printer controller.
    write_vt("block_mode", bytes([0, 6]) +
             b"\x1b[?10h\x1bVName:\x1bW\x1b[2o    \x1b[0o\x1b[10oab\x1b[0o\x1b[3|\x1b5"
             b"\x1b[17l\x1b5\x1b[1l\x1b5\x1b[15l\x1b5\x1b[=3h\x1b[=1h\x1b[?3h\x1b5"
             b"[ab]\x7f\x1b[?5iprinted\x1b[?4i")


def hp_seeds():
    # The HP golden conversations, read 3 bytes at a time, for the target that
    # compares them fed whole and cut.
    folder = os.path.join(ROOT, "tests", "golden", "hp")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".trace"):
            continue
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        host = b"".join(trace_bytes(l[1:]) for l in text.splitlines() if l.startswith("<"))
        options = (1 if "columns=132" in text else 0) | (2 if "rows=27" in text else 0)
        write("hp_split", name.replace(".trace", ""), bytes([options, 2]) + host)
    # Sequences cut at every byte: a cursor address with its chained
    # parameters, a field and enhancement, a softkey definition, margins.
    write("hp_split", "cut_sequences", bytes([0, 0]) +
          b"\x1b&a5r10CAB\x1b&dB\x1b[in\x1b]x\x1b&a2c3R\x1b&f1k0a2d5LLabelabc\x1b&dJ\x1b4\x1b&a40C\x1b5q\r\n"
          b"\x1b&a0y0CZ\x1bJ\x1b)B\x0eq\x0f\x1b&k1A\x1bKend")


def telnet_seeds():
    iac, sb, se, will, wont, do, dont = 0xFF, 0xFA, 0xF0, 0xFB, 0xFC, 0xFD, 0xFE
    seeds = {
        "negotiation": bytes([18, iac, do, 0x18, iac, will, 0x01, iac, do, 0x1F, iac, dont, 0x22, iac, wont, 0x03]),
        "ttype_send": bytes([18, iac, sb, 0x18, 0x01, iac, se]) + b"text" + bytes([iac, iac]),
        "environ_rseed": bytes([0x80 | 5, iac, do, 0x27, iac, sb, 0x27, 0x01, 0x03]) + b"IBMRSEED" +
                         bytes([1, 2, 3, 4, 5, 6, 7, 8, 0x00]) + b"USER" + bytes([iac, se]),
        "tn3270e": bytes([1, iac, do, 0x28, iac, sb, 0x28, 0x08, 0x02, iac, se, iac, sb, 0x28, 0x02, 0x04]) +
                   b"IBM-3278-2-E" + bytes([0x01]) + b"LU1" + bytes([iac, se, iac, sb, 0x28, 0x03, 0x07, 0, 1, 2,
                                                                     iac, se]),
        "long_subnegotiation": bytes([3]) + b"AB" + bytes([iac, sb, 0x27, 0x01]) + bytes(range(0x30, 0x30 + 90)) +
                               bytes([iac, iac, 0x41, iac, se]) + b"CD",
        "eor_records": bytes([10]) + b"\x00\x05\x12\xa0\x00" + bytes([iac, 0xEF]) + b"x" + bytes([iac, 0xEF]),
    }
    # Binary mode switched on and off inside one read, and sub-negotiations
    # longer than a command kept across reads that a verb or IAC EOR ends.
    body = bytes([0x41]) * 60
    seeds["binary_in_one_read"] = bytes([0x40 | 2, iac, will, 0x00]) + b"A\r\x00B" + bytes([iac, wont, 0x00]) + \
        b"C\r\x00D"
    seeds["nested_subnegotiation"] = bytes([0, iac, sb, 0x18]) + body + bytes([iac, sb, 0x27, 0x01]) + body + \
        bytes([iac, 0xEF]) + b"x" + bytes([iac, sb, 0x27]) + body + bytes([iac, will, 0x01]) + b"y"
    # Long requests as hosts write them, cut inside by the first byte's read
    # size: a NEW-ENVIRON SEND of 71 bytes on a 5250 session (reads of 55),
    # and a long TERMINAL-TYPE SEND and short ones on a 3270 session (reads
    # of 52) whose answers move it to a type whose CR NUL is undone.
    var, uservar = 0x00, 0x03
    environ_send = bytes([iac, sb, 0x27, 0x01, var]) + b"USER" + bytes([uservar]) + b"IBMRSEED" + \
        bytes([0x5A, 0x13, 0xC4, 0x07, 0xE1, 0x9F, 0x22, 0x6B]) + \
        b"".join(bytes([uservar]) + name for name in [b"DEVNAME", b"KBDTYPE", b"CODEPAGE", b"CHARSET", b"IBMSUBSPW"]) + \
        bytes([iac, se])
    assert len(environ_send) == 71
    # 0xF6: NEW-ENVIRON offered, the device-name suffix on, type 3, reads of 55.
    seeds["cut_environ_send"] = bytes([0xF6]) + \
        bytes([iac, do, 0x27]) + environ_send + b"\x00\x05\x12\xa0\x00" + bytes([iac, 0xEF])
    long_ttype_send = bytes([iac, sb, 0x18, 0x01]) + b"\x00" * 51 + bytes([iac, se])
    # 0xB3: NEW-ENVIRON offered, type 17, reads of 52.
    seeds["cut_long_ttype_send"] = bytes([0xB3]) + bytes([iac, do, 0x18]) + long_ttype_send + \
        bytes([iac, sb, 0x18, 0x01, iac, se]) * 2 + b"A\r\x00B"
    for name, data in seeds.items():
        write("telnet_stream", name, data)


def utf8_split_seeds():
    # UTF-8 texts as hosts send them: the repository's own UTF-8 files, the
    # host bytes of the VT golden conversations, and characters cut by
    # invalid bytes. The first byte picks the display page, the second the
    # sizes of the reads.
    texts = {}
    for path in ["README.md", os.path.join("docs", "SUBSYSTEMS.md"), os.path.join("resources", "strings.txt")]:
        full = os.path.join(ROOT, path)
        if os.path.exists(full):
            texts[os.path.basename(path).replace(".", "_")] = open(full, "rb").read()[:4096]
    folder = os.path.join(ROOT, "tests", "golden", "vt")
    for name in ["line_drawing.trace", "c1_vt220.trace"]:
        text = open(os.path.join(folder, name), encoding="utf-8").read()
        texts[name.replace(".trace", "")] = b"".join(trace_bytes(l[1:]) for l in text.splitlines() if l.startswith("<"))
    texts["bad_bytes"] = (b"X\xe9abcY\xf0\x80\x80\x80ZZZQ\xe9\r\n caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80"
                          b" \xe6\x97\xa5\xe6\x9c\xac \xed\xa0\x80 \xc0\xaf \xf4\x90\x80\x80 \xe3\x81")
    for page_pick, name in enumerate(sorted(texts)):
        for reads in (0, 7):
            write("utf8_split", "%s_%d" % (name, reads), bytes([page_pick * 3, reads]) + texts[name])


def terminal_config_seeds(bin_folder):
    """Commands as the reader walks them (group, data length, command, data);
    a file the local-settings editor recorded (seed_writer); one byte each
    that once asked for hundreds of MB (font size, keyboard row height)."""
    def area(commands):
        out = b""
        for group, command, data in commands:
            out += bytes([group, len(data), command]) + data
        return out
    header = lambda a: b"TERMINAL CONFIG FILE - VERSION 1.01 \x1a" + b"%05d" % len(a)
    small = area([(1, 1, b"\x01"), (0, 177, b"Courier New\0"), (0, 5, b"\x00\x50"), (3, 1, b"abc")])
    write("terminal_config", "header_and_commands", header(small) + small)
    write("terminal_config", "empty_area", header(b""))
    write("terminal_config", "area_only", small)
    old = area([(0, 10, b"\x07")])
    write("terminal_config", "version_1_00", b"TERMINAL CONFIG FILE - VERSION 1.00 \x1a" + b"%03d" % len(old) + old)
    huge = area([(0, 178, b"\xff"), (9, 175, b"\xff")])
    write("terminal_config", "font_size_and_row_height_255", header(huge) + huge)
    with tempfile.TemporaryDirectory() as tmp:
        run_seed_writer(bin_folder, tmp)
        written = open(os.path.join(tmp, "TERMCFG.BIN"), "rb").read()
    write("terminal_config", "written_local_settings", written)
    write("terminal_config", "written_local_settings_area", written[42:])

    # The scanner command sets (groups 1 and 10), each fault as a record:
    # a value cut off, a 16-bit command without its bytes, a 32-bit length
    # cut short, texts without their end, a run ended by an attribute code.
    scanner = {
        "scanner_group1": [(1, 64, b"\x03\xf0\x05\x69\x01\x91\x02")],
        "scanner_group1_cut_value": [(1, 64, b"\x03\x41")],
        "scanner_group1_run_ended": [(1, 64, b"\x03\xa0\x01\x40\x09")],
        "scanner_group1_wide_cut": [(1, 0xAA, b"\x01")],
        "scanner_group10": [(10, 0, b"\x05\x2f\xff\x08\x10\x27\x00\x00\x24\x07\x25\x09")],
        "scanner_group10_length_cut": [(10, 8, b"\x10\x27")],
        "scanner_group10_name_unended": [(10, 32, b"Ring")],
        "scanner_group10_text_unended": [(10, 22, b"ABC")],
        "scanner_group10_long_name": [(10, 32, b"x" * 150 + b"\x00")],
    }
    for name, commands in scanner.items():
        write("terminal_config", name, header(area(commands)) + area(commands))

def run_seed_writer(bin_folder, folder):
    writer = os.path.join(os.path.dirname(bin_folder), "fuzz", "fuzz_seed_writer")
    subprocess.run([writer, folder], check=True)


def registry_seeds(bin_folder):
    """Stores the registry wrote (seed_writer), one with a line it skips."""
    with tempfile.TemporaryDirectory() as tmp:
        run_seed_writer(bin_folder, tmp)
        user = open(os.path.join(tmp, "HKEY_CURRENT_USER.reg"), "rb").read()
        machine = open(os.path.join(tmp, "HKEY_LOCAL_MACHINE.reg"), "rb").read()
    write("registry_file", "written_user_store", user)
    write("registry_file", "written_machine_store", machine)
    write("registry_file", "damaged_line", user.replace(b"V 4 ", b"V 4 zz", 1))
    write("registry_file", "empty", b"")


def dialog_template_seeds():
    """The program's own dialog templates."""
    for folder in ("resources/dialogs", "resources/program/dialogs"):
        path = os.path.join(ROOT, folder)
        for name in sorted(os.listdir(path)):
            if name.endswith(".ui"):
                write("dialog_template", folder.split("/")[-2] + "_" + name,
                      open(os.path.join(path, name), "rb").read())


def log_config_seeds():
    """qvlogcfg.txt as the test installs write it, and every key it has."""
    write("log_config", "test_install", b"file=/tmp/run/kelvara.log\nlevel=3\nmax=1048576\nbackup=1\n")
    write("log_config", "every_key",
          b"file=trace.log\r\nlevel=0\r\nfilter=0xFFFFFFFF\r\nmax=0x100000\r\nbackup=3\r\n"
          b"screenreformatter=1\r\nnetworklogging=1\r\nprepend_module=1\r\n")
    write("log_config", "octal_and_signs", b"level=-1\nmax=0777\nbackup=+70000\nfile=a\x7fb\n")


def log_writer_seeds():
    """Texts the program hands its log writer, taken from logs it wrote (a web
    session's header dump, a META line, a cookie line, a trace line), behind
    the byte that picks the entrance (0 line, 1 continuation, 2 dump
    heading, 3 trace)."""
    for entrance, name, text in [
            (0, "headers_received",
             b"HTTP/1.1 200 OK\r\nServer: SimpleHTTP/0.6 Python/3.11.2\r\nDate: Thu, 17 Dec 2026 11:00:00 GMT\r\n"
             b"Content-Type: text/html; charset=utf-8\r\nContent-Length: 62\r\n"),
            (0, "forged_header_line",
             b"HTTP/1.1 302 Found\r\nLocation: /second?\x1b[2J\x07\r\n"
             b"IN 2026-12-17 00:00:00.000 | FORGED HEADER LINE: \x1b[31mred\x07\r\n"),
            (1, "speech_continuation", b"Script Login called Text-to-Speech:  \"Welcome\""),
            (2, "meta_heading", b" meta tag attribute: X-Note value: a\x1b[31mred\x07\r\nIN forged"),
            (3, "meta_line", b"ParseInitialFrameOrElementTag(\"Refresh\", \"5; url=/next\xc2\x9b\")"),
            (0, "cookie_line", b"Saving new session cookie: SID\x1b]0;title\x07=; path=/; Domain=127.0.0.1"),
    ]:
        write("log_writer", name, bytes([entrance]) + text)


def profile_seeds():
    write("host_profiles", "profiles_dat",
          b"\r\n[profile]\r\nserver_ip_address=127.0.0.1\r\nserver_alias_name=\"My Host\"\r\nport_number=23\r\n"
          b"telnet_terminal_type=VT220\r\nlogin_name_prompt=login:\r\nszWebFilters=a.com,b.org\r\n"
          b"[Hollant]\r\nHollant_nType=1\r\nHollant_szAddr=p1\r\nHollant_nPort=4000\r\n"
          b"Hollant_nReconnectString=ab%0D%0Acd\r\n[profile]\r\nserver_alias_name=w\r\ntelnet_terminal_type=WEB\r\n"
          b"szWebAddress=http://x/\r\nport_number=70000\r\n")
    write("host_profiles", "s24cfg_dat", legacy_profiles(14))
    for version in (6, 8, 9):
        write("host_profiles", "s24cfg_v%d" % version, legacy_profiles(version))


def legacy_record(address, alias, kind):
    """A record in the layout of the newest s24cfg.dat versions (before the
    entries), as the profile tests build it."""
    r = bytearray(2068)
    put = lambda at, data: r.__setitem__(slice(at, at + len(data)), data)
    put(0, address)
    put(51, alias)
    put(72, struct.pack("<H", 23))
    put(74, kind)
    put(95, b"LU01")
    r[124] = 2
    put(125, b"US")
    put(139, b"login:")
    put(200, b"bob")
    put(231, b"password:")
    return r


def legacy_profiles(version):
    """Two profiles in an s24cfg.dat of `version`: every record read to its
    end, the second one after the first's entries."""
    header = b"H" * 18 + bytes([version])
    a = legacy_record(b"10.1.1.1", b"first", b"IBM-3179-2")
    b = legacy_record(b"10.1.1.2", b"second", b"VT220")
    if version <= 6:
        return header + bytes(a[:436]) + bytes(b[:436])
    if version <= 8:
        entry = bytearray(570)
        entry[0] = 1
        entry[3:10] = b"hollant"
        return header + b"".join(bytes(r[:436]) + b"\x01" + bytes(entry) for r in (a, b))
    entry_bytes = 593 if version >= 10 else 570
    if version > 10:
        a[122:124] = struct.pack("<H", 600)
        entry_bytes = 600
    a[436] = 2
    a[437] = 1
    a[444:458] = b"tunnel.example"
    entries = b""
    for k in range(2):
        entry = bytearray(entry_bytes)
        entry[0] = k + 1
        entry[3:10] = b"hollant"
        entry[54:56] = struct.pack("<H", 4000)
        entries += bytes(entry)
    web = legacy_record(b"", b"webby", b"WEB")
    web[438:454] = b"http://intranet/"
    prefixed = lambda record: struct.pack("<I", len(record)) + b"\x0e" + record
    return header + prefixed(bytes(a) + entries) + prefixed(bytes(web))


def property_seeds():
    write("property_file", "properties", b"# comment\r\nname=value\r\nother = \"quoted value\"\r\n\r\nx=\r\n=y\r\n")
    write("property_file", "utf8", "näme=välue\nk=v\n".encode("utf-8"))


def chain_seeds():
    records = [b"abc", b"", bytes(range(40))]
    write("record_chain", "three_records", b"".join(struct.pack("<H", len(r)) + r for r in records))
    write("record_chain", "cut_record", struct.pack("<H", 50) + b"short")


def scripts_file_seeds():
    def name(tag, text):
        return bytes([tag, len(text)]) + text
    no_groups = b"\x08\x00"
    # A persistent string, String_Combine of a constant and a variable into it,
    # and Return.
    simple = (b"\x08" + name(1, b"Demo") + name(3, b"Total\x09") + b"\x06\x42\x11\x02\x00ab" + name(0x21, b"Total")
              + b"\x11\x00\x00\x11\x00\x00\x11\x00\x00" + name(7, b"Total") + b"\x00\x06\x04\x00\x00")
    # Call with a number, a positional and an exchanged argument, and activations.
    call = (b"\x08" + name(1, b"Caller") + name(2, b"Host") + name(4, b"N") + b"\x06\x1e\x11\x06\x00Callee"
            + b"\x12\x05\x00\x00\x00\x00" + b"\x08\x14\x01\x00\x00" + b"\x08" + name(0x22, b"N") + name(0, b"N")[1:]
            + b"\x01\x00\x09\x0a\x0b\x0c\x00\x3b\x11\x0e\x0f\x22\x01N\x00")
    groups = b"\x08\x10\x01\x00\x05\x00Group\x00"
    write("scripts_file", "persistent_combine", simple + no_groups)
    write("scripts_file", "call_and_groups", simple + call + groups)
    write("scripts_file", "nested_keypress", b"\x08" + name(1, b"K") + b"\x06\x14\x42\x60" + b"\x11\x01\x00x\x00\x00"
          + b"\x06\x14\x12\x2d\x00\x01\x14\x00\x00\x00" + no_groups)
    write("scripts_file", "cut_record", simple[:15])
    write("scripts_file", "persistent_vars", b"\x01\x01\x01s\x02hi\x02\x01n\x04\xfe\xff\xff\xff\x03\x01b\x01\x01\x00")


def script_export_file_seeds():
    # Export files: the magic, script records in the scripts-file encoding
    # (the records of scripts_file_seeds) and a group section that places
    # them; then a wrong byte 15 and a file cut inside its second record.
    def name(tag, text):
        return bytes([tag, len(text)]) + text
    magic = b"QV_Macro Export\0"
    simple = (b"\x08" + name(1, b"Demo") + name(3, b"Total\x09") + b"\x06\x42\x11\x02\x00ab" + name(0x21, b"Total")
              + b"\x11\x00\x00\x11\x00\x00\x11\x00\x00" + name(7, b"Total") + b"\x00\x06\x04\x00\x00")
    keyed = b"\x08" + name(1, b"Keyed") + b"\x06\x04\x00" + b"\x0c\x41\x00\x10\x00"
    groups = (b"\x08\x10\x00\x01\x04\x00Main\x10\x00\x01\x0e\x00Main\\Receiving"
              + b"\x10\x01\x00\x13\x00Main\\Receiving\\Demo\x00")
    write("script_export_file", "one_script", magic + simple)
    write("script_export_file", "script_and_groups", magic + simple + groups)
    write("script_export_file", "two_scripts_and_groups", magic + simple + keyed + groups)
    write("script_export_file", "byte_15_not_zero", b"QV_Macro Export " + simple)
    write("script_export_file", "cut_second_record", magic + simple + keyed[:9])


def script_text_seeds():
    # The golden script text in its own encoding, and the same text as UTF-8
    # with a mark and as single bytes; then short texts for the compiler's
    # other paths.
    folder = os.path.join(ROOT, "tests", "golden", "script_editor")
    for name in sorted(os.listdir(folder)):
        path = os.path.join(folder, name)
        if name.endswith(".qvk"):
            write("script_compiler", name, open(path, "rb").read())
        elif name.endswith(".txt"):
            text = open(path, encoding="utf-8").read().replace("\n", "\r\n")
            write("script_compiler", name.replace(".txt", "_utf8"), b"\xef\xbb\xbf" + text.encode("utf-8"))
            write("script_compiler", name.replace(".txt", "_single_byte"), text.encode("latin-1", "replace"))
    deep = "n = " + "Number_Plus( " * 30 + "1" + ", 1 )" * 30
    texts = {
        "call_arguments": "Script( C )\nNumber( n )\nn = Call( \"Sub\", n, 5 )\nCount <--- 5\nTotal <--> n\nReturn\n",
        "nested_lists": "Script( D )\nNumber( n )\n" + deep + "\nReturn\n",
        "bad_lines": "Script( B )\n= 1\nDelay( \x01 )\nx <--- 1\nMessage( \"a\\00\", 1 )\nReturn\n",
        "keys_and_activations": "Script( K )\nString( s )\nNumber( n )\nActivate( On_Key, 41, Shift )\n"
                                "Activate( On_Input, s, n )\nKeypress_Key( \"VT220\", \"F1\" )\nReturn\n",
        "blocks": "Script( W )\nBoolean( b )\nWhile( b )\nIf( b )\nBreak\nElse\nContinue\nEnd_If\nEnd_While\n"
                  "Switch( 1 )\nCase( 1 )\nBreak\nDefault\nEnd_Switch\nReturn\n",
    }
    for name, text in texts.items():
        write("script_compiler", name, text.encode("utf-8"))
    write("script_compiler", "big_endian", b"\xfe\xff\x00S")
    write("script_compiler", "too_small", b"ab")


def copy_built(bin_folder):
    for name, target in (("CHARSET.BIN", "code_tables"), ("EBCDIC.BIN", "code_tables"),
                         ("emulate.msg", "message_catalogue")):
        path = os.path.join(bin_folder, name)
        with open(path, "rb") as f:
            data = f.read()
        write(target, name, data)
    msg = open(os.path.join(bin_folder, "emulate.msg"), "rb").read()
    write("message_catalogue", "cut_short", msg[: len(msg) // 3])


def keyboard_seeds(bin_folder):
    """The default keyboard files tools/kbb_writer writes, one cut short, and
    a format-1 file with a 1-bit picture block."""
    for name in ("EMNONE.KBB", "EMNUM.KBB"):
        with open(os.path.join(bin_folder, name), "rb") as f:
            data = f.read()
        write("keyboard_file", name, data)
    write("keyboard_file", "cut_short", data[: len(data) // 2])
    bmp = (b"BM" + struct.pack("<IHHI", 70, 0, 0, 62) +
           struct.pack("<IiiHHIIiiII", 40, 8, 2, 1, 1, 0, 8, 0, 0, 2, 0) +
           struct.pack("<II", 0x000000, 0xFFFFFF) + bytes([0x0F, 0, 0, 0, 0xF0, 0, 0, 0]))
    record = b"PICTURE".ljust(20, b"\0") + bytes([1, 0]) + b"a".ljust(12, b"\0") + bytes([0, 0, 8, 2, 0, 0]) + b"a\0"
    header = bytes([1]) + struct.pack("<H", 3)
    items_at = len(header) + len(record)
    block_at = items_at + 10 + 20
    items = bytes([1]) + struct.pack("<I", block_at) + bytes([2]) + struct.pack("<HH", 8, 2) + bytes(20)
    write("keyboard_file", "picture", header + record + items + struct.pack("<I", len(bmp)) + bmp)


def resource_seed(rcc):
    with tempfile.TemporaryDirectory() as tmp:
        os.makedirs(os.path.join(tmp, "dialogs"))
        files = {"module.txt": "seed\n", "strings.txt": "124\tSOFTWARE\\\\Tarnwick\\\\\n143\tKelvara\n",
                 "dialogs/3005.ui": "<ui version=\"4.0\"><widget class=\"QDialog\" name=\"d3005\"/></ui>\n"}
        for name, text in files.items():
            open(os.path.join(tmp, name), "w").write(text)
        qrc = os.path.join(tmp, "m.qrc")
        open(qrc, "w").write("<RCC><qresource prefix=\"/\">" +
                             "".join("<file>%s</file>" % n for n in files) + "</qresource></RCC>\n")
        out = os.path.join(tmp, "m.kvc")
        subprocess.run([rcc, "-binary", qrc, "-o", out], check=True)
        write("resource_module", "small_module", open(out, "rb").read())
        subprocess.run([rcc, "-binary", "-no-compress", qrc, "-o", out], check=True)
        write("resource_module", "small_module_uncompressed", open(out, "rb").read())


def unframed(data):
    """A flow's host bytes without their Telnet framing: IAC IAC undoubled, IAC EOR dropped."""
    out, at = bytearray(), 0
    while at < len(data):
        if data[at] == 0xFF and at + 1 < len(data):
            if data[at + 1] == 0xFF:
                out.append(0xFF)
            at += 2
            continue
        out.append(data[at])
        at += 1
    return bytes(out)


def ibm5250_seeds():
    """Host records of the scripted TN5250 host's traces and its own flow, and a restore."""
    folder = os.path.join(ROOT, "tools", "hosts", "traces5250")
    for name in sorted(os.listdir(folder)):
        stem, kind = os.path.splitext(name)
        if kind not in (".trace", ".flow"):
            continue
        records = b""
        for line in open(os.path.join(folder, name)):
            parts = line.split()
            if len(parts) == 2 and parts[0] == "<" and parts[1] != "restore":
                records += bytes.fromhex(parts[1])
            elif len(parts) == 2 and parts[0] == "S":
                records += unframed(bytes.fromhex(parts[1]))
        seed = ("trace_" if kind == ".trace" else "flow_") + stem
        write("ibm5250_records", seed, bytes([0x3F]) + records)
        write("ibm5250_records", seed + "_cut", bytes([0x06]) + records)
    # A saved screen given back: state block (operator error -1, one field,
    # cursor on it), one run of text, one field entry, the end.
    block = bytearray(220)
    block[12:14] = b"\xff\xff"
    block[16:20] = bytes([0, 0, 0, 1])
    block[32:34] = bytes([0, 1])
    image = bytes([0x04, 0x12, 0x02]) + bytes(block) + bytes([0x11, 0, 0]) + "AB".encode("cp037") + \
        bytes([0x1D, 0, 1, 0, 5, 0x40, 0, 0, 0, 0x04])
    escaped = image.replace(b"\xfe", b"\xfe\xfe").replace(b"\xff", b"\xfe\x00")
    record = struct.pack(">H", len(escaped) + 10) + bytes([0x12, 0xA0, 0, 0, 4, 0, 0, 5]) + escaped
    write("ibm5250_records", "restore_screen", bytes([0x3F]) + record)
    write("ibm5250_records", "restore_screen_cut", bytes([0x04]) + record)


def terminfo_seeds():
    """TERMINFO.DAT: a saved login record (three 101-byte fields), an empty
    one, a short file, one without terminators and one with bytes after it."""
    def record(*fields):
        return b"".join(f.ljust(101, b"\0")[:101] for f in fields)
    write("terminfo_file", "saved_record", record(b"bob\r", b"secret\r", b"menu\r"))
    write("terminfo_file", "empty_record", bytes(303))
    write("terminfo_file", "short_file", b"usr\r" + bytes(97) + b"pa")
    write("terminfo_file", "no_terminators", b"A" * 303)
    write("terminfo_file", "longer_file", record(b"u\r", b"p\r", b"c\r") + b"trailing")


def monitor_seeds():
    """Session-monitor frames from a console. The first byte: bit 0 logs in
    first, bits 1-6 the piece size the rest is sent in."""
    def frame(t, s, body=b"", size=16, length=None):
        return struct.pack("<IIII", size, t, s, len(body) if length is None else length) + body
    u32 = lambda v: struct.pack("<I", v)
    write("monitor_frames", "version_echo", bytes([0x0E]) + frame(1, 0) + frame(11, 0))
    write("monitor_frames", "login_start", bytes([0x20]) + frame(2, 0, u32(1)) +
          frame(3, 0, struct.pack("<HHH", 1, 22, 0) + bytes(16)))
    write("monitor_frames", "logged_in_requests", bytes([0x7F]) + frame(40, 0) + frame(50, 0) +
          frame(20, 0, u32(1)) + frame(21, 0, u32(1)) + frame(45, 0) + frame(44, 1) + frame(43, 0) + frame(55, 0))
    write("monitor_frames", "key_exchange", bytes([0x03]) + frame(5, 0, bytes(range(16))) + frame(11, 0))
    write("monitor_frames", "bad_header_size", bytes([0x01]) + frame(11, 0, size=17))
    write("monitor_frames", "huge_length", bytes([0x01]) + frame(11, 0, length=0xFFFFFFFF))
    write("monitor_frames", "short_key_exchange", bytes([0x00]) + frame(5, 0, bytes(15)))
    box = struct.pack("<IIII", 5, 3, 4, 9) + b"Text\0Ca\0"
    wrapping_box = struct.pack("<IIII", 0xFFFFFFF2, 0x10, 0, 9) + b"Text\0Ca\0"
    input_box = struct.pack("<IIIIIIIII", 2, 2, 4, 0, 0xFFFFFFFF, 0, 0, 0, 5) + b"P\0C\0abc\0"
    write("monitor_frames", "console_boxes", bytes([0x7F]) + frame(20, 0, u32(1)) + frame(90, 0, box) +
          frame(90, 0, wrapping_box) + frame(92, 0, input_box) + frame(91, 0, u32(1) + u32(5)) +
          frame(93, 0, u32(0) + u32(5) + u32(9) + u32(1) + b"x\0"))
    write("monitor_frames", "console_requests", bytes([0x7F]) + frame(20, 0, u32(1)) + frame(41, 0, bytes([2, 3])) +
          frame(42, 0) + frame(46, 0) + frame(47, 0) + frame(48, 0) + frame(49, 0) + frame(51, 0) + frame(56, 0) +
          frame(87, 0, u32(0xFFFFFFFF)) + frame(122, 0, u32(0xFFFFFFFF)) + frame(133, 0, struct.pack("<H", 1)))
    page = b"mainframe\0http://h/x\0" + bytes(3) + u32(3) + b"a=1"
    wrapping_page = b"main\0u\0" + u32(0xFFFFFFFC) + b"abcd"
    write("monitor_frames", "web_requests", bytes([0x7F]) + frame(20, 0, u32(1)) + frame(150, 0) +
          frame(150, 0, page) + frame(150, 0, wrapping_page) + frame(150, 0, b"no terminator") +
          frame(152, 0, b"http://h/x#top\0") + frame(152, 0) + frame(154, 0, b"f\0e\0") +
          frame(155, 0, b"f\0e\0v\0") + frame(156, 0, b"f\0e\0v"))
    write("monitor_frames", "buttons_and_dumps", bytes([0x17]) + frame(130, 0) + frame(45, 1) + frame(48, 2) +
          frame(49, 3) + frame(51, 0))


def external_control_seeds():
    """External-control request frames. The first byte: bits 0-5 the piece
    size - 1 the rest is sent in."""
    def frame(kind, a, b, c, text=b"", length=None):
        return b"KXC1" + bytes([kind]) + struct.pack("<IIII", a, b, c, len(text) if length is None else length) + text

    def u(text):
        return (text + "\0").encode("utf-16-le")

    t = "external_control_frames"
    opened = frame(1, 0, 1, 0)
    write(t, "open_and_rows", bytes([0x00]) + opened + frame(1, 1001, 0, 13, u("0")) + frame(1, 1001, 0, 14) +
          frame(1, 1001, 0, 12))
    write(t, "split_by_three", bytes([0x02]) + opened + frame(1, 1001, 0, 4, u("1")) + frame(1, 1001, 0, 5) +
          frame(1, 1001, 0, 1))
    write(t, "notify_on", bytes([0x05]) + opened + frame(1, 1001, 0, 7, u("1")) + frame(1, 1001, 0, 19, u("1")) +
          frame(1, 1001, 0, 8, u("ALPHA")))
    write(t, "voice_item", bytes([0x3F]) + opened + frame(1, 1001, 0, 17, u("ALPHA") + u("v.xml")) +
          frame(1, 1001, 0, 18, u("ALPHA")))
    write(t, "oversized", bytes([0x00]) + frame(1, 0, 1, 0, length=20002))
    write(t, "odd_length", bytes([0x00]) + frame(1, 0, 1, 0, b"abc"))
    write(t, "unterminated", bytes([0x01]) + opened + frame(1, 1001, 0, 13, "12".encode("utf-16-le")))
    write(t, "cut_short", bytes([0x00]) + opened[:10])


def scan_frame_seeds():
    """Scan-channel frames: "KSD1", code, wParam, length (u32 little-endian), data."""
    def frame(code, wparam, data, length=None):
        return b"KSD1" + struct.pack("<III", code, wparam, len(data) if length is None else length) + data

    t = "scan_frames"
    write(t, "upc_a", frame(0x32, 0, b"036000291452"))
    write(t, "background_2d_with_nul", frame(0x49, 1, b"AB\0xy\r\n"))
    write(t, "largest", frame(0x37, 0, b"7" * 4088))
    write(t, "claim_past_block", frame(0x32, 0, b"1" * 16, length=4089))
    write(t, "cut_short", frame(0x32, 0, b"12345", length=10))
    write(t, "code_past_byte", frame(0x132, 0, b"1"))


def action_string_seeds():
    """Action strings: a mode byte (0 scan, 1 a script's recognition, 2 the
    reformatter's), then the text a bar code or the recogniser handed over."""
    t = "action_strings"
    write(t, "typed_escapes", b"\0string:A\\u0042\\\\C\\000D")
    write(t, "key_names", b"\0key:Enter/Send")
    write(t, "key_unicode", b"\0key:u00e9")
    write(t, "script_parameters", b"\0script:Label[ 3, 'x,y', yes ]")
    write(t, "script_link", b"\0qvs:Label(count=1,%20tag='a b')")
    write(t, "script_wait_spoken", b"\2action:scriptwait:Label[0x1F]")
    write(t, "recognised_quotes", b"\2it's \"odd\", isn't it")
    write(t, "settings", b"\1action:tts:tts_rate=3 tts_volume=9")
    write(t, "unclosed_quote", b"\0script:Label[ 1, 'open ]")


def reformat_seeds(bin_folder):
    """REFORMAT.BIN: the reformatter fixtures made from their sources by
    reformat_writer, a cut copy, and one group with older item versions."""
    fixtures = os.path.join(ROOT, "tests", "reformatter", "fixtures")
    writer = os.path.join(bin_folder, "reformat_writer")
    with tempfile.TemporaryDirectory() as scratch:
        for source in sorted(os.listdir(fixtures)):
            if not source.endswith(".rfs"):
                continue
            out = os.path.join(scratch, "REFORMAT.BIN")
            subprocess.run([writer, os.path.join(fixtures, source), out], check=True)
            with open(out, "rb") as f:
                data = f.read()
            name = source[:-4]
            write("reformat_file", name, data)
            write("reformat_file", name + "_cut", data[: len(data) * 2 // 3])

    def w(*words):
        return b"".join(struct.pack("<H", v & 0xFFFF) for v in words)

    def s(text):
        text = text + (b"\0" if len(text) % 2 else b"")
        return struct.pack("<H", len(text)) + text
    old = (w(0xFFF0, 0xFFE1, 1, 24, 80, 2) + w(0xFFE3, 1, 0xFFFD, 2) + s(b"Old") + struct.pack("<I", 0x0702) +
           w(0xFFE4) + w(0xFFE5, 1, 0, 0, 1, 1, 3, 10, 0xFFE6, 0xFFE2) +
           w(0xFFD1, 1, 1, 0xFFDB, 1, 0, 0, 5) + s(b"x") + w(0xFFDC, 0xFFD2) +
           w(0xFF91, 0xFFA3, 1, 1, 0xFFA3, 1) + s(b"yes") + s(b"action:enter") + w(0xFFA4, 0xFFA4, 0))
    write("reformat_file", "old_versions_and_global", old)

def archive_seeds():
    import hashlib

    def archive(records, end_mark=True, digest=None):
        combined = bytearray(20)
        body = b""
        for name, content in records:
            body += bytes([len(name)]) + name + struct.pack("<I", len(content)) + content
            for i, b in enumerate(hashlib.sha1(content).digest()):
                combined[i] ^= b
        head = b"QVKNARC\0" + struct.pack("<I", 1) + (digest if digest is not None else bytes(combined))
        return head + body + (b"\0" if end_mark else b"")

    two = [(b"PROFILES.DAT", b"[profile]\nserver_ip_address=127.0.0.1\n"), (b"Config\\TERMCFG.BIN", b"\x01\x02\x03")]
    write("config_archive", "empty", archive([]))
    write("config_archive", "two_files", archive(two))
    write("config_archive", "companions", archive([(b"S24CFG.DAT", b"old"), (b"SSHAUTH.DAT", b"")]))
    write("config_archive", "no_end_mark", archive(two, end_mark=False))
    write("config_archive", "bad_digest", archive(two, digest=bytes(20)))
    write("config_archive", "foreign_name", archive([(b"..\\x", b"evil")]))
    write("config_archive", "version_2", b"QVKNARC\0" + struct.pack("<I", 2))


def rfid_host_command_seeds():
    # The final letter, then the parameter bytes, as a host sends them after
    # ESC $ (the rows of the reader-command tests); a tag record of the
    # module header's layout.
    commands = {
        "value-a-read": b"A0", "value-a-set": b"A1;200", "value-s-set": b"S1;5",
        "mask-12-bits": b"F1;12;0;abc", "mask-128-bits": b"F1;128;255;00112233445566778899aabbccddeeff",
        "mask-query": b"F0", "mask-clear": b"F1;0", "read-start": b"R1;1", "read-stop": b"R0;1",
        "clear": b"C", "saturating": b"A1;" + b"0" * 22 + b"4294967297",
    }
    for name, data in commands.items():
        write("rfid_host_command", name, data)
    record = bytes([0, 2]) + bytes([0x12, 0xAB]) + bytes(15) + bytes([2, 0x01, 0xFE])
    write("rfid_host_command", "tag-record", record)


def web_scan_seeds():
    # Scans a scanner delivers to a web page (the scan-delivery tests' rows):
    # a symbology identifier, the length of the pass-through prefix (the
    # scan's own first bytes), then the scan; the last ones read as
    # "Scanner_" META names and values.
    scans = {
        "action": (2, 0, b"%$.zum:ZUM_BACK"), "address": (2, 0, b"%$.WBpage.htm"),
        "script_address": (2, 0, b"%$.WBjavascript:alert(1)"), "res": (90, 0, b"%$.res:page.htm"),
        "pass_through": (2, 2, b"PTABC"), "prefix_alone": (2, 2, b"PT"),
        "magnetic_stripe": (100, 2, b"%B4111111111111111^CARD/TEST^2512"),
        "rfid": (101, 0, b"E2003412012345678"), "quotes_crlf": (90, 0, b"A'B\"C\\D\r\n"),
        "meta_upce": (2, 0, b"Scanner_UPCE=Disable"), "meta_all": (2, 0, b"Scanner_ALL_SYMBOLOGIES=Enable"),
        "meta_bad": (2, 0, b"Scanner_UPCA=Maybe"),
    }
    for name, (symbology, prefix_length, data) in scans.items():
        write("web_scan", name, bytes([symbology, prefix_length]) + data)


def webdata_seeds():
    # The layout the configuration utility writes (the reader's tests write the same).
    def text(b):
        return struct.pack("<I", len(b)) + b

    def record(name, data, position, pattern=b"", page=b"", skipped=b"", version=2):
        out = struct.pack("<I", 1) + text(name) + text(skipped) + text(data) + struct.pack("<I", position) + text(pattern)
        return out + (text(page) if version == 2 else b"")

    v1 = struct.pack("<I", 1) + record(b"Main", b"<script src='/k.js'></script>", 1, b"login", version=1)
    v2 = struct.pack("<I", 2) + record(b"MAIN", b"<meta name='x'>", 2, b"", b"Sign in", b"skip") + \
        record(b"Other", b"<hr>", 3) + record(b"main", b"<p>end</p>", 4, "caf\u00e9".encode("utf-8"))
    write("webdata_file", "version_1", v1)
    write("webdata_file", "version_2", v2)
    write("webdata_file", "name_51", struct.pack("<I", 2) + record(b"n" * 51, b"<b>x</b>", 1))
    write("webdata_file", "data_0", struct.pack("<I", 1) + record(b"Main", b"", 1, version=1))


def http_response_seeds():
    import gzip
    import zlib

    page = b"<html><head><title>Packed</title></head><body>compressed page</body></html>"

    def response(head, body):
        head = head.replace(b"\n", b"\r\n") + b"\r\n"
        return struct.pack("<H", len(head)) + head + body

    raw = zlib.compressobj(9, zlib.DEFLATED, -15)
    raw_body = raw.compress(page) + raw.flush()
    write("http_response", "page_utf8",
          response(b"HTTP/1.1 200 OK\nContent-Type: text/html; charset=utf-8\nContent-Length: 14\n", b"<p>caf\xc3\xa9</p>"))
    write("http_response", "gzip", response(b"HTTP/1.1 200 OK\nContent-Type: text/html\nContent-Encoding: gzip\n",
                                            gzip.compress(page, mtime=0)))
    write("http_response", "deflate", response(b"HTTP/1.1 200 OK\nContent-Encoding: deflate\n", zlib.compress(page)))
    write("http_response", "raw_deflate", response(b"HTTP/1.1 200 OK\nContent-Encoding: deflate\n", raw_body))
    cut = gzip.compress(page * 20, mtime=0)
    write("http_response", "truncated_gzip", response(b"HTTP/1.1 200 OK\nContent-Encoding: gzip\n", cut[:len(cut) // 2]))
    write("http_response", "huge_length", response(b"HTTP/1.1 200 OK\nContent-Length: 4294967299\n", b"abc"))
    write("http_response", "redirect", response(b"HTTP/1.1 302 Found\nLocation: ../b?x=1\nSet-Cookie: A=1; path=/\n", b""))
    write("http_response", "not_found", response(b"HTTP/1.0 404 Not Found\nContent-Length: 0\n", b""))
    write("http_response", "frames", response(
        b"HTTP/1.1 200 OK\nContent-Type: text/html; charset=utf-8\nX-Pad: 12\n",
        b"<html><head><title>F</title></head><frameset><frame src=a><frame src='b' scrolling=yes />"
        b"<!-- <frame> --></frameset></html>"))
    write("http_response", "cookies", response(
        b"HTTP/1.1 200 OK\nSet-Cookie: SID=abc; path=/\nSet-Cookie: K=1; expires=Wed, 01 Jan 2100 00:00:00 GMT\n",
        b"<p>x</p>"))


def http_request_seeds():
    # Requests as curl 7.88 wrote them to a proxy (captured on loopback), and
    # a kept-alive connection carrying two of them.
    head = (b"Host: 127.0.0.1:8080\r\nProxy-Authorization: Basic czE6MDEyMzQ1Njc4OWFiY2RlZg==\r\n"
            b"User-Agent: curl/7.88.1\r\nAccept: */*\r\nProxy-Connection: Keep-Alive\r\n")
    get = b"GET http://127.0.0.1:8080/second HTTP/1.1\r\n" + head + b"\r\n"
    post = (b"POST http://127.0.0.1:8080/form HTTP/1.1\r\n" + head +
            b"Content-Length: 9\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\na=1&b=%3C")
    chunked = (b"POST http://127.0.0.1:8080/form HTTP/1.1\r\n" + head +
               b"Transfer-Encoding: chunked\r\nContent-Type: application/x-www-form-urlencoded\r\n\r\n"
               b"b\r\nhello chunk\r\n0\r\n\r\n")
    write("http_request", "get", get)
    write("http_request", "post", post)
    write("http_request", "chunked", chunked)
    write("http_request", "kept_alive", post + get)
    write("http_request", "connect", b"CONNECT 127.0.0.1:8443 HTTP/1.1\r\n" + head + b"\r\n")
    # Targets the handler answers itself or converts: an action URL, a
    # script URL, and subnet URLs with '|' and with its escape.
    write("http_request", "action", b"GET http://127.0.0.1:8080/app/ZUM_BACK HTTP/1.1\r\n" + head + b"\r\n")
    write("http_request", "script_link", b"GET QVS:Login(1) HTTP/1.1\r\n" + head + b"\r\n")
    write("http_request", "subnet", b"GET http://10.1.2.3|24/app/page.html?a=1 HTTP/1.1\r\n" + head + b"\r\n" +
          b"GET http://10.1.2.3%7C24:8080/x HTTP/1.1\r\n" + head + b"\r\n")


def web_page_seeds():
    # The web tests' fixture pages, for the tag scanner and the META reader.
    folder = os.path.join(ROOT, "tests", "web", "pages")
    for name in sorted(os.listdir(folder)):
        with open(os.path.join(folder, name), "rb") as f:
            data = f.read()
        write("html_tags", name, data)
        write("page_meta", name, data)


def repeated_tags_seeds():
    # Pages grown from a start, a repeated piece and an end: the META tag of
    # 8,000 attributes and the 100,000 quotes after "<meta http-equiv=" that
    # once held the window, a quoted value full of quotes, and a focused
    # element's tag with many handlers.
    def grown(count, start, piece, end):
        return struct.pack("<I", count)[:3] + start + b"\0" + piece + b"\0" + end

    write("repeated_tags", "meta_8000_attributes",
          grown(8000, b"<html><head><title>Many</title><meta http-equiv='OnKey0x0D' ", b" a=\"bc\"",
                b" content='javascript:go(%s)'></head><body><p>x</p></body></html>"))
    write("repeated_tags", "meta_100000_quotes",
          grown(100000, b"<html><head><meta http-equiv=", b'"a', b"></head></html>"))
    write("repeated_tags", "quoted_value_quotes",
          grown(50000, b"<html><head><meta http-equiv=\"ZUM\" content=\"", b'x"y ', b'"></head></html>'))
    write("repeated_tags", "element_handlers",
          grown(4000, b"<input id=f ", b"OnKey0x41=\"javascript:k(%s)\" ", b">"))


def html_inserts_seeds():
    # WEBDATA.BIN as the configuration utility writes it (one record, or the
    # file of the web tests), repeated into a file of 100,000 items, applied
    # to a fixture page.
    def text(b):
        return struct.pack("<I", len(b)) + b

    def record(name, data, position, pattern=b"", page=b""):
        return struct.pack("<I", 1) + text(name) + text(b"") + text(data) + struct.pack("<I", position) + \
            text(pattern) + text(page)

    with open(os.path.join(ROOT, "tests", "web", "pages", "form_elements.htm"), "rb") as f:
        page = f.read()

    def seed(count, records, flags, page):
        webdata = struct.pack("<I", 2) + records
        return struct.pack("<I", count)[:3] + struct.pack("<H", len(webdata)) + webdata + bytes([flags]) + page

    write("html_inserts", "items_100000", seed(100000, record(b"Main", b"<p>inserted</p>", 4), 0, page))
    write("html_inserts", "four_places", seed(4, b"".join(record(b"main", b"<b>%d</b>" % p, p) for p in (1, 2, 3, 4)),
                                              3, page))
    write("html_inserts", "page_text", seed(100000, record(b"Main", b"<i>t</i>", 3, b"", b"<input"), 2, page))
    write("html_inserts", "frames", seed(1, record(b"Main", b"<hr>", 2, b"login"), 1,
                                         b"<html><head></head><frameset>" + b"<frame src=a>" * 5000 +
                                         b"</frameset></html>"))


def form_element_seeds():
    # Console element requests (frame, start tag, value) against the form
    # elements of the form fixture page, one start tag a line.
    with open(os.path.join(ROOT, "tests", "web", "pages", "form_elements.htm"), "rb") as f:
        page = f.read()
    tags = re.findall(rb"<(?:input|textarea|select)[^>]*>", page, re.I)
    elements = b"\n".join(tags)
    for i, tag in enumerate(tags):
        write("form_elements", "request_%d" % i, b"\0" + tag + b"\0" + b"2\0" + elements)
    write("form_elements", "frame_request", b"S0\0" + tags[0] + b"\0far\0" + elements)


def byte_reader_seeds():
    """The shared byte reader reads the files its users read: their written
    seeds serve it too (taken after those are written)."""
    for target, name in [("reformat_file", "signon_5250"), ("scripts_file", "call_and_groups"),
                         ("scripts_file", "persistent_vars"), ("webdata_file", "version_2"),
                         ("voice_sdk_files", "seed_project_and_grammar")]:
        with open(os.path.join(CORPUS, target, name), "rb") as f:
            write("byte_reader", target + "_" + name, f.read())


def main():
    bin_folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "build", "default", "bin")
    rcc = shutil.which("rcc") or "/usr/lib/qt6/libexec/rcc"
    vt_seeds()
    form_element_seeds()
    hp_seeds()
    telnet_seeds()
    utf8_split_seeds()
    terminal_config_seeds(bin_folder)
    registry_seeds(bin_folder)
    dialog_template_seeds()
    log_config_seeds()
    log_writer_seeds()
    profile_seeds()
    property_seeds()
    chain_seeds()
    scripts_file_seeds()
    script_export_file_seeds()
    script_text_seeds()
    ibm5250_seeds()
    terminfo_seeds()
    monitor_seeds()
    external_control_seeds()
    scan_frame_seeds()
    action_string_seeds()
    rfid_host_command_seeds()
    copy_built(bin_folder)
    keyboard_seeds(bin_folder)
    resource_seed(rcc)
    reformat_seeds(bin_folder)
    archive_seeds()
    webdata_seeds()
    html_inserts_seeds()
    repeated_tags_seeds()
    web_scan_seeds()
    http_response_seeds()
    http_request_seeds()
    web_page_seeds()
    byte_reader_seeds()


if __name__ == "__main__":
    main()

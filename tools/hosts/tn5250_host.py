#!/usr/bin/env python3
"""A scripted TN5250 host on 127.0.0.1 for tests.

Negotiates as RFC 1205 has a 5250 host do: DO TERMINAL-TYPE and SEND, then
EOR and BINARY in both directions; a client that refuses any of them (WONT
or DONT) is told so on standard error and disconnected. Then it plays its
files in order, each record with IAC doubled and IAC EOR after it:

- a flow file (traces5250/signon_demo.flow, our own, or any flow file the
  caller names): its "S" host records; its
  negotiation lines are skipped (the host negotiates itself), and its "C"
  client lines are waited for (one client record each, not compared) only
  with --wait-client.
- a trace (traces5250/*.trace): "< hex" host records, "> hex" records the
  client must send, compared byte for byte; "> saved" takes the client's
  saved screen, "< restore" gives it back in a Restore Screen record; "!"
  lines are the client's keys and need nothing from the host.

  tn5250_host.py FILE... [--flow-records N] [--wait-client] [--cut | --cut-every N] [--close]
                 [--limit SECONDS] [--hold-until FILE [--hold-tick SECONDS]]

--flow-records N  play only the first N host records of each flow file
--cut             send each record in pieces of 3 bytes, each pushed out alone
--cut-every N     send each record in segments of N bytes, one after the other
--close           end the connection once the files are played
--limit SECONDS   give up a wait for the client after this long (default: wait
                  until the client leaves)
--hold-until FILE the first host record after the first client record (the
                  answer that unlocks the keyboard) waits until FILE exists;
                  the host prints "held" when it starts waiting, so a test can
                  type while the keyboard stays locked, then let the host go
--hold-tick SECONDS with --hold-until: while it holds, the host prints
                  "still held" each SECONDS of its own clock

Prints "port P" on the first line once it listens; serves one client, then
exits: status 0 when every client record matched, 1 otherwise (the
differences on standard error).
"""

import argparse
import socket
import sys
import time

from host_hold import wait_for_file

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
BINARY, TTYPE, EOR_OPT = 0, 24, 25
TTYPE_IS, TTYPE_SEND = 0, 1
SAVE_OPCODE, RESTORE_OPCODE = 4, 5



class Refused(Exception):
    pass


def split_records(data):
    """The records of framed bytes: IAC IAC undoubled, cut at each IAC EOR."""
    records, record, at = [], bytearray(), 0
    while at < len(data):
        if data[at] == IAC and at + 1 < len(data):
            if data[at + 1] == EOR_CMD:
                records.append(bytes(record))
                record = bytearray()
            elif data[at + 1] == IAC:
                record.append(IAC)
            at += 2
            continue
        record.append(data[at])
        at += 1
    return records


def read_steps(path, flow_records, wait_client):
    """(kind, value, line) steps: '<' bytes or 'restore', '>' bytes or 'saved', 'C' a client record to wait for."""
    steps, played = [], 0
    with open(path) as f:
        for number, line in enumerate(f, 1):
            parts = line.split('#')[0].split()
            if len(parts) < 2:
                continue
            kind, rest = parts[0], parts[1:]
            if kind == 'S':
                data = bytes.fromhex(''.join(rest))
                if not data.endswith(bytes([IAC, EOR_CMD])):
                    continue  # negotiation
                for record in split_records(data):
                    if flow_records < 0 or played < flow_records:
                        steps.append(('<', record, number))
                    played += 1
            elif kind == 'C':
                data = bytes.fromhex(''.join(rest))
                if wait_client and data.endswith(bytes([IAC, EOR_CMD])) and (flow_records < 0 or played < flow_records):
                    steps.append(('C', None, number))
            elif kind == '<':
                steps.append(('<', 'restore' if rest == ['restore'] else bytes.fromhex(''.join(rest)), number))
            elif kind == '>':
                steps.append(('>', 'saved' if rest == ['saved'] else bytes.fromhex(''.join(rest)), number))
    return steps


class Client:
    def __init__(self, conn):
        self.conn = conn
        self.pending = b''

    def read_more(self):
        chunk = self.conn.recv(4096)
        if not chunk:
            raise EOFError('client closed')
        self.pending += chunk

    def expect_answer(self, yes, no):
        """Waits for IAC yes or IAC no (for one option); a no is a refusal."""
        while True:
            if yes in self.pending:
                self.pending = self.pending.replace(yes, b'', 1)
                return
            if no in self.pending:
                raise Refused('the client refused: %s' % no.hex())
            self.read_more()

    def read_subnegotiation(self, option):
        while True:
            start = self.pending.find(bytes([IAC, SB, option]))
            end = self.pending.find(bytes([IAC, SE]), start + 3) if start >= 0 else -1
            if start >= 0 and end >= 0:
                body = self.pending[start + 3:end]
                self.pending = self.pending[end + 2:]
                return body
            self.read_more()

    def read_record(self):
        """The client's next record, Telnet commands and framing removed."""
        while True:
            at = end_of_record(self.pending)
            if at >= 0:
                framed, self.pending = self.pending[:at + 2], self.pending[at + 2:]
                records = split_records(strip_commands(framed))
                return records[0] if records else b''
            self.read_more()


def end_of_record(data):
    """Where the first IAC EOR starts (an IAC IAC pair is a data byte), or -1."""
    at = 0
    while at + 1 < len(data):
        if data[at] == IAC:
            if data[at + 1] == EOR_CMD:
                return at
            at += 2
            continue
        at += 1
    return -1


def strip_commands(data):
    """Removes option commands (WILL/WONT/DO/DONT x) that arrive between records."""
    out, at = bytearray(), 0
    while at < len(data):
        if data[at] == IAC and at + 1 < len(data) and data[at + 1] in (WILL, WONT, DO, DONT):
            at += 3
            continue
        if data[at] == IAC and at + 1 < len(data):
            out += data[at:at + 2]
            at += 2
            continue
        out.append(data[at])
        at += 1
    return bytes(out)


def negotiate(client, conn):
    conn.sendall(bytes([IAC, DO, TTYPE]))
    client.expect_answer(bytes([IAC, WILL, TTYPE]), bytes([IAC, WONT, TTYPE]))
    conn.sendall(bytes([IAC, SB, TTYPE, TTYPE_SEND, IAC, SE]))
    body = client.read_subnegotiation(TTYPE)
    if not body.startswith(bytes([TTYPE_IS])) or not body[1:].startswith(b'IBM-'):
        raise Refused('expected TERMINAL-TYPE IS IBM-..., got %s' % body.hex())
    conn.sendall(bytes([IAC, DO, EOR_OPT, IAC, WILL, EOR_OPT, IAC, DO, BINARY, IAC, WILL, BINARY]))
    for yes, no in ((bytes([IAC, WILL, EOR_OPT]), bytes([IAC, WONT, EOR_OPT])),
                    (bytes([IAC, DO, EOR_OPT]), bytes([IAC, DONT, EOR_OPT])),
                    (bytes([IAC, WILL, BINARY]), bytes([IAC, WONT, BINARY])),
                    (bytes([IAC, DO, BINARY]), bytes([IAC, DONT, BINARY]))):
        client.expect_answer(yes, no)


def send_record(conn, record, cut):
    """cut: False (whole), True (3-byte pieces) or a segment size."""
    wire = record.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, EOR_CMD])
    cut_every = cut if not isinstance(cut, bool) else 0
    if cut_every > 0:
        # Segments of their own (TCP_NODELAY is set), one after the other.
        for at in range(0, len(wire), cut_every):
            conn.sendall(wire[at:at + cut_every])
        return
    if not cut:
        conn.sendall(wire)
        return
    for at in range(0, len(wire), 3):
        conn.sendall(wire[at:at + 3])
        time.sleep(0.001)


def unescape(data):
    out, at = bytearray(), 0
    while at < len(data):
        if data[at] == 0xFE and at + 1 < len(data):
            out.append(0xFF if data[at + 1] == 0x00 else 0xFE)
            at += 2
            continue
        out.append(data[at])
        at += 1
    return bytes(out)


def is_saved_screen(record):
    """A Save Screen answer: header opcode 4, data 04 12 02 ... 04 (unescaped)."""
    if len(record) < 10 or record[2:4] != bytes([0x12, 0xA0]) or record[9] != SAVE_OPCODE:
        return False
    if (record[0] << 8 | record[1]) != len(record):
        return False
    data = unescape(record[10:])
    return data[:3] == bytes([0x04, 0x12, 0x02]) and data[-1:] == bytes([0x04]) and len(data) >= 3 + 220 + 2


def play(client, conn, steps, cut, hold=None, limit=None, tick=None):
    """Plays the steps; returns the differences found."""
    failures, saved = [], None
    answered = False
    for kind, value, line in steps:
        try:
            if kind == '<' and hold and answered:
                wait_for_file(hold, limit, client, tick)
                hold = None
            answered = answered or kind in ('>', 'C')
            saved = play_step(client, conn, kind, value, line, cut, saved, failures)
        except (EOFError, ConnectionError, socket.timeout) as error:
            failures.append('line %d: no client record (%s)' % (line, error))
            break
    return failures


def play_step(client, conn, kind, value, line, cut, saved, failures):
    """One step; returns the saved screen kept so far."""
    if kind == '<':
        if value == 'restore':
            if saved is None:
                failures.append('line %d: restore before any saved screen' % line)
                return saved
            data = saved[10:]
            value = bytes([(len(data) + 10) >> 8, (len(data) + 10) & 0xFF, 0x12, 0xA0, 0, 0, 4, 0, 0,
                           RESTORE_OPCODE]) + data
        send_record(conn, value, cut)
    elif kind == 'C':
        client.read_record()
    elif kind == '>':
        got = client.read_record()
        if value == 'saved':
            if is_saved_screen(got):
                saved = got
            else:
                failures.append('line %d: expected a saved screen\n+%s' % (line, got.hex()))
        elif got != value:
            at = next((i for i in range(min(len(got), len(value))) if got[i] != value[i]), min(len(got), len(value)))
            failures.append('line %d: the client\'s record differs at byte %d\n-%s\n+%s' %
                            (line, at, value.hex(), got.hex()))
    return saved


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('files', nargs='+')
    parser.add_argument('--flow-records', type=int, default=-1)
    parser.add_argument('--wait-client', action='store_true')
    parser.add_argument('--cut', action='store_true')
    parser.add_argument('--cut-every', type=int, default=0)
    parser.add_argument('--close', action='store_true')
    # Without a limit the host waits for its client as long as it takes
    # (a user at the keyboard); tests may bound the waits.
    parser.add_argument('--limit', type=float, default=None, metavar='SECONDS')
    parser.add_argument('--hold-until', metavar='FILE')
    parser.add_argument('--hold-tick', type=float, default=None, metavar='SECONDS')
    args = parser.parse_args()

    steps = []
    for path in args.files:
        steps.extend(read_steps(path, args.flow_records, args.wait_client))
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(('127.0.0.1', 0))
    listener.listen(1)
    listener.settimeout(args.limit)
    print('port %d' % listener.getsockname()[1], flush=True)
    conn, _ = listener.accept()
    conn.settimeout(args.limit)
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    client = Client(conn)
    status = 0
    try:
        negotiate(client, conn)
        failures = play(client, conn, steps, args.cut_every if args.cut_every > 0 else args.cut,
                        args.hold_until, args.limit, args.hold_tick)
        for failure in failures:
            print('tn5250_host: ' + failure, file=sys.stderr, flush=True)
        status = 1 if failures else 0
        print('played %d steps, %d differences' % (len(steps), len(failures)), flush=True)
        if args.close:
            conn.shutdown(socket.SHUT_WR)
        while True:
            client.read_more()
    except Refused as error:
        print('tn5250_host: %s' % error, file=sys.stderr, flush=True)
        status = 1
    except (EOFError, ConnectionError, socket.timeout):
        pass  # the client left once it had everything
    finally:
        conn.close()
    return status


if __name__ == '__main__':
    sys.exit(main())

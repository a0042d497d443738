#!/usr/bin/env python3
"""A scripted TN3270 host on 127.0.0.1 for tests.

Plays the host records of a flow file ("S hex" lines; see
../shared/testdata/README.md, and the host's own traces in traces3270/) to one client, after its own Telnet
negotiation: TERMINAL-TYPE, EOR and BINARY, or with --tn3270e the TN3270E
option (RFC 2355) with an empty function list, each record then led by the
5-byte header. Negotiation lines of the flow are skipped (the client's answers
differ from client to client); the host records go out with IAC doubled and
IAC EOR after each.

  tn3270_host.py FLOW [--tn3270e [--headers]] [--records N] [--cut | --cut-every N] [--wait-client]
                [--close] [--record FILE] [--limit SECONDS] [--hold-until FILE [--hold-tick SECONDS]]
                [--unrequested-functions]

--headers     with --tn3270e: each host record of FLOW begins with its own
              5-byte TN3270E header (SSCP-LU data, BIND-IMAGE, UNBIND as well
              as 3270 data), sent as it stands; the host then agrees to the
              BIND-IMAGE function when the client asks for it
--records N   play only the first N host records
--cut         send each record in small pieces (a cut inside the TN3270E header)
--cut-every N send each record in segments of N bytes, one after the other
--wait-client before each "C" data record of the flow, wait for one client record
--close       end the connection once the records are out (a client waiting
              for the host to leave then knows it has read them all)
--record FILE with --wait-client: write each client record waited for to FILE,
              one a line in hex (IAC undoubled, without IAC EOR), as it comes
--limit SECONDS give up a wait for the client after this long (default: wait
              until the client leaves)
--hold-until FILE with --wait-client: the first host record after the first
              client record (the answer that unlocks the keyboard) waits until
              FILE exists; the host prints "held" when it starts waiting, so a
              test can type while the keyboard stays locked for as long as it
              needs, then let the host go
--hold-tick SECONDS with --hold-until: while it holds, the host prints
              "still held" each SECONDS of its own clock
--unrequested-functions with --tn3270e: whatever the client asks for, the host
              answers FUNCTIONS IS 00 02 04 05 (BIND-IMAGE, RESPONSES, SYSREQ
              and 05, functions a client that asks for none never asked
              for), prints "client functions HEX" with the body of the
              client's next TN3270E sub-negotiation (its counter-request),
              and begins with a BIND-IMAGE and a record of data type 09 that
              asks for a response (as a host that went on regardless does)

Prints "port P" on the first line once it listens; serves one client, then exits.
"""

import argparse
import socket
import sys
import time

from host_hold import wait_for_file

IAC, DONT, DO, WONT, WILL, SB, SE, EOR_CMD = 255, 254, 253, 252, 251, 250, 240, 239
BINARY, TTYPE, EOR_OPT, TN3270E = 0, 24, 25, 40
TTYPE_IS, TTYPE_SEND = 0, 1
# TN3270E (RFC 2355, 7): sub-negotiation codes.
E_ASSOCIATE, E_CONNECT, E_DEVICE_TYPE, E_FUNCTIONS, E_IS, E_REASON, E_REJECT, E_REQUEST, E_SEND = 0, 1, 2, 3, 4, 5, 6, 7, 8



class TelnetRecords:
    """One direction's bytes read as Telnet: negotiation (IAC DO/DONT/WILL/WONT
    x, IAC SB ... IAC SE, other commands) is taken out, IAC IAC is a data 0xFF,
    and a record is the data between two IAC EORs, wherever the flow's lines
    (the segments as they went over the wire) cut it."""

    def __init__(self):
        self.record = bytearray()
        self.state = 'data'

    def feed(self, data):
        """The records that the bytes complete."""
        records = []
        for byte in data:
            if self.state == 'data':
                if byte == IAC:
                    self.state = 'iac'
                else:
                    self.record.append(byte)
            elif self.state == 'iac':
                self.state = 'data'
                if byte == IAC:
                    self.record.append(IAC)
                elif byte == EOR_CMD:
                    records.append(bytes(self.record))
                    self.record = bytearray()
                elif byte in (DO, DONT, WILL, WONT):
                    self.state = 'option'
                elif byte == SB:
                    self.state = 'sb'
            elif self.state == 'option':
                self.state = 'data'
            elif self.state == 'sb':
                if byte == IAC:
                    self.state = 'sb-iac'
            elif self.state == 'sb-iac':
                self.state = 'data' if byte == SE else 'sb'
        return records


def read_flow(path):
    """The flow's records in order: ('S', bytes) from the host, ('C', bytes)
    from the client; negotiation is no record."""
    steps = []
    streams = {'S': TelnetRecords(), 'C': TelnetRecords()}
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) < 2 or parts[0] not in ('S', 'C'):
                continue
            data = bytes.fromhex(''.join(parts[1:]))
            steps.extend((parts[0], record) for record in streams[parts[0]].feed(data))
    return steps


def split_records(data):
    """The records of framed bytes: IAC IAC undoubled, cut at each IAC EOR."""
    return TelnetRecords().feed(data)


class Client:
    def __init__(self, conn):
        self.conn = conn
        self.pending = b''

    def read_more(self):
        chunk = self.conn.recv(4096)
        if not chunk:
            raise EOFError('client closed')
        self.pending += chunk

    def read_until(self, marker):
        while marker not in self.pending:
            self.read_more()
        at = self.pending.index(marker) + len(marker)
        taken, self.pending = self.pending[:at], self.pending[at:]
        return taken

    def read_subnegotiation(self, option):
        """The body of the client's next IAC SB option ... IAC SE."""
        while True:
            start = self.pending.find(bytes([IAC, SB, option]))
            end = self.pending.find(bytes([IAC, SE]), start + 3) if start >= 0 else -1
            if start >= 0 and end >= 0:
                body = self.pending[start + 3:end]
                self.pending = self.pending[end + 2:]
                return body
            self.read_more()

    def read_record(self):
        return self.read_until(bytes([IAC, EOR_CMD]))


# The BIND-IMAGE and the type 09 record the --unrequested-functions host
# starts with: the 09 record's response flag (ALWAYS-RESPONSE) asks for an
# answer a client that agreed to no functions cannot give.
UNREQUESTED_FUNCTIONS = bytes([0, 2, 4, 5])
UNREQUESTED_START = [
    bytes.fromhex('030000000031010303b1903080000087f887000002000000000000000000000000'),
    bytes.fromhex('0900020001' + '0102'),
]


def negotiate(client, conn, tn3270e, bind_image=False, unrequested=False):
    if tn3270e:
        conn.sendall(bytes([IAC, DO, TN3270E]))
        client.read_until(bytes([IAC, WILL, TN3270E]))
        conn.sendall(bytes([IAC, SB, TN3270E, E_SEND, E_DEVICE_TYPE, IAC, SE]))
        body = client.read_subnegotiation(TN3270E)
        if len(body) < 2 or body[0] != E_DEVICE_TYPE or body[1] != E_REQUEST:
            raise ValueError('expected DEVICE-TYPE REQUEST, got %s' % body.hex())
        device = body[2:].split(bytes([E_CONNECT]))[0].split(bytes([E_ASSOCIATE]))[0]
        conn.sendall(bytes([IAC, SB, TN3270E, E_DEVICE_TYPE, E_IS]) + device +
                     bytes([E_CONNECT]) + b'KELVTEST' + bytes([IAC, SE]))
        body = client.read_subnegotiation(TN3270E)
        if len(body) < 2 or body[0] != E_FUNCTIONS:
            raise ValueError('expected FUNCTIONS, got %s' % body.hex())
        # No functions: 3270-DATA records only; with records of their own
        # headers, BIND-IMAGE (0), which SSCP-LU data, BIND and UNBIND need,
        # when the client asked for it.
        functions = bytes([0]) if bind_image and E_REQUEST == body[1] and 0 in body[2:] else b''
        if unrequested:
            functions = UNREQUESTED_FUNCTIONS
        conn.sendall(bytes([IAC, SB, TN3270E, E_FUNCTIONS, E_IS]) + functions + bytes([IAC, SE]))
        if unrequested:
            body = client.read_subnegotiation(TN3270E)
            print('client functions %s' % body.hex(), flush=True)
            for record in UNREQUESTED_START:
                conn.sendall(record.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, EOR_CMD]))
        return
    conn.sendall(bytes([IAC, DO, TTYPE]))
    client.read_until(bytes([IAC, WILL, TTYPE]))
    conn.sendall(bytes([IAC, SB, TTYPE, TTYPE_SEND, IAC, SE]))
    body = client.read_subnegotiation(TTYPE)
    if not body.startswith(bytes([TTYPE_IS])):
        raise ValueError('expected TERMINAL-TYPE IS, got %s' % body.hex())
    conn.sendall(bytes([IAC, DO, EOR_OPT, IAC, WILL, EOR_OPT, IAC, DO, BINARY, IAC, WILL, BINARY]))
    for answer in (bytes([IAC, WILL, EOR_OPT]), bytes([IAC, DO, EOR_OPT]),
                   bytes([IAC, WILL, BINARY]), bytes([IAC, DO, BINARY])):
        client.read_until(answer)


def send_record(conn, record, tn3270e, sequence, cut, cut_every=0, headers=False):
    data = record
    if tn3270e and not headers:
        data = bytes([0x00, 0x00, 0x00, (sequence >> 8) & 0xFF, sequence & 0xFF]) + record
    wire = data.replace(bytes([IAC]), bytes([IAC, IAC])) + bytes([IAC, EOR_CMD])
    if cut_every > 0:
        # Segments of their own (no delay: TCP_NODELAY is set), so the
        # client's reads end inside orders, IAC pairs and the IAC EOR.
        for at in range(0, len(wire), cut_every):
            conn.sendall(wire[at:at + cut_every])
        return
    if not cut:
        conn.sendall(wire)
        return
    # Pieces of 2 bytes, each pushed out alone, so the client's reads end
    # inside the header and inside orders.
    for at in range(0, len(wire), 2):
        conn.sendall(wire[at:at + 2])
        time.sleep(0.002)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('flow')
    parser.add_argument('--tn3270e', action='store_true')
    parser.add_argument('--headers', action='store_true')
    parser.add_argument('--records', type=int, default=-1)
    parser.add_argument('--cut', action='store_true')
    parser.add_argument('--cut-every', type=int, default=0)
    parser.add_argument('--wait-client', action='store_true')
    parser.add_argument('--close', action='store_true')
    # Without a limit the host waits for its client as long as it takes
    # (a user at the keyboard); tests may bound the waits.
    parser.add_argument('--limit', type=float, default=None, metavar='SECONDS')
    parser.add_argument('--record')
    parser.add_argument('--hold-until', metavar='FILE')
    parser.add_argument('--hold-tick', type=float, default=None, metavar='SECONDS')
    parser.add_argument('--unrequested-functions', action='store_true')
    args = parser.parse_args()
    if args.unrequested_functions and not args.tn3270e:
        parser.error('--unrequested-functions needs --tn3270e')
    if args.headers and not args.tn3270e:
        parser.error('--headers needs --tn3270e')

    steps = read_flow(args.flow)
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
    try:
        negotiate(client, conn, args.tn3270e, args.headers, args.unrequested_functions)
        sent = 0
        hold = args.hold_until
        answered = False
        for kind, record in steps:
            if kind == 'C':
                if args.wait_client:
                    record = split_records(client.read_record())[-1]
                    if args.record:
                        with open(args.record, 'a') as f:
                            f.write(record.hex() + '\n')
                    answered = True
                continue
            if sent == args.records:
                break
            if hold and answered:
                wait_for_file(hold, args.limit, client, args.hold_tick)
                hold = None
            send_record(conn, record, args.tn3270e, sent, args.cut, args.cut_every, args.headers)
            sent += 1
        if args.close:
            conn.shutdown(socket.SHUT_WR)
        # Stay until the client leaves, so that it reads everything.
        while True:
            client.read_more()
    except (EOFError, ConnectionError, socket.timeout):
        pass
    except ValueError as error:
        print('tn3270_host: %s' % error, file=sys.stderr, flush=True)
        return 1
    finally:
        conn.close()
    return 0


if __name__ == '__main__':
    sys.exit(main())

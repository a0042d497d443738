#!/usr/bin/env python3
"""proxy_host: a scripted test proxy on 127.0.0.1 for the client's proxy path.

It accepts the client's handshake, checks its keyed digest (and, with
encryption, the key check), opens the host the request names (loopback
hosts only) and carries the host's traffic in frames both ways: CRC on or
off, zlib or not, enciphered when the handshake was. A proxy session
outlives its client connection: when the client comes back with the
session's "sessionid" it is reattached, told how much of the client's data
arrived ("datareceived"), and sent what it missed from the point the
client's own "datareceived" names.

The two check constants are read from the client's header, so both sides
always agree:  --constants src/foundation/proxy_check_constants.h

Usage: proxy_host.py --constants FILE [--key HEX40] [--no-crc] [--compress]
                     [--rcvbuf BYTES]
Prints "port N" once listening. Commands, one per line on standard input:

    drop            close the client's connection; the proxy session stays
    deaf            stop reading the client (what it sends next is lost at a drop)
    hear            read the client again
    mute            keep the host's data from the client (it is sent at a resume
                    from the point the client says it reached)
    disconnect      send the disconnect frame and end the proxy session; the
                    connection stays open to see whether the client answers
    spoil-crc       the next frame to the client carries a wrong CRC
    short-zlib      the next frame to the client is zlib data that unpacks
                    to fewer bytes than its header says
    crc on|off      CRC on frames to the client
    compress on|off zlib on frames to the client
    refuse N        answer the next handshake with status 0, errorstatus N
    echo-nonce      the next encrypted reply carries the client's own nonce

Reports, one per line on standard output (flushed):

    accepted                       a client connected
    handshake KEY,KEY,...          the keys of a request whose digest held
    ssh-credentials                a request carried SSH user, password or key
    refused N                      a handshake was answered with errorstatus N
    attached new|resumed ID received N   (N: the client's data held so far)
    frame-from-client LENGTH       one data frame of the client, checked
    client-disconnect              the client's disconnect frame
    client-closed                  the client's connection ended
    host-closed                    the host ended the connection

Nothing listens beyond 127.0.0.1; the test stops the process by its group.
"""
import argparse
import hashlib
import os
import re
import secrets
import selectors
import socket
import struct
import sys
import zlib

PREFIX = 10        # "*HSP" and the 6-digit length
KEYS_START = 42    # after the 32-digit digest field
REPLY_LIMIT = 64 * 1024
NONCE_LENGTH = 8
PIECE = 988        # payload bytes per frame to the client
READ_SIZE = 4096


def report(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def read_constants(path):
    text = open(path, encoding="ascii").read()
    found = {}
    for name in ("PROXY_CHECK_CONSTANT_1", "PROXY_CHECK_CONSTANT_2"):
        m = re.search(name + r"\[16\]\s*=\s*\{([^}]*)\}", text)
        if not m:
            raise SystemExit("no %s in %s" % (name, path))
        values = [int(v, 0) for v in m.group(1).replace("\n", " ").split(",") if v.strip()]
        if len(values) != 16:
            raise SystemExit("%s has %d bytes" % (name, len(values)))
        found[name] = bytes(values)
    return found["PROXY_CHECK_CONSTANT_1"], found["PROXY_CHECK_CONSTANT_2"]


class Rc4:
    def __init__(self, key, skip=256):
        s = list(range(256))
        j = 0
        for i in range(256):
            j = (j + s[i] + key[i % len(key)]) & 255
            s[i], s[j] = s[j], s[i]
        self.s, self.i, self.j = s, 0, 0
        self.crypt(bytes(skip))

    def crypt(self, data):
        s, i, j = self.s, self.i, self.j
        out = bytearray(len(data))
        for n, b in enumerate(data):
            i = (i + 1) & 255
            j = (j + s[i]) & 255
            s[i], s[j] = s[j], s[i]
            out[n] = b ^ s[(s[i] + s[j]) & 255]
        self.i, self.j = i, j
        return bytes(out)


def sha1(*parts):
    h = hashlib.sha1()
    for p in parts:
        h.update(p)
    return h.digest()


def field_cipher(name, key, nonce, data):
    return Rc4(sha1(name.encode("ascii"), key, nonce)[:8]).crypt(data)


def pairs_of(text):
    items = text[KEYS_START:].split(";")
    if items and items[-1] == "":
        items.pop()
    keys = []
    values = {}
    for k in range(0, len(items) - 1, 2):
        keys.append(items[k])
        values[items[k].lower()] = items[k + 1]
    return keys, values


class ProxySession:
    """A host connection and everything sent either way since it began."""

    def __init__(self, ident, host):
        self.ident = ident
        self.host = host
        self.to_client = bytearray()   # every host byte, in order
        self.from_client = 0           # client payload bytes forwarded to the host
        self.client = None


class Client:
    def __init__(self, sock):
        self.sock = sock
        self.inbox = bytearray()
        self.handshake_done = False
        self.session = None
        self.send_cipher = None
        self.receive_cipher = None
        self.deaf = False
        self.mute = False


class Proxy:
    def __init__(self, args):
        self.c1, self.c2 = read_constants(args.constants)
        self.key = bytes.fromhex(args.key) if args.key else None
        self.crc = not args.no_crc
        self.compress = args.compress
        self.spoil_crc = False
        self.short_zlib = False
        self.refuse = None
        self.echo_nonce = False
        self.sessions = {}
        self.selector = selectors.DefaultSelector()
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        if args.rcvbuf:
            # Inherited by accepted sockets: a small window makes the client's
            # sends block early.
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, args.rcvbuf)
        self.listener.bind(("127.0.0.1", args.port))
        self.listener.listen(8)
        self.selector.register(self.listener, selectors.EVENT_READ, ("listen", None))
        self.selector.register(sys.stdin, selectors.EVENT_READ, ("command", None))
        self.clients = []
        report("port %d" % self.listener.getsockname()[1])

    # ---- digests

    def digest(self, text):
        return hashlib.md5(self.c1 + text[KEYS_START:].encode("latin-1") + self.c2).hexdigest()

    def check(self, nonce):
        return sha1(self.c1, nonce, self.key, self.c2)[:16].hex()

    # ---- client connections

    def current_client(self):
        live = [c for c in self.clients if c.handshake_done]
        return live[-1] if live else None

    def close_client(self, client, why=None):
        if client not in self.clients:
            return
        self.clients.remove(client)
        try:
            self.selector.unregister(client.sock)
        except (KeyError, ValueError):
            pass
        client.sock.close()
        if client.session and client.session.client is client:
            client.session.client = None
        if why:
            report(why)

    def end_session(self, session):
        self.sessions.pop(session.ident, None)
        try:
            self.selector.unregister(session.host)
        except (KeyError, ValueError):
            pass
        session.host.close()

    def send_raw(self, client, data):
        if client.send_cipher:
            data = client.send_cipher.crypt(data)
        try:
            client.sock.sendall(data)
        except OSError:
            self.close_client(client, "client-closed")

    def send_frame(self, client, payload):
        flags = 1 if self.crc else 0
        crc = zlib.crc32(payload) & 0xFFFFFFFF
        unpacked = len(payload)
        compression = 0
        carried = payload
        if self.compress or self.short_zlib:
            compression = 1
            carried = zlib.compress(payload)
        if self.short_zlib:
            unpacked += 5
            self.short_zlib = False
        if self.spoil_crc and flags:
            crc ^= 0x5A5A5A5A
            self.spoil_crc = False
        header = struct.pack(">BBBBHH", 1, flags, compression, 0, unpacked, len(carried))
        if flags:
            header += struct.pack(">I", crc)
        self.send_raw(client, header + carried)

    def send_host_data(self, client, data):
        for at in range(0, len(data), PIECE):
            if client not in self.clients:
                return
            self.send_frame(client, data[at:at + PIECE])

    def reply(self, client, values):
        body = "".join("%s;%s;" % kv for kv in values)
        text = "*HSP%06u" % (32 + len(body)) + "x" * 32 + body
        text = text[:PREFIX] + self.digest(text) + text[KEYS_START:]
        self.send_raw(client, text.encode("latin-1"))

    def refuse_with(self, client, status):
        report("refused %d" % status)
        self.reply(client, [("status", "0"), ("errorstatus", str(status))])
        self.close_client(client)

    def handshake(self, client):
        if len(client.inbox) < PREFIX:
            return
        head = bytes(client.inbox[:PREFIX]).decode("latin-1")
        if not head.startswith("*HSP") or not head[4:].isdigit():
            self.close_client(client, "bad-handshake")
            return
        total = int(head[4:]) + PREFIX
        if total > REPLY_LIMIT:
            self.close_client(client, "bad-handshake")
            return
        if len(client.inbox) < total:
            return
        text = bytes(client.inbox[:total]).decode("latin-1")
        del client.inbox[:total]
        if text[PREFIX:KEYS_START].lower() != self.digest(text):
            self.close_client(client, "bad-digest")
            return
        keys, values = pairs_of(text)
        report("handshake " + ",".join(keys))
        ssh = any(k in values for k in ("sshusername", "sshpassword", "sshkey"))
        if ssh:
            report("ssh-credentials")
        if self.refuse is not None:
            status, self.refuse = self.refuse, None
            self.refuse_with(client, status)
            return
        encrypted = values.get("encryption") == "1"
        if ssh and not encrypted:
            self.refuse_with(client, 21)
            return
        host = values.get("host", "")
        address, _, port = host.rpartition(":")
        if not address.startswith("127.") or not port.isdigit():
            self.refuse_with(client, 11)
            return
        reply = [("status", "1"), ("errorstatus", "0")]
        client_nonce = proxy_nonce = None
        if encrypted:
            if not self.key:
                self.refuse_with(client, 18)
                return
            try:
                client_nonce = bytes.fromhex(values.get("nonce", ""))
            except ValueError:
                client_nonce = b""
            if len(client_nonce) != NONCE_LENGTH or values.get("encryptioncheck", "").lower() != self.check(client_nonce):
                self.refuse_with(client, 17)
                return
            if self.echo_nonce:
                proxy_nonce, self.echo_nonce = client_nonce, False
            else:
                proxy_nonce = secrets.token_bytes(NONCE_LENGTH)
            reply += [("nonce", proxy_nonce.hex()), ("encryptioncheck", self.check(proxy_nonce))]
        session = None
        if "sessionid" in values:
            try:
                ident = bytes.fromhex(values["sessionid"])
                if encrypted:
                    ident = field_cipher("sessionid", self.key, client_nonce, ident)
                session = self.sessions.get(ident.decode("latin-1"))
            except ValueError:
                session = None
        resumed = session is not None
        if not resumed:
            try:
                host_sock = socket.create_connection((address, int(port)), timeout=5)
            except OSError:
                self.refuse_with(client, 13)
                return
            host_sock.settimeout(None)
            ident = secrets.token_hex(8)
            session = ProxySession(ident, host_sock)
            self.sessions[ident] = session
            self.selector.register(host_sock, selectors.EVENT_READ, ("host", session))
        if session.client and session.client is not client:
            self.close_client(session.client)
        session.client = client
        client.session = session
        ident_bytes = session.ident.encode("latin-1")
        if encrypted:
            ident_bytes = field_cipher("sessionid", self.key, proxy_nonce, ident_bytes)
        reply += [("sessionid", ident_bytes.hex()), ("protocol", "1")]
        if resumed:
            reply.append(("datareceived", str(session.from_client)))
        self.reply(client, reply)
        client.handshake_done = True
        if encrypted:
            client.send_cipher = Rc4(sha1(proxy_nonce, self.key, client_nonce)[:8])
            client.receive_cipher = Rc4(sha1(client_nonce, self.key, proxy_nonce)[:8])
            # Bytes after the request were enciphered already.
            client.inbox = bytearray(client.receive_cipher.crypt(bytes(client.inbox)))
        report("attached %s %s received %d" % ("resumed" if resumed else "new", session.ident, session.from_client))
        missed_from = 0
        if resumed:
            missed_from = int(values.get("datareceived", "0") or "0")
        if missed_from < len(session.to_client):
            self.send_host_data(client, bytes(session.to_client[missed_from:]))
        self.frames(client)

    def frames(self, client):
        while client in self.clients and len(client.inbox) >= 8:
            action, flags, compression, _, unpacked, carried = struct.unpack(">BBBBHH", client.inbox[:8])
            header = 12 if flags & 1 else 8
            if len(client.inbox) < header + carried:
                return
            frame = bytes(client.inbox[:header + carried])
            del client.inbox[:header + carried]
            if action == 2:
                report("client-disconnect")
                session = client.session
                self.close_client(client)
                if session:
                    self.end_session(session)
                return
            payload = frame[header:]
            if compression == 1:
                payload = zlib.decompress(payload)
            if action != 1 or len(payload) != unpacked:
                self.close_client(client, "bad-frame")
                return
            if flags & 1 and struct.unpack(">I", frame[8:12])[0] != zlib.crc32(payload) & 0xFFFFFFFF:
                self.close_client(client, "bad-crc")
                return
            report("frame-from-client %d" % len(payload))
            session = client.session
            if payload and session:
                session.host.sendall(payload)
                session.from_client += len(payload)

    def client_readable(self, client):
        if client.deaf:
            return
        try:
            data = client.sock.recv(READ_SIZE)
        except OSError:
            data = b""
        if not data:
            self.close_client(client, "client-closed")
            return
        if client.handshake_done and client.receive_cipher:
            data = client.receive_cipher.crypt(data)
        client.inbox += data
        if not client.handshake_done:
            self.handshake(client)
        else:
            self.frames(client)

    def host_readable(self, session):
        try:
            data = session.host.recv(READ_SIZE)
        except OSError:
            data = b""
        if not data:
            report("host-closed")
            client = session.client
            self.end_session(session)
            if client:
                self.close_client(client)
            return
        session.to_client += data
        if session.client and not session.client.mute:
            self.send_host_data(session.client, data)

    def command(self, line):
        words = line.split()
        if not words:
            return
        client = self.current_client()
        verb = words[0]
        if verb == "drop" and client:
            self.close_client(client, "dropped")
        elif verb == "deaf" and client:
            client.deaf = True
            self.selector.unregister(client.sock)
        elif verb == "hear" and client and client.deaf:
            client.deaf = False
            self.selector.register(client.sock, selectors.EVENT_READ, ("client", client))
        elif verb == "disconnect" and client:
            self.send_raw(client, bytes([2, 0, 0, 0, 0, 0, 0, 0]))
            session = client.session
            client.session = None
            if session:
                session.client = None
                self.end_session(session)
            report("disconnect-sent")
        elif verb == "mute" and client:
            client.mute = True
        elif verb == "spoil-crc":
            self.spoil_crc = True
        elif verb == "short-zlib":
            self.short_zlib = True
        elif verb == "crc" and len(words) > 1:
            self.crc = words[1] == "on"
        elif verb == "compress" and len(words) > 1:
            self.compress = words[1] == "on"
        elif verb == "refuse" and len(words) > 1:
            self.refuse = int(words[1])
        elif verb == "echo-nonce":
            self.echo_nonce = True
        report("ok " + line.strip())

    def run(self):
        while True:
            for key, _ in self.selector.select():
                kind, owner = key.data
                if kind == "listen":
                    sock, _ = self.listener.accept()
                    report("accepted")
                    client = Client(sock)
                    self.clients.append(client)
                    self.selector.register(sock, selectors.EVENT_READ, ("client", client))
                elif kind == "client":
                    self.client_readable(owner)
                elif kind == "host":
                    self.host_readable(owner)
                else:
                    line = sys.stdin.readline()
                    if not line:
                        return
                    self.command(line)


def main():
    parser = argparse.ArgumentParser(description="scripted test proxy on 127.0.0.1")
    parser.add_argument("--constants", required=True)
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--key", help="the 20-byte encryption key, 40 hexadecimal digits")
    parser.add_argument("--no-crc", action="store_true")
    parser.add_argument("--compress", action="store_true")
    parser.add_argument("--rcvbuf", type=int, default=0)
    Proxy(parser.parse_args()).run()


if __name__ == "__main__":
    main()

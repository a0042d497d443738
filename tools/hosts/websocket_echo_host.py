#!/usr/bin/env python3
"""websocket_echo_host: a WebSocket peer of the tests, on 127.0.0.1 only.

It listens on port 0, prints "port N" once it listens, then for every
connection the request's lines as "> line", and "open" once it answered 101.
Every text or binary message it receives comes back unchanged, and is printed
as "message TEXT" (binary ones as hex). With --cert and --key it speaks TLS.
The page /page is a small HTML page that opens a WebSocket to this host
("/ws") and sends "hello from the page"; its title becomes "Echo: " and the
answer once the answer arrives. Ends when its input ends or on SIGTERM.
"""
import argparse
import base64
import hashlib
import socket
import ssl
import struct
import sys
import threading

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"  # RFC 6455 section 1.3
LOCK = threading.Lock()

PAGE = ("<html><head><title>WebSocket Page</title><script>"
        "var s=new WebSocket((location.protocol=='https:'?'wss://':'ws://')+location.host+'/ws');"
        "s.onopen=function(){s.send('hello from the page');};"
        "s.onmessage=function(e){document.title='Echo: '+e.data;document.getElementById('got').textContent=e.data;};"
        "s.onerror=function(){document.title='Echo failed';};"
        "</script></head><body style='font-size:48px'><p>WebSocket page</p><p id=got></p></body></html>")


def report(text):
    with LOCK:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def read_exact(conn, n):
    data = b""
    while len(data) < n:
        part = conn.recv(n - len(data))
        if not part:
            return None
        data += part
    return data


def read_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        part = conn.recv(1)
        if not part or len(data) > 65536:
            return None
        data += part
    return data.decode("latin-1").split("\r\n")[:-2]


def frame(opcode, payload):
    head = bytes([0x80 | opcode])
    if len(payload) < 126:
        head += bytes([len(payload)])
    elif len(payload) < 65536:
        head += bytes([126]) + struct.pack(">H", len(payload))
    else:
        head += bytes([127]) + struct.pack(">Q", len(payload))
    return head + payload


def serve(conn):
    try:
        lines = read_head(conn)
        if not lines:
            return
        for line in lines:
            report("> " + line)
        headers = {}
        for line in lines[1:]:
            name, _, value = line.partition(":")
            headers[name.strip().lower()] = value.strip()
        path = lines[0].split(" ")[1].split("?")[0] if len(lines[0].split(" ")) > 1 else ""
        if headers.get("upgrade", "").lower() != "websocket":
            body = PAGE.encode() if path == "/page" else b"not found"
            status = "200 OK" if path == "/page" else "404 Not Found"
            conn.sendall(("HTTP/1.1 %s\r\nContent-Type: text/html\r\nContent-Length: %d\r\nConnection: close\r\n\r\n"
                          % (status, len(body))).encode() + body)
            return
        accept = base64.b64encode(hashlib.sha1((headers.get("sec-websocket-key", "") + GUID).encode()).digest())
        conn.sendall(b"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                     b"Sec-WebSocket-Accept: " + accept + b"\r\n\r\n")
        report("open")
        while True:
            head = read_exact(conn, 2)
            if not head:
                return
            opcode = head[0] & 0x0F
            length = head[1] & 0x7F
            if length == 126:
                length = struct.unpack(">H", read_exact(conn, 2))[0]
            elif length == 127:
                length = struct.unpack(">Q", read_exact(conn, 8))[0]
            mask = read_exact(conn, 4) if head[1] & 0x80 else b"\0\0\0\0"
            payload = bytearray(read_exact(conn, length) or b"")
            for i in range(len(payload)):
                payload[i] ^= mask[i % 4]
            if opcode == 8:
                conn.sendall(frame(8, bytes(payload[:2])))
                report("close")
                return
            if opcode == 9:
                conn.sendall(frame(10, bytes(payload)))
                continue
            if opcode in (1, 2):
                text = payload.decode("utf-8", "replace") if opcode == 1 else bytes(payload).hex()
                report("message " + text)
                conn.sendall(frame(opcode, bytes(payload)))
    except (OSError, ssl.SSLError, struct.error, TypeError):
        pass
    finally:
        conn.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(16)
    context = None
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    def accept_loop():
        while True:
            conn, _ = server.accept()

            def run(c=conn):
                if context:
                    try:
                        c = context.wrap_socket(c, server_side=True)
                    except (OSError, ssl.SSLError):
                        c.close()
                        return
                serve(c)
            threading.Thread(target=run, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()
    report("port %d" % server.getsockname()[1])
    sys.stdin.read()


if __name__ == "__main__":
    main()

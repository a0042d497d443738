#!/usr/bin/env python3
"""A loopback proxy for the SSH module's tests: SOCKS 4/4a, SOCKS 5 (with an
optional user name and password), HTTP CONNECT or a Telnet-style proxy that
reads one command line. It serves one connection, prints what the client
asked for (one line per fact, flushed) and then relays bytes both ways.

usage: ssh_proxy_host.py METHOD PORT [USER PASSWORD]
METHOD is socks4, socks5, http or telnet. Listens on 127.0.0.1 only."""
import select
import socket
import struct
import sys


def read_exact(s, n):
    data = b""
    while len(data) < n:
        chunk = s.recv(n - len(data))
        if not chunk:
            raise EOFError
        data += chunk
    return data


def read_until(s, end):
    data = b""
    while not data.endswith(end):
        chunk = s.recv(1)
        if not chunk:
            raise EOFError
        data += chunk
    return data


def say(text):
    print(text, flush=True)


def main():
    method, port = sys.argv[1], int(sys.argv[2])
    user = sys.argv[3].encode() if len(sys.argv) > 3 else b""
    password = sys.argv[4].encode() if len(sys.argv) > 4 else b""
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(1)
    client, _ = listener.accept()
    if method == "socks4":
        head = read_exact(client, 8)
        _, _, target_port = struct.unpack(">BBH", head[:4])
        ident = read_until(client, b"\0")[:-1]
        host = socket.inet_ntoa(head[4:8])
        if head[4:7] == b"\0\0\0":
            host = read_until(client, b"\0")[:-1].decode()
        say("socks4 user=%s target=%s:%d" % (ident.decode(), host, target_port))
        client.sendall(b"\0\x5a" + b"\0" * 6)
    elif method == "socks5":
        _, count = read_exact(client, 2)
        methods = read_exact(client, count)
        if user and 2 in methods:
            client.sendall(b"\x05\x02")
            read_exact(client, 1)
            name = read_exact(client, read_exact(client, 1)[0])
            secret = read_exact(client, read_exact(client, 1)[0])
            ok = name == user and secret == password
            say("socks5 login user=%s %s" % (name.decode(), "accepted" if ok else "refused"))
            client.sendall(b"\x01\x00" if ok else b"\x01\x01")
            if not ok:
                return
        else:
            client.sendall(b"\x05\x00")
        _, _, _, kind = read_exact(client, 4)
        if kind == 1:
            host = socket.inet_ntoa(read_exact(client, 4))
        else:
            host = read_exact(client, read_exact(client, 1)[0]).decode()
        (target_port,) = struct.unpack(">H", read_exact(client, 2))
        say("socks5 target=%s:%d" % (host, target_port))
        client.sendall(b"\x05\x00\x00\x01\x7f\x00\x00\x01\x00\x00")
    elif method == "http":
        request = read_until(client, b"\r\n\r\n").decode()
        for line in request.split("\r\n"):
            if line:
                say("http " + line)
        host, target_port = request.split(" ")[1].rsplit(":", 1)
        target_port = int(target_port)
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
    else:
        line = read_until(client, b"\n").decode().strip()
        say("telnet " + line)
        _, host, target_port = line.split(" ")
        target_port = int(target_port)
    server = socket.create_connection(("127.0.0.1", target_port))
    sockets = [client, server]
    while True:
        ready, _, _ = select.select(sockets, [], [])
        for s in ready:
            data = s.recv(65536)
            if not data:
                return
            (server if s is client else client).sendall(data)


if __name__ == "__main__":
    try:
        main()
    except (EOFError, ConnectionError):
        pass

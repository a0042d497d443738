#!/usr/bin/env python3
"""never_closing_host: a host that never closes its side of a connection.

It listens on 127.0.0.1 (port 0 unless --port), prints "port N" once it
listens, and for each connection prints "accepted N", writes a line of
text (a VT screen's first line) and reads what the client sends. When the
client closes its side it prints "client closed N" and keeps its own side
open for good, as a host that waits for nothing the client says would: the
socket is only closed when the host ends (SIGTERM, SIGKILL of its group).
"""
import argparse
import socket
import sys
import threading

GREETING = b"NEVER CLOSING HOST READY\r\n"

kept = []  # every accepted socket, never closed


def report(text):
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def serve(connection, number):
    connection.sendall(GREETING)
    try:
        while connection.recv(4096):
            pass
    except OSError as error:
        report("client reset %d %s" % (number, error.strerror))
        return
    report("client closed %d" % number)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--port", type=int, default=0)
    options = parser.parse_args()
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", options.port))
    listener.listen(4)
    report("port %d" % listener.getsockname()[1])
    number = 0
    while True:
        connection, _ = listener.accept()
        number += 1
        kept.append(connection)
        report("accepted %d" % number)
        threading.Thread(target=serve, args=(connection, number), daemon=True).start()


if __name__ == "__main__":
    main()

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
import threading

from numbered_listener import listen, report, serve_each

GREETING = b"NEVER CLOSING HOST READY\r\n"

kept = []  # every accepted socket, never closed


def serve(connection, number):
    kept.append(connection)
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
    serve_each(listen(options.port, backlog=4), serve)
    threading.Event().wait()


if __name__ == "__main__":
    main()

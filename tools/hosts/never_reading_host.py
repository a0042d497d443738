#!/usr/bin/env python3
"""never_reading_host: a hostile host that asks and never listens.

It listens on 127.0.0.1 (port 0 unless --port), prints "port N" on its
output once it listens, and for every connection sends a terminal query
over and over without ever reading what comes back, so the client's
replies pile up: the VT primary device-attributes request ESC [ c by
default, --query hp for HP's ESC ^, or --query hex:<bytes> for any other
(a 5250 query record, say). Each connection is served by its own thread;
a connection the client closes ends its thread. It ends when its input
does (the test closes it) or on SIGTERM.

It prints "accepted N" for the Nth connection and "closed N <bytes sent>"
when the client closed it, so a test can tell a reconnect from the first.
"""
import argparse
import sys

from numbered_listener import listen, report, serve_each

QUERIES = {
    "vt": b"\x1b[c",
    "hp": b"\x1b^",
}
BURST = 512  # queries per send


def serve(connection, number, query):
    burst = query * BURST
    sent = 0
    try:
        while True:
            connection.sendall(burst)
            sent += len(burst)
    except OSError:
        pass
    finally:
        connection.close()
        report("closed %d %d" % (number, sent))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--query", default="vt")
    args = parser.parse_args()
    if args.query.startswith("hex:"):
        query = bytes.fromhex(args.query[4:])
    else:
        query = QUERIES[args.query]
    listener = listen(args.port)
    serve_each(listener, serve, query)
    # Runs until the test closes our input.
    sys.stdin.read()
    listener.close()


if __name__ == "__main__":
    main()

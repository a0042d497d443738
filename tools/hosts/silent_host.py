#!/usr/bin/env python3
"""silent_host: a Telnet peer that takes the connection and then says nothing.

It listens on 127.0.0.1 (port 0 unless --port) and prints "port N" once it
listens. For each connection it prints "accepted N". Without --greet it
never sends a byte: a host that accepts and then keeps silent. With
--greet TEXT it sends TEXT (and CR LF) once, prints "greeted N", and from
then on only reads: every chunk read is counted ("read N <bytes>") and
nothing is ever answered, not even a Telnet timing mark (IAC DO 6), which
it reports as "probe N" when it sees one. So it is a host that was working
and then stopped answering, with the client's connection still open.

A connection the client closes prints "closed N". The host runs until it
is signalled (the test ends its process group).
"""
import argparse
import threading

from numbered_listener import listen, report, serve_each

TIMING_MARK_PROBE = b"\xff\xfd\x06"


def serve(connection, number, greeting):
    try:
        if greeting is not None:
            connection.sendall(greeting.encode("utf-8") + b"\r\n")
            report("greeted %d" % number)
        seen = b""
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                break
            report("read %d %d" % (number, len(chunk)))
            seen = (seen + chunk)[-64:]
            if TIMING_MARK_PROBE in seen:
                report("probe %d" % number)
                seen = b""
    except OSError:
        pass
    finally:
        connection.close()
        report("closed %d" % number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--greet", default=None)
    args = parser.parse_args()
    serve_each(listen(args.port), serve, args.greet)
    threading.Event().wait()


if __name__ == "__main__":
    main()

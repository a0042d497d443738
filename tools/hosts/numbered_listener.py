"""The loopback listener of the hosts that serve each connection on a thread
of its own (silent_host.py, never_reading_host.py, never_closing_host.py):
it listens on 127.0.0.1, prints "port N" once it listens and "accepted N"
for the Nth connection, which the host's own function then serves."""

import socket
import sys
import threading


def report(text):
    """One line of the host's output, at once (the tests wait for it)."""
    sys.stdout.write(text + "\n")
    sys.stdout.flush()


def listen(port, backlog=8):
    """A socket listening on 127.0.0.1 (port 0: the kernel picks one); its
    port is reported once it listens."""
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", port))
    listener.listen(backlog)
    report("port %d" % listener.getsockname()[1])
    return listener


def serve_each(listener, serve, *args):
    """Accepts connections on a thread of its own until the listener is
    closed: the Nth is reported and served on a thread as
    serve(connection, N, *args)."""

    def accept_loop():
        number = 0
        while True:
            try:
                connection, _ = listener.accept()
            except OSError:
                return
            number += 1
            report("accepted %d" % number)
            threading.Thread(target=serve, args=(connection, number) + args, daemon=True).start()

    threading.Thread(target=accept_loop, daemon=True).start()

"""The scripted hosts' hold of the keyboard-unlocking answer (--hold-until),
shared by tn3270_host.py and tn5250_host.py."""

import os
import select
import socket
import time


def wait_for_file(path, limit, client, tick=None):
    """Says "held", then waits until the file exists (or the limit passed).
    Meanwhile the client is still read, as a host holding the keyboard still
    reads: a client that leaves ends the wait (EOFError). With a tick, says
    "still held" each tick seconds of the host's own clock, so a test can
    measure a hold of a given length by the host's lines."""
    print('held', flush=True)
    start = time.monotonic()
    deadline = None if limit is None else start + limit
    ticks = 0
    while not os.path.exists(path):
        now = time.monotonic()
        if deadline is not None and now >= deadline:
            raise socket.timeout('the hold was never let go')
        if tick and now - start >= (ticks + 1) * tick:
            ticks += 1
            print('still held', flush=True)
        readable, _, _ = select.select([client.conn], [], [], 0.05)
        if readable:
            client.read_more()

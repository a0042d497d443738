"""The scripted hosts' hold of the keyboard-unlocking answer (--hold-until),
shared by tn3270_host.py and tn5250_host.py."""

import os
import select
import socket
import time

IAC, DO, WILL, TIMING_MARK = 255, 253, 251, 6
DO_TIMING_MARK = bytes([IAC, DO, TIMING_MARK])


def answer_timing_marks(client):
    """Answers and takes out each timing mark the client asked for: a host's
    Telnet layer answers one at once, whatever its application is doing.
    A doubled IAC is data, not the start of a command."""
    data = client.pending
    kept = bytearray()
    i = 0
    while i < len(data):
        if data[i] == IAC and i + 1 < len(data) and data[i + 1] == IAC:
            kept += data[i:i + 2]
            i += 2
        elif data[i:i + 3] == DO_TIMING_MARK:
            client.conn.sendall(bytes([IAC, WILL, TIMING_MARK]))
            i += 3
        else:
            kept.append(data[i])
            i += 1
    client.pending = bytes(kept)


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
            answer_timing_marks(client)

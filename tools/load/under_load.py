#!/usr/bin/python3
"""Runs a command beside N busy processes, as a loaded machine would run it.

    under_load.py --busy N --seconds S [--cpus LIST] -- COMMAND [ARG...]

Each busy process spins on the CPU until the command ends or S seconds have
passed, whichever comes first; it also ends on its own at S seconds, so a
harness that is itself killed leaves nothing spinning for long. The busy
processes are stopped by their process ids, never by name. With --cpus the
command and the busy processes are pinned to those CPUs (taskset's list
form, "0,1" or "0-3"), which makes an 8-core machine behave as a smaller one.
The exit status is the command's (124 when it was still running at S
seconds and had to be stopped). SIGTERM to the harness ends the command's
process group and the busy processes, with status 143.
"""
import argparse
import os
import signal
import subprocess
import sys
import time


def parse_cpus(text):
    cpus = set()
    for part in text.split(","):
        part = part.strip()
        if not part:
            continue
        if "-" in part:
            first, last = part.split("-", 1)
            cpus.update(range(int(first), int(last) + 1))
        else:
            cpus.add(int(part))
    if not cpus:
        raise argparse.ArgumentTypeError("no CPU named in %r" % text)
    return cpus


def spin(deadline):
    # Integer work in a tight loop: a whole core, no memory traffic to speak of.
    x = 0
    while time.monotonic() < deadline:
        for _ in range(100000):
            x = (x * 1103515245 + 12345) & 0xFFFFFFFF
    os._exit(0)


def start_busy(count, deadline, cpus):
    pids = []
    for _ in range(count):
        pid = os.fork()
        if pid == 0:
            try:
                signal.signal(signal.SIGINT, signal.SIG_DFL)
                signal.signal(signal.SIGTERM, signal.SIG_DFL)
                if cpus:
                    os.sched_setaffinity(0, cpus)
                os.nice(0)
                spin(deadline)
            finally:
                os._exit(0)
        pids.append(pid)
    return pids


def stop(pids):
    for pid in pids:
        try:
            os.kill(pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
    for pid in pids:
        try:
            os.waitpid(pid, 0)
        except ChildProcessError:
            pass


class Stopped(Exception):
    """SIGTERM reached the harness: the command and the busy processes go too."""


def on_terminate(signum, frame):
    raise Stopped()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--busy", type=int, default=None,
                        help="busy processes (default: one per CPU, or per pinned CPU with --cpus)")
    parser.add_argument("--seconds", type=float, default=5400,
                        help="upper bound on the whole run (default 5400, CI's limit)")
    parser.add_argument("--cpus", type=parse_cpus, default=None,
                        help="pin the command and the busy processes to these CPUs")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")
    if args.busy is None:
        # A two-core machine is busy with two spinners, not with one per core of the host.
        args.busy = len(args.cpus) if args.cpus else (os.cpu_count() or 2)
    if args.busy < 0 or args.busy > 256:
        parser.error("--busy must be 0-256")
    if args.seconds <= 0:
        parser.error("--seconds must be positive")

    deadline = time.monotonic() + args.seconds
    started = time.monotonic()
    signal.signal(signal.SIGTERM, on_terminate)
    busy = start_busy(args.busy, deadline, args.cpus)
    print("under_load: %d busy process(es)%s for at most %g s: %s"
          % (args.busy, " on CPUs %s" % sorted(args.cpus) if args.cpus else "", args.seconds,
             " ".join(command)), file=sys.stderr, flush=True)

    def pin():
        if args.cpus:
            os.sched_setaffinity(0, args.cpus)
        os.setpgid(0, 0)

    status = 124
    child = subprocess.Popen(command, preexec_fn=pin)
    try:
        try:
            status = child.wait(timeout=max(deadline - time.monotonic(), 0.1))
        except subprocess.TimeoutExpired:
            print("under_load: the command ran past %g s; stopping it" % args.seconds, file=sys.stderr)
            os.killpg(child.pid, signal.SIGTERM)
            try:
                child.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(child.pid, signal.SIGKILL)
                child.wait()
            status = 124
    except (KeyboardInterrupt, Stopped) as stopped:
        os.killpg(child.pid, signal.SIGTERM)
        child.wait()
        status = 143 if isinstance(stopped, Stopped) else 130
    finally:
        stop(busy)
    print("under_load: the command ended with status %d after %.1f s"
          % (status, time.monotonic() - started), file=sys.stderr)
    return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main())

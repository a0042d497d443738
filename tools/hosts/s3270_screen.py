#!/usr/bin/env python3
"""Drives s3270 through a login on a TN3270 host and prints its last screen.

    s3270_screen.py PORT STEP...

A STEP is "wait-text:TEXT" (until the screen shows TEXT, 30 s at most),
"string:TEXT" (typed into the field under the cursor) or "enter". The
screen's rows are printed once the steps are done, one per line, as s3270
shows them (its Ascii() action): an oracle for tests that put our rendering
beside another client's. Exit 1 when a wait runs out or s3270 refuses an
action, with the screen and the reason on standard error.
"""
import subprocess
import sys
import time

LIMIT_SECONDS = 30


class S3270:
    def __init__(self):
        self.process = subprocess.Popen(
            ["s3270", "-model", "3278-2"], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True
        )

    def action(self, text):
        """Runs one action; its data lines, or None when s3270 says error."""
        self.process.stdin.write(text + "\n")
        self.process.stdin.flush()
        data = []
        while True:
            line = self.process.stdout.readline()
            if not line:
                return None
            line = line.rstrip("\n")
            if line == "ok":
                return data
            if line == "error":
                return None
            if line.startswith("data: "):
                data.append(line[6:])

    def screen(self):
        return self.action("Ascii()") or []

    def close(self):
        try:
            self.action("Quit()")
        finally:
            self.process.wait(timeout=10)


def main(argv):
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    client = S3270()
    try:
        if client.action("Connect(127.0.0.1:%d)" % int(argv[1])) is None:
            print("s3270 could not connect", file=sys.stderr)
            return 1
        for step in argv[2:]:
            kind, _, value = step.partition(":")
            if kind == "wait-text":
                deadline = time.monotonic() + LIMIT_SECONDS
                # Each round waits for the host's next output (at most a
                # second), so the screen is read when something came.
                while not any(value in row for row in client.screen()):
                    if time.monotonic() > deadline:
                        print("no %r on the screen:" % value, file=sys.stderr)
                        print("\n".join(client.screen()), file=sys.stderr)
                        return 1
                    client.action("Wait(1,Output)")
            elif kind == "string":
                if client.action('String("%s")' % value.replace("\\", "\\\\").replace('"', '\\"')) is None:
                    return 1
            elif kind == "enter":
                if client.action("Enter()") is None:
                    return 1
            else:
                print("unknown step %r" % step, file=sys.stderr)
                return 2
        for row in client.screen():
            print(row.rstrip())
        return 0
    finally:
        client.close()


if __name__ == "__main__":
    sys.exit(main(sys.argv))

#!/usr/bin/env python3
"""Runs a console program the way a person at a terminal runs it: standard
input and output on a pseudo-terminal that is also its controlling terminal,
standard error passed through. Types each LINE (ended by Enter) once one more
prompt has shown, and writes what the terminal showed to SCREEN.

    type_at_console.py SCREEN LINE... -- COMMAND [ARG...]

A prompt is any text holding "key" (qorcrypt's prompts ask for a key). The
exit status is the program's; 124 when it runs for a minute.
"""
import fcntl
import os
import pty
import select
import subprocess
import sys
import termios
import time


def main():
    args = sys.argv[1:]
    if "--" not in args or args.index("--") < 1 or args.index("--") == len(args) - 1:
        sys.exit(__doc__)
    split = args.index("--")
    screen_path, lines, command = args[0], args[1:split], args[split + 1:]
    master, slave = pty.openpty()

    def controlling_terminal():
        fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

    process = subprocess.Popen(command, stdin=slave, stdout=slave, start_new_session=True,
                               preexec_fn=controlling_terminal)
    os.close(slave)
    screen = b""

    def read_for(seconds):
        nonlocal screen
        deadline = time.monotonic() + seconds
        while (left := deadline - time.monotonic()) > 0 and select.select([master], [], [], left)[0]:
            try:
                chunk = os.read(master, 4096)
            except OSError:  # the program ended and closed the terminal
                return
            if not chunk:
                return
            screen += chunk

    for shown, line in enumerate(lines, start=1):
        deadline = time.monotonic() + 30
        while screen.count(b"key") < shown and time.monotonic() < deadline and process.poll() is None:
            read_for(0.1)
        # Typed once the terminal's own echo is off: wine's console turns it
        # off only when the program starts to read (and echoes itself, if the
        # program asked for echo); a person is never that quick.
        while termios.tcgetattr(master)[3] & termios.ECHO and time.monotonic() < deadline:
            read_for(0.05)
        os.write(master, line.encode() + b"\r")
    try:
        status = process.wait(timeout=60)
    except subprocess.TimeoutExpired:
        process.kill()
        status = 124
    read_for(0.5)
    os.close(master)
    with open(screen_path, "wb") as f:
        f.write(screen)
    return status


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Typed input through a pseudo-terminal: the command reads a value typed on
a terminal, writes it, and ends at the first end-of-file key, as cat and jq
do; with --lines each typed line's value comes out before the next is typed.

  typed.py ORDERLY_BINARY

The program is started through $ORDERLY_EMULATOR when that is set.  Exit 0:
passed; 1: failed (the reason on stderr).  A bound of some seconds only ends
a command that waits for a second end of input; no time is measured.
"""
import os
import pty
import select
import shlex
import sys
import termios
import time

BOUND = 20.0


def spawn(argv):
    emulator = os.environ.get("ORDERLY_EMULATOR", "")
    if emulator:
        argv = shlex.split(emulator) + argv
    pid, master = pty.fork()
    if pid == 0:
        os.execv(argv[0], argv)
    # No echo of what is typed, so that only the command's output is read.
    attrs = termios.tcgetattr(master)
    attrs[3] &= ~termios.ECHO
    termios.tcsetattr(master, termios.TCSANOW, attrs)
    return pid, master


def read_until(master, pid, want, deadline):
    """Reads the terminal until `want` has appeared or the child has exited."""
    got = b""
    while want not in got and time.monotonic() < deadline:
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            got += chunk
    return got


def finish(master, pid, deadline):
    """The rest of the output, and the exit status, or None if the child is
    still waiting at the deadline (then killed)."""
    got = b""
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        ready, _, _ = select.select([master], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(master, 4096)
                got += chunk
            except OSError:
                pass
        if done:
            return got, os.waitstatus_to_exitcode(status)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return got, None


def fail(message):
    print("FAIL [typed]: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    binary = sys.argv[1]
    eof = None

    # A whole document: one end-of-file key ends it.
    pid, master = spawn([binary, "-c", "-M"])
    eof = termios.tcgetattr(master)[6][termios.VEOF]
    os.write(master, b'{"a": [1,\r')
    os.write(master, b' 2]}\r')
    time.sleep(0.1)
    os.write(master, eof)
    out, status = finish(master, pid, time.monotonic() + BOUND)
    if status is None:
        fail("fmt still waits after one end-of-file key: %r" % out)
    if status != 0 or b'{"a":[1,2]}' not in out:
        fail("fmt: status %s, output %r" % (status, out))

    # A repeated key sends the typed text through its tree, read again from
    # what was recorded: the end of input, seen once, stays seen.
    pid, master = spawn([binary, "-c", "-M"])
    os.write(master, b'{"k": 1, "k": 2}\r')
    time.sleep(0.1)
    os.write(master, eof)
    out, status = finish(master, pid, time.monotonic() + BOUND)
    if status is None:
        fail("fmt of a repeated key still waits after one end-of-file key: %r" % out)
    if status != 0 or b'{"k":2}' not in out:
        fail("fmt of a repeated key: status %s, output %r" % (status, out))

    # Lines: each value comes out before the next line is typed, and one
    # end-of-file key ends the input.
    pid, master = spawn([binary, "--lines", "-M"])
    os.write(master, b'{"x": 1}\r')
    first = read_until(master, pid, b'{"x":1}', time.monotonic() + BOUND)
    if b'{"x":1}' not in first:
        fail("--lines: the first line did not come out before the next was typed: %r" % first)
    os.write(master, b'[2, 3]\r')
    second = read_until(master, pid, b"[2,3]", time.monotonic() + BOUND)
    if b"[2,3]" not in second:
        fail("--lines: the second line did not come out: %r" % second)
    os.write(master, eof)
    out, status = finish(master, pid, time.monotonic() + BOUND)
    if status is None:
        fail("--lines still waits after one end-of-file key")
    if status != 0:
        fail("--lines: status %s, output %r" % (status, out))

    # check of typed input: one end-of-file key too.
    pid, master = spawn([binary, "check"])
    os.write(master, b"[true]\r")
    time.sleep(0.1)
    os.write(master, eof)
    out, status = finish(master, pid, time.monotonic() + BOUND)
    if status is None:
        fail("check still waits after one end-of-file key")
    if status != 0:
        fail("check: status %s, output %r" % (status, out))


main()

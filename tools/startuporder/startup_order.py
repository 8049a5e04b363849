#!/usr/bin/python3
"""Writes the list of the player's functions that its start runs, in the order
the player's link lays them out (src/app/startup-order.txt).

Runs the player under callgrind with a fresh home, takes the functions it has
run when its login window is shown, then those of the first paint and of the
work queued after it, and writes their sections: the functions up to the
login window first.

    xvfb-run -a tools/startuporder/startup_order.py build/bin/tavimo src/app/startup-order.txt
"""
import argparse
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time


def run_player(player, work, settle_seconds):
    """Returns the paths of the two callgrind dumps."""
    runtime = os.path.join(work, "runtime")
    os.mkdir(runtime, 0o700)
    trace = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    trace.bind(os.path.join(runtime, "tavimo-trace"))
    trace.listen(8)
    trace.settimeout(300)
    out = os.path.join(work, "callgrind.out")
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime)
    process = subprocess.Popen(
        ["valgrind", "--tool=callgrind", "--demangle=no", "--dump-instr=no", "--compress-strings=no",
         "--compress-pos=no", "--callgrind-out-file=" + out, player, "--home", os.path.join(work, "home")],
        env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        while True:
            try:
                connection, _ = trace.accept()
            except socket.timeout:
                sys.exit("startup_order: the player showed no login window within 300 s")
            with connection:
                if b"Login shown" in connection.recv(4096):
                    break
        dumps = []
        for wait in (0, settle_seconds):
            time.sleep(wait)
            subprocess.run(["callgrind_control", "--dump", str(process.pid)], check=True,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            dumps.append("%s.%d" % (out, len(dumps) + 1))
            deadline = time.monotonic() + 60
            while not os.path.exists(dumps[-1]) and time.monotonic() < deadline:
                time.sleep(0.2)
            if not os.path.exists(dumps[-1]):
                sys.exit("startup_order: callgrind wrote no profile within 60 s")
        return dumps
    finally:
        process.kill()
        process.wait()


def functions_of(dump, player):
    """The player's functions that ran, as callgrind names them (mangled)."""
    names, current = [], None
    with open(dump, errors="replace") as text:
        for line in text:
            if line.startswith("ob="):
                current = os.path.realpath(line[3:].strip())
            elif line.startswith("fn=") and current == player:
                name = line[3:].strip()
                if re.fullmatch(r"[A-Za-z_][\w.$]*", name):
                    names.append(name)
    return names


def sections_of(name):
    # Complete constructors and destructors are aliases of the base ones,
    # whose name the section carries.
    variants = [name, re.sub(r"C1([EI])", r"C2\1", name, count=1), re.sub(r"D1E", "D2E", name, count=1)]
    return [".text." + v for v in dict.fromkeys(variants)]


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("player")
    parser.add_argument("output")
    parser.add_argument("--settle", type=float, default=5.0,
                        help="seconds after the login window for the first paint (callgrind is slow)")
    args = parser.parse_args()
    for tool in ("valgrind", "callgrind_control"):
        if not shutil.which(tool):
            sys.exit("startup_order: needs %s (Debian package valgrind)" % tool)
    player = os.path.realpath(args.player)
    with tempfile.TemporaryDirectory() as work:
        first, second = run_player(player, work, args.settle)
        order = dict.fromkeys(functions_of(first, player))
        order.update(dict.fromkeys(functions_of(second, player)))
    sections = [s for name in order for s in sections_of(name)]
    with open(args.output, "w") as output:
        output.write("# The player's functions its start runs, for its link to lay out side by side.\n"
                     "# Written by tools/startuporder/startup_order.py; a stale list only costs memory.\n")
        output.write("\n".join(sections) + "\n")
    print("startup_order: %d functions, %d sections" % (len(order), len(sections)))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Every program and library in the program folder binds system functions to the
system: a plain C name that our libraries export (connect, disconnect, ...) may
reach one of them only where the caller means that library."""
import os
import subprocess
import unittest

PROGRAM = os.environ["CNC_PROGRAM_DIR"]
OUR_NODES = ("TUNEBOOK_1.0", "TRACEWAVE_1.0", "LINKPUMP_1.0", "WIRESPEAK_1.0")
# The backup window drives controllers through Linkpump's plain functions.
MEANT = {("libvaultkeep.so", "connect", "LINKPUMP_1.0")}


def elf_files():
    for folder in (PROGRAM, os.path.join(PROGRAM, "plugin")):
        for name in sorted(os.listdir(folder)):
            path = os.path.join(folder, name)
            if os.path.isfile(path):
                with open(path, "rb") as f:
                    if f.read(4) == b"\x7fELF":
                        yield path


def undefined(path):
    out = subprocess.run(["nm", "-D", "--undefined-only", path], capture_output=True, text=True,
                         check=True).stdout
    for line in out.splitlines():
        name = line.split()[-1]
        if "@" in name:
            symbol, node = name.split("@", 1)
            yield symbol, node.lstrip("@")


def libc_names():
    libc = subprocess.run(["gcc", "-print-file-name=libc.so.6"], capture_output=True, text=True).stdout.strip()
    if not os.path.isabs(libc):
        libc = "/lib/x86_64-linux-gnu/libc.so.6"
    out = subprocess.run(["nm", "-D", "--defined-only", libc], capture_output=True, text=True, check=True).stdout
    return {line.split()[-1].split("@")[0] for line in out.splitlines()}


class Bindings(unittest.TestCase):
    def test_system_names_reach_the_system(self):
        system = libc_names()
        self.assertIn("connect", system)
        checked = 0
        wrong = []
        for path in elf_files():
            checked += 1
            for symbol, node in undefined(path):
                if node in OUR_NODES and symbol in system \
                        and (os.path.basename(path), symbol, node) not in MEANT:
                    wrong.append("%s: %s@%s" % (os.path.basename(path), symbol, node))
        self.assertGreater(checked, 5)
        self.assertEqual(wrong, [])


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env python3
"""Packs the starter's files into the one bundle gaugehost carries as a
resource and `gaugehost new` unpacks (gaugehost/commands/starter.h).

    bundle.py OUT NAME=FILE ...

NAME is the file's path in the bundle ('/' between folders), FILE where it
is now; a NAME that ends in '/' takes every file of the folder FILE, in
order of their names. The bundle is a first line, then for each file its NAME, its size
in bytes and its bytes, each of the first two on a line of its own.
"""
import os
import sys

MAGIC = b"gaugehost starter bundle 1\n"


def main():
    if len(sys.argv) < 3:
        sys.exit("usage: bundle.py OUT NAME=FILE ...")
    out = bytearray(MAGIC)
    files = []
    for pair in sys.argv[2:]:
        name, _, path = pair.partition("=")
        if name.endswith("/"):
            files += [(name + entry, os.path.join(path, entry)) for entry in sorted(os.listdir(path))]
        else:
            files.append((name, path))
    for name, path in files:
        with open(path, "rb") as f:
            data = f.read()
        out += name.encode() + b"\n" + str(len(data)).encode() + b"\n" + data
    with open(sys.argv[1] + ".part", "wb") as f:
        f.write(out)
    os.replace(sys.argv[1] + ".part", sys.argv[1])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Writes assets/PLEBISCO.ANS, the background screen of every poll screen.

The screen is cleared to black and carries five rules: double ones in bright blue on rows 2
and 23, a cyan one under the title on row 4, and blue ones above and below the status row on
rows 19 and 21. Rows 1, 3, 5 to 17, 20 and 22 stay blank for the texts drawn over them.
Every rule is placed by a cursor move and stops at column 79, so no row is written to its
last column and no terminal wraps. The file ends in grey on black.
"""
import pathlib
import sys

ESC = b"\x1b["
DOUBLE = b"\xcd"  # code page 437 double horizontal line
SINGLE = b"\xc4"  # code page 437 single horizontal line


def at(row, column):
    return ESC + b"%d;%dH" % (row, column)


def build():
    out = bytearray()
    out += ESC + b"0m" + ESC + b"2J"            # grey on black, cleared, cursor home
    out += at(2, 2) + ESC + b"1;34m" + DOUBLE * 78
    out += at(4, 11) + ESC + b"0;36m" + SINGLE * 60
    out += at(19, 2) + ESC + b"34m" + SINGLE * 78
    out += at(21, 2) + SINGLE * 78
    out += at(23, 2) + ESC + b"1m" + DOUBLE * 78
    out += ESC + b"0m"
    return bytes(out)


def main():
    root = pathlib.Path(__file__).resolve().parent.parent
    target = root / "assets" / "PLEBISCO.ANS"
    if len(sys.argv) > 1:
        target = pathlib.Path(sys.argv[1])
    target.parent.mkdir(parents=True, exist_ok=True)
    target.write_bytes(build())
    print("%s: %d bytes" % (target, target.stat().st_size))


if __name__ == "__main__":
    main()

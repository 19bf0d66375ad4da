#!/usr/bin/env python3
"""docs/protocol.md's table of log lines against the service's sources.

    protocol_log_lines_check.py DOC SOURCE-DIR

Every Chinese text the table quotes as a log line must be made by the service:
cut at its placeholders (N, ADDRESS, STATUS, ..., "…"), each piece must stand
in the string literals of SOURCE-DIR's C++ sources and headers (a number the
code writes from a constant, such as 16384, may cut a piece further). A renamed
or removed log text then fails here instead of leaving the client writers'
reference wrong.
"""

import pathlib
import re
import sys

# What the table writes for a varying part of a line.
PLACEHOLDER = re.compile(r"(?<![A-Za-z])(?:N|ADDRESS|STATUS|NAME|PORT|TYPE|VALUE|FIRST CAUSE)(?![A-Za-z])"
                         r"|\(why\)|\(\.\.\.\)|\.\.\.|…|\[|\]")
CJK = re.compile(r"[\u4e00-\u9fff]")


def quoted_log_texts(doc):
    """Back-quoted texts with Chinese in them, from the table under "The log lines"."""
    text = doc.split("## The log lines of a request", 1)[1].split("\n## ", 1)[0]
    for row in text.splitlines():
        if not row.startswith("|"):
            continue
        first = row.split("|")[1]
        for quoted in re.findall(r"`([^`]+)`", first):
            if CJK.search(quoted):
                yield quoted


def made_from(piece, literals, prefixes, suffixes):
    """Whether the code can make `piece`: within one literal, or as the end of
    one, whole literals, and the start of another, joined."""
    if any(piece in literal for literal in literals):
        return True
    whole = set(literals)
    ends = {0: True}  # positions reached: piece[:i] is made, open for a whole literal or the last
    for i in range(1, len(piece)):
        if piece[:i] in suffixes:
            ends[i] = True
    for i in sorted(ends):
        for j in range(i + 1, len(piece) + 1):
            part = piece[i:j]
            if j == len(piece) and i > 0 and part in prefixes:
                return True
            if i > 0 and part in whole:
                ends[j] = True
    return False


def main(argv):
    doc = pathlib.Path(argv[0]).read_text(encoding="utf-8")
    literals = []
    for source in sorted(pathlib.Path(argv[1]).rglob("*")):
        if source.suffix in (".cpp", ".h"):
            literals += re.findall(r'"((?:[^"\\]|\\.)*)"', source.read_text(encoding="utf-8"))
    literals = [l for l in literals if l]
    prefixes = {l[:k] for l in literals for k in range(1, len(l) + 1)}
    suffixes = {l[k:] for l in literals for k in range(len(l))}
    missing = []
    texts = list(quoted_log_texts(doc))
    for quoted in texts:
        for piece in PLACEHOLDER.split(quoted):
            piece = piece.strip()
            if len(piece) < 2 or made_from(piece, literals, prefixes, suffixes):
                continue
            # A number the code writes from a constant (16384) cuts the piece further.
            if all(made_from(part, literals, prefixes, suffixes) for part in re.split(r"\d+", piece) if len(part) >= 2):
                continue
            missing.append("%r (from %r)" % (piece, quoted))
    if not texts:
        print("no log lines found in the table", file=sys.stderr)
        return 1
    for m in missing:
        print("not made by the service: " + m, file=sys.stderr)
    print("%d log texts checked" % len(texts))
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

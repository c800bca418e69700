#!/usr/bin/env python3
"""Messages for the benchmarks, grown from the reviewed corpus of tests/data.

Each kind of message there (plain, Japanese in both encodings, quoted-
printable Latin-1, HTML, alternative, mixed with an attachment, a delivery
report, a header without a body) is grown to about the size asked for by
repeating a block of its own lines, so the benchmarks see the same structure
as the tests, at the size of everyday mail.

  corpus.py kinds DIR [SIZE]          one message of each kind
  corpus.py mailbox DIR COUNT [SIZE]  COUNT messages, the kinds in turn,
                                      each with a Message-ID of its own
  corpus.py big FILE SIZE             one message of SIZE bytes (an attachment)
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.join(HERE, "..", "tests", "data", "messages")

# The first and the last line of the block that is repeated to grow each kind.
BLOCKS = {
    "alternative": (b"The meeting notes are below.", b"- Next review in March"),
    "delivery_status": (b"This is the mail system", b"I'm sorry to have to inform"),
    "html_newsletter": (b"<p>Dear reader,</p>", b"<p><a href="),
    "iso2022jp": (b"\x1b$B$$$D", b"\x1b$B;qNA"),
    "mixed_attachment": (b"JVBERi0xLjQK", b"+Pn6+/z9/v8A"),
    "qp_latin1": (b"Le caf=E9", b" la largeur"),
    "shift_jis": (b"\x82\xa8", b"\x96{"),
    "no_blank_line": None,
}
RECEIVED = b"Received: from mx%d.example.org (mx%d.example.org [192.0.2.%d]) by mail.example.org with ESMTPS id %08X; Mon, 07 Dec 2026 10:15:00 +0900\r\n"


def kinds():
    return sorted(BLOCKS)


def grow(kind, size, serial=0):
    with open(os.path.join(SOURCE, kind + ".eml"), "rb") as f:
        text = f.read()
    lines = text.splitlines(keepends=True)
    block = BLOCKS[kind]
    if block is None:
        # Only a header: it grows by trace lines in front.
        out, n = b"", 0
        while len(out) + len(text) < size:
            out += RECEIVED % (n % 9, n % 9, n % 250 + 1, n * 2654435761 % 2**32)
            n += 1
        text = out + text
    else:
        first = next(i for i, l in enumerate(lines) if l.startswith(block[0]))
        last = next(i for i, l in enumerate(lines) if i >= first and l.startswith(block[1]))
        chunk = b"".join(lines[first:last + 1])
        before, after = b"".join(lines[:last + 1]), b"".join(lines[last + 1:])
        repeats = max(0, (size - len(text)) // max(1, len(chunk)))
        text = before + chunk * repeats + after
    if serial:
        text = text.replace(b"Message-ID: <", b"Message-ID: <b%d-" % serial, 1)
    return text


def main(argv):
    if len(argv) < 3:
        sys.exit(__doc__)
    command, target = argv[1], argv[2]
    if command == "kinds":
        size = int(argv[3]) if len(argv) > 3 else 10800
        os.makedirs(target, exist_ok=True)
        for kind in kinds():
            with open(os.path.join(target, kind + ".eml"), "wb") as f:
                f.write(grow(kind, size))
    elif command == "mailbox":
        count = int(argv[3])
        size = int(argv[4]) if len(argv) > 4 else 10800
        os.makedirs(target, exist_ok=True)
        names = kinds()
        for i in range(count):
            with open(os.path.join(target, "%05d.eml" % (i + 1)), "wb") as f:
                f.write(grow(names[i % len(names)], size, i + 1))
    elif command == "big":
        with open(target, "wb") as f:
            f.write(grow("mixed_attachment", int(argv[3]), 1))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv)

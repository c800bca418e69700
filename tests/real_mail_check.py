#!/usr/bin/env python3
"""Real mail through the forwarder, checked with Python's email package.

Each message of the corpus is forwarded as is, with its attachments removed,
and in the mobile form (tests/tools/forward_corpus.cc). For every forwarded
message:
  - each piece parses with no more defects than the message had;
  - every text the message had is found whole in what was forwarded, decoded,
    each after the one before it (letters and digits compared, exactly and
    in sequence; blanks, line breaks and the marks the mobile form folds away
    do not count), apart from the shortening the forwarding rules make;
  - the subject reads the same, and no character became a replacement mark:
    nothing was decoded in the wrong charset.
The report gives how many were forwarded, how many were held and why, and how
many differ; the test fails when one differs.

  real_mail_check.py FORWARD_TOOL CORPUS_DIR [--verbose]
"""
import email
import email.policy
import html
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

# What the forwarder folds Latin-1 letters to for 7-bit mobile mail.
LATIN = ("C*,f,.++^%S<E*Z*"
         "*`'\"\"*--~*s>e*zY"
         "*iCL*Y|*\"*a<*-*~"
         "o*23'u**,10>***?"
         "AAAAAAACEEEEIIII"
         "DNOOOOOxOUUUUYbB"
         "aaaaaaaceeeeiiii"
         "dnooooo*ouuuuyby")
FOLD = {0x80 + i: c for i, c in enumerate(LATIN)}


UNKNOWN = "\ufffd"


def normal(text, keep_unknown=False):
    """Letters and digits only, the way a reader compares them; with
    `keep_unknown`, bytes the reader could not decode stay as U+FFFD."""
    text = text.translate(FOLD)
    text = unicodedata.normalize("NFKD", text)
    return "".join(c for c in text.casefold() if c.isalnum() or (keep_unknown and c == UNKNOWN))


def find_whole(whole, part, start):
    """Where `part` is found unbroken in `whole` from `start`: (begin, end),
    or None. A byte the reader could not decode (U+FFFD in `part`) stands
    for whatever the forwarder made of it: up to three letters."""
    if UNKNOWN not in part:
        at = whole.find(part, start)
        return (at, at + len(part)) if at >= 0 else None
    # A run of n such bytes is one gap of up to 3n letters.
    pattern = "".join(re.escape(piece) if not piece.startswith(UNKNOWN)
                      else ".{0,%d}?" % (3 * len(piece))
                      for piece in re.findall(UNKNOWN + "+|[^" + UNKNOWN + "]+", part))
    found = re.compile(pattern, re.S).search(whole, start)
    return (found.start(), found.end()) if found else None


def html_text(markup):
    """Text of HTML as the forwarder takes it: no tags, styles, scripts or
    comments; the common named entities decoded, numeric ones left."""
    markup = re.sub(r"(?is)<!--.*?-->", " ", markup)
    markup = re.sub(r"(?is)<style.*?</style>", " ", markup)
    markup = re.sub(r"(?is)<script.*?</script>", " ", markup)
    markup = re.sub(r"(?s)<[^>]*>", " ", markup)
    for name, text in (("nbsp", " "), ("lt", "<"), ("gt", ">"), ("quot", '"'), ("amp", "&"),
                       ("ndash", "-"), ("mdash", "-"), ("shy", "-"), ("copy", "(C)"),
                       ("reg", "(R)"), ("trade", "(TM)")):
        markup = re.sub("(?i)&" + name + ";", text, markup)
    return markup


def defects(message):
    return sum(len(part.defects) for part in message.walk())


def content(part):
    """A text part's text, decoded by its charset."""
    try:
        return part.get_content()
    except Exception:  # an unknown charset, a broken encoding
        payload = part.get_payload(decode=True) or b""
        return payload.decode("utf-8", "replace")


def comparable(part):
    """Whether the part's text can be compared at all: not when its transfer
    encoding is broken (readers guess differently) or it is binary data that
    calls itself text."""
    broken = ("InvalidBase64CharactersDefect", "InvalidBase64PaddingDefect",
              "InvalidBase64LengthDefect")
    if any(d.__class__.__name__ in broken for d in part.defects):
        return False
    return "\x00" not in content(part)


def leaves(message):
    """The parts that carry content, in order, as the forwarder walks them:
    into multiparts and enclosed messages, not into other message/* parts
    (delivery status, external bodies), which hold data for programs."""
    if message.get_content_type() == "message/rfc822":
        for inner in message.get_payload() or []:
            yield from leaves(inner)
    elif message.get_content_maintype() == "message":
        return
    elif message.is_multipart():
        for part in message.get_payload():
            yield from leaves(part)
    else:
        yield message


def named(part):
    disposition = part.get("Content-Disposition")
    if disposition is None and part.get_content_maintype() != "image":
        return False
    return part.get_param("filename", header="Content-Disposition") is not None or \
        part.get_param("name") is not None


def kind(part):
    ctype = part.get_content_type()
    if ctype == "text/html":
        return "html"
    return "plain" if part.get_content_maintype() == "text" else None


def texts_kept(message, form):
    """The texts the form forwards, each as (text, whether it may be cut
    short); parts whose text cannot be compared are left out."""
    single = not message.is_multipart()
    taken = []  # (part, text, may be cut)
    if form == "computer":
        for part in leaves(message):
            if kind(part) == "html":
                taken.append((part, html_text(content(part)), False))
            elif kind(part) is not None:
                taken.append((part, content(part), False))
    elif form == "stripped" and single:
        part = message
        if kind(part) is not None:
            text = content(part)
            if kind(part) == "html":
                text = html_text(text)
            # A text attachment is folded into its own length, and cut there.
            attachment = "attachment" in (part.get("Content-Disposition") or "").lower()
            taken.append((part, text, attachment))
    elif form == "stripped":
        emitted = False
        for part in leaves(message):
            k = kind(part)
            if k == "plain" and not named(part):
                taken.append((part, content(part), False))
                emitted = True
            elif k == "html" and not emitted:
                taken.append((part, html_text(content(part)), False))
                emitted = True
    else:  # mobile
        emitted = False
        for part in leaves(message):
            k = kind(part)
            if k is None or not (not emitted or (k == "plain" and not named(part))):
                continue
            text = content(part)
            if k == "html":
                text = html_text(text)
            taken.append((part, text, False))
            if text.strip():
                emitted = True
    return [(text, cut) for part, text, cut in taken if comparable(part)]


def forwarded_text(pieces):
    text = ""
    for piece in pieces:
        for part in leaves(piece):
            if kind(part) is not None:
                t = content(part)
                text += html_text(t) if kind(part) == "html" else t
    return text


def subject(message):
    try:
        return str(message.get("Subject", ""))
    except Exception:
        return None


def main():
    # The forwarded pieces go where they are removed whatever happens.
    with tempfile.TemporaryDirectory(prefix="quillet-corpus-") as out:
        return check(out)


def check(out):
    tool, corpus = sys.argv[1], sys.argv[2]
    verbose = "--verbose" in sys.argv
    files = sorted(os.path.join(top, name) for top, _, names in os.walk(corpus) for name in names
                   if os.path.dirname(os.path.join(top, name)) != os.path.abspath(corpus))
    files = [f for f in files if not f.endswith((".py", ".tsv", ".md"))]
    run = subprocess.run([tool, out] + files, capture_output=True, text=True)
    if run.returncode != 0:
        print(run.stderr)
        print("the forwarder failed (status %d)" % run.returncode)
        return 1
    results = [line.split("\t") for line in run.stdout.splitlines()]
    counts = {}
    held = {}
    differing = []
    for n, form, what, code, charset in results:
        n = int(n)
        counts[(form, what)] = counts.get((form, what), 0) + 1
        if what == "held":
            reason = "resultCode " + code + (" (charset %s)" % charset if charset else "")
            held.setdefault(form, {}).setdefault(reason, 0)
            held[form][reason] += 1
            continue
        with open(files[n], "rb") as f:
            original = email.message_from_bytes(f.read(), policy=email.policy.default)
        pieces = []
        i = 0
        while os.path.exists(os.path.join(out, "%d.%s.%d.eml" % (n, form, i))):
            with open(os.path.join(out, "%d.%s.%d.eml" % (n, form, i)), "rb") as f:
                pieces.append(email.message_from_bytes(f.read(), policy=email.policy.default))
            i += 1
        problems = []
        before = defects(original)
        for piece in pieces:
            if defects(piece) > before:
                problems.append("new defects: %s" % [d.__class__.__name__ for p in piece.walk()
                                                     for d in p.defects])
        got = forwarded_text(pieces)
        whole = normal(got)
        at = 0
        for text, may_be_cut in texts_kept(original, form):
            want = normal(text, keep_unknown=True)
            if may_be_cut:
                want = want[:max(0, len(want) - 16)]
            found = find_whole(whole, want, at)
            if found is None:
                problems.append("text lost or garbled: %r" % text[:120])
            else:
                at = found[1]
        all_comparable = all(comparable(p) for p in leaves(original) if kind(p) is not None)
        if all_comparable and \
                got.count("\ufffd") > sum(t.count("\ufffd") for t, _ in texts_kept(original, form)):
            problems.append("replacement marks that the message did not have")
        if form != "mobile" and pieces:
            s_in, s_out = subject(original), subject(pieces[0])
            if original.get("Subject") is None:
                s_in = "(no subject)"  # what a message without one is sent with
            if s_in is not None and s_out is not None and normal(s_in) != normal(s_out):
                problems.append("subject %r became %r" % (s_in, s_out))
        if problems:
            differing.append((files[n], form, problems))
    total = len(files)
    uncompared = 0
    for path in files:
        with open(path, "rb") as f:
            message = email.message_from_bytes(f.read(), policy=email.policy.default)
        uncompared += sum(1 for p in leaves(message) if kind(p) is not None and not comparable(p))
    print("real mail: %d messages from %s" % (total, corpus))
    for form in ("computer", "stripped", "mobile"):
        line = "  %-8s forwarded %d, held %d" % (form, counts.get((form, "forwarded"), 0),
                                                 counts.get((form, "held"), 0))
        if form in held:
            line += " (" + ", ".join("%s: %d" % kv for kv in sorted(held[form].items())) + ")"
        print(line)
    print("  text differs in %d (text parts not compared: %d, with a broken transfer encoding or"
          " binary data in them)" % (len(differing), uncompared))
    for path, form, problems in differing:
        print("  %s [%s]" % (os.path.relpath(path, corpus), form))
        for p in problems[: (10 if verbose else 2)]:
            print("      " + p)
    return 1 if differing else 0


if __name__ == "__main__":
    sys.exit(main())

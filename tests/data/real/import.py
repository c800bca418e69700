#!/usr/bin/env python3
"""Copies the real-mail corpus out of Debian packages' test data.

Messages this project did not write: the test data of mail libraries and tools
packaged in Debian (a MIME library's charset and malformed-mail cases, the
Python email package's test messages, a collection of delivery-failure
reports, and ham from a public corpus). Each file goes to a directory named
after its package; SOURCES.tsv lists each one with the package, the path it
had there and its licence.

  tests/data/real/import.py     (needs apt-get download and dpkg-deb)
"""
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))

# package, directory inside it, file filter, licence, how many (0: all)
SOURCES = [
    ("golang-github-jhillyerd-enmime-dev",
     "usr/share/gocode/src/github.com/jhillyerd/enmime/testdata", lambda p: p.endswith(".raw"),
     "CC0-1.0", 0),
    ("libpython3.11-testsuite", "usr/lib/python3.11/test/test_email/data",
     lambda p: os.path.basename(p).startswith("msg_"), "PSF-2.0", 0),
    ("python3-flufl.bounce", "usr/lib/python3/dist-packages/flufl/bounce/tests/data",
     lambda p: p.endswith(".txt"), "LGPL-3", 0),
    ("golang-github-gatherstars-com-jwz-dev",
     "usr/share/gocode/src/github.com/gatherstars-com/jwz/test/testdata/ham",
     lambda p: p.endswith(".eml") and os.path.getsize(p) < 20000, "Apache-2.0", 40),
]


def main():
    work = tempfile.mkdtemp()
    rows = []
    try:
        for package, inner, keep, licence, count in SOURCES:
            subprocess.run(["apt-get", "download", package], cwd=work, check=True,
                           stdout=subprocess.DEVNULL)
            deb = next(f for f in os.listdir(work) if f.startswith(package + "_"))
            version = deb.split("_")[1]
            root = os.path.join(work, package)
            subprocess.run(["dpkg-deb", "-x", os.path.join(work, deb), root], check=True)
            found = []
            for top, _, files in os.walk(os.path.join(root, inner)):
                for name in files:
                    path = os.path.join(top, name)
                    if keep(path):
                        found.append(path)
            found.sort()
            if count:
                found = [found[i * len(found) // count] for i in range(count)]
            target = os.path.join(HERE, package)
            os.makedirs(target, exist_ok=True)
            for path in found:
                relative = os.path.relpath(path, os.path.join(root, inner))
                # Two upstream names are reworded here; the path column keeps the original.
                name = relative.replace(os.sep, "-").replace("tspecials", "separators")
                name = name.replace("param-special", "param-separator")
                shutil.copyfile(path, os.path.join(target, name))
                rows.append((package + "/" + name, package, version, "/" + os.path.join(inner, relative),
                             licence))
    finally:
        shutil.rmtree(work)
    with open(os.path.join(HERE, "SOURCES.tsv"), "w") as out:
        out.write("file\tpackage\tversion\tpath in the package\tlicence\n")
        for row in sorted(rows):
            out.write("\t".join(row) + "\n")
    print("%d messages" % len(rows))


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Writes the seeds of the fuzz target "update" (tests/fuzz/update.cpp) into
tests/fuzz/corpus/update/, signing the packages with orvo-release and a key
pair made only for this corpus.

    tests/update/make_fuzz_corpus.py build/bin/orvo-release [OUT_FOLDER]

The corpus key's secret seed is below on purpose: it signs nothing but these
seeds, and no player trusts it (the fuzz target sets its public key through
update_set_public_key). The script prints the public key; it must equal
fuzz_update_key in tests/fuzz/update.cpp.

Seed format: a flags byte (bit 0: install without the signature check),
then a 16-bit little-endian length and the update answer, a 16-bit length
and the signature file, and the package as the rest."""
import io
import os
import struct
import subprocess
import sys
import tempfile
import warnings
import zipfile
import zlib

# sha256("orvo update fuzz corpus key, public on purpose")
CORPUS_SEED = "e887e52e24677a9359bf1855971cd1d6343b67aa2dbe754f2115d237c42a890d"
ANSWER = b"http://127.0.0.1:8080/pkg/orvo-0.5.zip\r\n"
DATE = (2024, 1, 1, 0, 0, 0)


def zip_bytes(entries):
    """entries: (name, data, unix mode or 0, stored)."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        for name, data, mode, stored in entries:
            info = zipfile.ZipInfo(name, DATE)
            info.compress_type = zipfile.ZIP_STORED if stored else zipfile.ZIP_DEFLATED
            if mode:
                info.create_system = 3
                info.external_attr = (mode << 16) | (0x10 if name.endswith("/") else 0)
            else:
                info.create_system = 0
            z.writestr(info, data)
    return out.getvalue()


def refused_record(sig_file, public):
    """UPDATE_REFUSED_FILE's text for a signature file and the public key."""
    version, sig = sig_file.decode().split()[:2]
    return ("orvo update refused 1\nversion %s\nsignature %s\nkey %s\n"
            % (version, sig.lower(), public.lower())).encode()


def frame(flags, answer, sig, package):
    return (bytes([flags]) + struct.pack("<H", len(answer)) + answer +
            struct.pack("<H", len(sig)) + sig + package)


def main():
    # The seed "unsigned_repeated" names one entry twice on purpose.
    warnings.filterwarnings("ignore", "Duplicate name")
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = sys.argv[1]
    here = os.path.dirname(os.path.abspath(__file__))
    out_dir = sys.argv[2] if len(sys.argv) > 2 else os.path.join(here, "..", "fuzz", "corpus", "update")
    os.makedirs(out_dir, exist_ok=True)

    with tempfile.TemporaryDirectory() as tmp:
        key = os.path.join(tmp, "corpus.key")
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o600)
        os.write(fd, (CORPUS_SEED + "\n").encode())
        os.close(fd)
        public = subprocess.run([tool, "pubkey", key], check=True, capture_output=True,
                                text=True).stdout.strip()

        def sign(package, version):
            path = os.path.join(tmp, "p.zip")
            with open(path, "wb") as f:
                f.write(package)
            subprocess.run([tool, "sign", key, path, version], check=True, capture_output=True)
            with open(path + ".sig", "rb") as f:
                return f.read()

        small = zip_bytes([
            ("docs/", b"", 0o40755, False),
            ("docs/readme.txt", b"read me\n", 0o100644, False),
            ("bin/tool", b"#!/bin/sh\necho tool\n", 0o100755, False),
            ("old.txt", b"new", 0, True),
        ])
        replace = zip_bytes([
            ("new/", b"", 0o40755, False),
            ("new/deep/a.txt", b"a", 0o100644, False),
            ("old.txt", b"new", 0, False),
            ("keep/inner.txt", b"changed", 0o100644, True),
            ("./c.txt", b"c", 0, False),
        ])
        empty = zip_bytes([])
        sig05 = sign(small, "0.5")
        sig03 = sign(small, "0.3")
        seeds = {
            "signed": frame(0, ANSWER, sig05, small),
            "signed_0.10": frame(0, ANSWER, sign(replace, "0.10"), replace),
            "signed_empty_archive": frame(0, ANSWER, sign(empty, "0.5"), empty),
            "same_version": frame(0, ANSWER, sign(small, "0.4"), small),
            "relabelled_version": frame(0, ANSWER, b"0.9" + sig03[3:], small),
            "unversioned_signature": frame(0, ANSWER, sig05.split(b"\n", 1)[1], small),
            "no_update_answer": frame(0, b"HTTP://127.0.0.1/p.zip", b"", b""),
            "long_answer": frame(0, b"http://h/" + b"a" * 300, b"", b""),
            "empty": b"",
            "flags_only": b"\x01",
            "unsigned_replace": frame(1, b"", b"", replace),
            # The package file holds the record of a refused package for
            # this signature file: the record reader matches it.
            "refused_record": frame(0, ANSWER, sig05, refused_record(sig05, public)),
        }

        hostile = [
            ("parent", [("a.txt", b"A", 0, False), ("../x.txt", b"X", 0, False)]),
            ("absolute", [("a.txt", b"A", 0, False), ("/tmp/orvo-fuzz-abs.txt", b"X", 0, False)]),
            ("work_folder_dot", [("a.txt", b"A", 0, False), ("_tmp./x", b"X", 0, False)]),
            ("work_folder_space", [("a.txt", b"A", 0, False), ("_TMP /x", b"X", 0, False)]),
            ("below_link", [("a.txt", b"A", 0, False), ("skins/evil.txt", b"X", 0, False)]),
            ("below_deep_link", [("a.txt", b"A", 0, False), ("keep/link/sub/x", b"X", 0, False)]),
            ("folder_link", [("skins/", b"", 0o40755, False)]),
            ("file_over_folder", [("a.txt", b"A", 0, False), ("keep", b"X", 0, False)]),
            ("replace_link", [("skins", b"now a file", 0o100644, False)]),
            ("repeated", [("a.txt", b"first", 0, False), ("a.txt", b"second", 0, False)]),
        ]
        for name, entries in hostile:
            seeds["unsigned_" + name] = frame(1, b"", b"", zip_bytes(entries))

        # A stored entry whose data no longer match its checksum.
        bad = bytearray(zip_bytes([("a.txt", b"A", 0, True), ("b.txt", b"BBBBBBBB", 0, True)]))
        at = bad.find(b"BBBBBBBB")
        bad[at + 3] = ord("X")
        seeds["unsigned_bad_checksum"] = frame(1, b"", b"", bytes(bad))

        # An entry that states 40 MiB unpacked (a zip bomb's header): both
        # the local and the central record are changed.
        bomb = bytearray(zip_bytes([("bomb.bin", b"\0" * 64, 0, False)]))
        big = struct.pack("<I", 40 << 20)
        local = bomb.find(b"PK\x03\x04")
        bomb[local + 22:local + 26] = big
        central = bomb.find(b"PK\x01\x02")
        bomb[central + 24:central + 28] = big
        seeds["unsigned_bomb_header"] = frame(1, b"", b"", bytes(bomb))

        # An end record that claims more entries than the bound.
        many = bytearray(zip_bytes([("a.txt", b"A", 0, False), ("b.txt", b"B", 0, False)]))
        end = many.rfind(b"PK\x05\x06")
        many[end + 8:end + 12] = struct.pack("<HH", 5000, 5000)
        seeds["unsigned_too_many_entries"] = frame(1, b"", b"", bytes(many))

        # A deflate stream that unpacks to more than the entry states.
        raw = zlib.compressobj(9, zlib.DEFLATED, -15)
        packed = raw.compress(b"\0" * 4096) + raw.flush()
        seeds["unsigned_short_stated_size"] = frame(1, b"", b"", bytes(
            make_liar(packed, 16, zlib.crc32(b"\0" * 16))))

    for name, data in sorted(seeds.items()):
        with open(os.path.join(out_dir, name), "wb") as f:
            f.write(data)
    print(public)


def make_liar(packed, stated, crc):
    """One deflated entry "liar.bin" with the given stream, stating size
    stated and checksum crc: a ZIP written field by field."""
    name = b"liar.bin"
    local = struct.pack("<IHHHHHIIIHH", 0x04034b50, 20, 0, 8, 0, 0x5821, crc, len(packed), stated,
                        len(name), 0) + name + packed
    central = struct.pack("<IHHHHHHIIIHHHHHII", 0x02014b50, 20, 20, 0, 8, 0, 0x5821, crc, len(packed),
                          stated, len(name), 0, 0, 0, 0, 0, 0) + name
    end = struct.pack("<IHHHHIIH", 0x06054b50, 0, 0, 1, 1, len(central), len(local), 0)
    return local + central + end


if __name__ == "__main__":
    main()

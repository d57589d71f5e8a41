"""qorcrypt -a/--base64 from the command line, in a file of its own: with a
run of qorcrypt for each length to 1100 and a 100 MB stream it is the
longest part, and CTest gives it a time limit (and a slot) of its own.

Environment: as for test_qorcrypt.
"""

import base64
import os
import random
import shutil
import subprocess
import unittest
from concurrent.futures import ThreadPoolExecutor

from test_qorcrypt import (FAILURE, MODULE_PATH, OK, QORCRYPT, Workspace, base64_lines, child_environment, direct,
                           run, sample)


# Under a sanitizer every qorcrypt run is some ten times slower: every length
# up to a few lines of text, then a sample, and a smaller stream.
SANITIZED = os.environ.get("QOR_TEST_SANITIZED") == "1"
LENGTHS = [*range(0, 200), *range(200, 1101, 29), 1100] if SANITIZED else range(0, 1101)
STREAM_BYTES = 8 * 1000 * 1000 + 5 if SANITIZED else 100 * 1000 * 1000 + 5


def non_canonical(character):
    """The base64 character one above ``character``: the same high bits,
    and the lowest bit, unused before an '=', set."""
    alphabet = b"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"
    return alphabet[alphabet.index(character) + 1:][:1]


class Base64(Workspace):
    """-a: encrypt writes the ciphertext as base64 text, decrypt reads it
    back; base64 -d gives the raw ciphertext."""

    KEY = b"text key"

    def test_every_length_to_1100_round_trips(self):
        def round_trip(length):
            data = sample(length, seed=length)
            # Chunks that end inside a line, on one, and one chunk for all.
            chunk = ["8", "16", "48", "56", "1048576"][length % 5]
            encrypted = run(["encrypt", "-a", "--key", "text key", "--chunk-size", chunk], stdin=data)
            decrypted = run(["decrypt", "--base64", "--key", "text key", "--chunk-size", chunk, "--length",
                             str(length)], stdin=encrypted.stdout)
            return length, chunk, data, encrypted, decrypted

        # Two thousand short runs: as many at once as there are processors.
        with ThreadPoolExecutor(max_workers=os.cpu_count() or 1) as pool:
            for length, chunk, data, encrypted, decrypted in pool.map(round_trip, LENGTHS):
                with self.subTest(length=length, chunk=chunk):
                    self.assertRan(encrypted)
                    self.assertEqual(base64_lines(encrypted.stdout), direct(self.KEY, data))
                    self.assertRan(decrypted)
                    self.assertEqual(decrypted.stdout, data)

    def test_100_mb_stream_and_base64_d(self):
        size = STREAM_BYTES
        data = random.Random(4).randbytes(size)
        plain = self.write("plain", data)
        # Both ways through pipes, the streaming path, into files written
        # through a temporary name.
        with open(plain, "rb") as source:
            subprocess.run([QORCRYPT, "--module", MODULE_PATH, "encrypt", "-a", "--key", "k", "-o", self.path("a")],
                           stdin=source, env=child_environment(), timeout=300, check=True)
        raw = run(["encrypt", "--key", "k", plain], timeout=300)
        self.assertRan(raw)
        self.assertEqual(len(raw.stdout), size + 3)
        self.assertEqual(base64_lines(self.read("a")), raw.stdout)
        if shutil.which("base64"):
            decoded = subprocess.run(["base64", "-d", self.path("a")], stdout=subprocess.PIPE, check=True, timeout=300)
            self.assertEqual(decoded.stdout, raw.stdout)
        with open(self.path("a"), "rb") as source:
            subprocess.run([QORCRYPT, "--module", MODULE_PATH, "decrypt", "-a", "--key", "k", "--length", str(size),
                            "-o", self.path("back")], stdin=source, env=child_environment(), timeout=300, check=True)
        self.assertEqual(self.read("back"), data)

    def test_base64_d_of_short_outputs(self):
        if not shutil.which("base64"):
            self.skipTest("no base64 program")
        for length in [0, 1, 47, 48, 49, 95, 96, 97, 1000]:
            with self.subTest(length=length):
                encrypted = run(["encrypt", "-a", "--key", "k"], stdin=sample(length))
                decoded = subprocess.run(["base64", "-d"], input=encrypted.stdout, stdout=subprocess.PIPE, check=True,
                                         timeout=60)
                self.assertEqual(decoded.stdout, direct(b"k", sample(length)))

    def test_other_line_forms_and_refused_text(self):
        cipher = direct(b"k", sample(40))
        text = base64.b64encode(cipher)
        thirty_two = base64.b64encode(cipher[:32])
        cases = [
            # (name, text, status, message fragment)
            ("one long line", text, OK, None),
            ("CRLF lines of 76", b"\r\n".join(text[i:i + 76] for i in range(0, len(text), 76)) + b"\r\n", OK, None),
            ("spaces and tabs", b" \t".join(text[i:i + 4] for i in range(0, len(text), 4)), OK, None),
            ("a character outside the alphabet", text[:10] + b"-" + text[11:], FAILURE,
             "not base64 text at offset 10"),
            ("ends inside a group", text[:-1], FAILURE, "ends inside a group of 4"),
            ("text after the closing =", base64.b64encode(cipher[:16]) + base64.b64encode(cipher[16:]), FAILURE,
             "after its closing '='"),
            ("decodes to 13 bytes", base64.b64encode(cipher[:13]), FAILURE, "decodes to 13 bytes"),
            # 40 bytes end in "x==" and 32 in "xyz=": an x or z with the
            # low bits no byte takes set decodes to the same bytes.
            ("unused bits set before two =", text[:-3] + non_canonical(text[-3:-2]) + b"==", FAILURE,
             f"is not canonical: the character before its '=' at offset {len(text) - 3} has unused low bits set"),
            ("unused bits set before one =", thirty_two[:-2] + non_canonical(thirty_two[-2:-1]) + b"=", FAILURE,
             f"is not canonical: the character before its '=' at offset {len(thirty_two) - 2}"),
        ]
        for name, given, status, fragment in cases:
            with self.subTest(name):
                self.write("out", b"old")
                result = run(["decrypt", "-a", "--key", "k", "--length", "40", "-o", self.path("out")], stdin=given)
                self.assertRan(result, status)
                if fragment:
                    self.assertIn(fragment, result.stderr.decode())
                    self.assertEqual(self.read("out"), b"old")
                else:
                    self.assertEqual(self.read("out"), sample(40))
                self.assertEqual(sorted(os.listdir(self.dir)), ["out"])


if __name__ == "__main__":
    unittest.main()

"""Tests of the ctypes binding against the built module.

QOR_ENC1_MODULE names the module to load; QOR_ENC1_HEADER the public header,
whose declarations the binding's signature table must cover.
"""

import array
import os
import re
import subprocess
import sys
import tempfile
import unittest

import qor_enc1
from qor_enc1 import Module, QorError

MODULE = Module(os.environ["QOR_ENC1_MODULE"])

KEYS = [b"", b"k", b"correct horse", bytes(range(1, 256)), "ключ"]
LENGTHS = [0, 1, 7, 8, 9, 13, 16, 63, 64, 65, 1000]


def sample(length, seed=1):
    return bytes((i * 131 + seed * 17 + (i >> 8)) & 0xFF for i in range(length))


class SignatureTable(unittest.TestCase):
    def test_every_declared_entry_point_has_types(self):
        with open(os.environ["QOR_ENC1_HEADER"], encoding="utf-8") as header:
            declared = set(re.findall(r"QOR_CALL\s+(sCRYPT_\w+)\s*\(", header.read()))
        self.assertEqual(len(declared), 15)
        self.assertEqual(declared, set(MODULE.fn))
        for name, function in MODULE.fn.items():
            with self.subTest(name=name):
                self.assertIsNotNone(function.restype)
                self.assertIsNotNone(function.argtypes)


class Kernel(unittest.TestCase):
    """Module.kernel and Module.constant_time. That they name the kernel
    qorcrypt names, for every processor, is tested in
    tests/tools/test_qorcrypt.py."""

    # A two-processor /proc/cpuinfo: the first entry is the one read.
    CPUINFO = ("processor\t: 0\nvendor_id\t: {vendor}\nflags\t\t: fpu sse2 {flags}\n\n"
               "processor\t: 1\nvendor_id\t: GenuineIntel\nflags\t\t: avx2 avx512f avx512bw avx512vbmi\n\n")

    def test_cpuinfo_features(self):
        # (vendor, flags, features, Intel)
        cases = [
            ("AuthenticAMD", "avx2 avx512f avx512bw avx512vbmi", {"avx2", "avx512f", "avx512vbmi"}, False),
            # VBMI counts only with F and BW, as the module's own check has it.
            ("AuthenticAMD", "avx2 avx512f avx512vbmi", {"avx2", "avx512f"}, False),
            ("GenuineIntel", "avx2 avx512f avx512bw", {"avx2", "avx512f"}, True),
            ("GenuineIntel", "", set(), True),
        ]
        for vendor, flags, features, intel in cases:
            with self.subTest(vendor=vendor, flags=flags):
                self.assertEqual(qor_enc1._cpuinfo_features(self.CPUINFO.format(vendor=vendor, flags=flags)),
                                 (frozenset(features), intel))
        # Another processor's entry has no flags line.
        self.assertIsNone(qor_enc1._cpuinfo_features("processor\t: 0\nBogoMIPS\t: 50.00\nFeatures\t: fp asimd\n"))

    def test_this_machine(self):
        kernel, constant_time = MODULE.kernel, MODULE.constant_time
        if kernel == "unknown":
            self.assertIsNone(constant_time)
            self.skipTest("the system does not say which kernel runs")
        self.assertIn(kernel, {"portable", "avx2-gather", "avx512-gather", "avx512-vbmi", "avx512-vbmi-quarters",
                               "avx512-vbmi-eight"})
        self.assertIs(constant_time, kernel.startswith("avx512-vbmi"))
        if os.path.exists("/proc/cpuinfo"):
            with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
                found = qor_enc1._cpuinfo_features(f.read())
            if found is not None:
                self.assertIs(constant_time, "avx512vbmi" in found[0])


class Limits(unittest.TestCase):
    def test_block_size_and_largest_length_are_the_headers(self):
        with open(os.environ["QOR_ENC1_HEADER"], encoding="utf-8") as header:
            text = header.read()
        for name in ("BLOCK_SIZE", "MAX_DATA_LENGTH"):
            with self.subTest(name):
                macro = re.search(rf"#define QOR_ENC1_{name} (\d+)", text)
                self.assertEqual(getattr(qor_enc1, name), int(macro.group(1)))
        self.assertEqual(MODULE.encrypted_size(1), qor_enc1.BLOCK_SIZE)
        self.assertEqual(MODULE.encrypted_size(qor_enc1.MAX_DATA_LENGTH), qor_enc1.MAX_DATA_LENGTH)


class RoundTrip(unittest.TestCase):
    def test_decrypt_undoes_encrypt(self):
        for key in KEYS:
            with MODULE.session(key) as session:
                for length in LENGTHS:
                    with self.subTest(key=key, length=length):
                        data = sample(length)
                        cipher = session.encrypt(data)
                        self.assertEqual(len(cipher), MODULE.encrypted_size(length))
                        self.assertEqual(session.decrypt(cipher, length=length), data)
                        padded = session.decrypt(cipher)
                        self.assertEqual(padded, data + bytes(len(cipher) - length))

    def test_same_key_same_ciphertext_in_every_session(self):
        data = sample(40)
        with MODULE.session(b"one") as a, MODULE.session(b"one") as b, MODULE.session(b"two") as c:
            self.assertEqual(a.encrypt(data), b.encrypt(data))
            self.assertNotEqual(a.encrypt(data), c.encrypt(data))
            # A new key replaces the old one for every later call.
            c.set_key(b"one")
            self.assertEqual(a.encrypt(data), c.encrypt(data))

    def test_pieces_give_the_same_result_as_one_call(self):
        data = sample(8 * 37 + 5)
        with MODULE.session(b"piecewise") as session:
            whole = session.encrypt(data)
            saved = qor_enc1._PIECE
            qor_enc1._PIECE = 16
            try:
                pieces = session.encrypt(data)
                back = session.decrypt(pieces, length=len(data))
            finally:
                qor_enc1._PIECE = saved
        self.assertEqual(pieces, whole)
        self.assertEqual(back, data)
        # Blocks are independent: each 8-byte block enciphers alone.
        with MODULE.session(b"piecewise") as session:
            self.assertEqual(session.encrypt(data[8:16]), whole[8:16])


class Ownership(unittest.TestCase):
    """Every buffer and session the module hands out goes back to it."""

    def test_every_output_buffer_is_freed_once(self):
        handed_out, freed = [], []
        originals = dict(MODULE.fn)

        def recording(name):
            def call(handle, data, length, output, out_length):
                result = originals[name](handle, data, length, output, out_length)
                handed_out.append(output._obj.value)
                return result
            return call

        def free(handle, buffer):
            result = originals["sCRYPT_FreeBuffer"](handle, buffer)
            freed.append((buffer.value, result))
            return result

        MODULE.fn["sCRYPT_EncryptData"] = recording("sCRYPT_EncryptData")
        MODULE.fn["sCRYPT_DecryptData"] = recording("sCRYPT_DecryptData")
        MODULE.fn["sCRYPT_FreeBuffer"] = free
        saved_piece = qor_enc1._PIECE
        qor_enc1._PIECE = 24
        try:
            with MODULE.session(b"owner") as session:
                for length in (0, 5, 24, 100):
                    session.decrypt(session.encrypt(sample(length)), length=length)
        finally:
            MODULE.fn.update(originals)
            qor_enc1._PIECE = saved_piece
        self.assertGreater(len(handed_out), 8)
        self.assertEqual(sorted(handed_out), sorted(address for address, _ in freed))
        self.assertTrue(all(result == 1 for _, result in freed))

    def test_closed_session_is_refused(self):
        session = MODULE.session(b"k")
        handle = session.handle
        session.close()
        session.close()  # a second close is harmless
        self.assertEqual(MODULE.fn["sCRYPT_Initialise"](handle), 0)
        with self.assertRaises(QorError):
            session.encrypt(b"data")


class BadArguments(unittest.TestCase):
    def test_rejected_before_reaching_the_module(self):
        with MODULE.session(b"k") as session:
            cases = [
                ("zero byte in key", lambda: session.set_key(b"abc\0def"), "offset 3"),
                ("zero byte in str key", lambda: MODULE.session("\0x"), "offset 0"),
                ("ciphertext of 13 bytes", lambda: session.decrypt(bytes(13)), "multiple of 8"),
                ("length past the data", lambda: session.decrypt(bytes(16), length=17), "outside"),
                ("negative length", lambda: session.decrypt(bytes(16), length=-1), "outside"),
            ]
            for name, call, message in cases:
                with self.subTest(name):
                    with self.assertRaisesRegex(ValueError, message):
                        call()
            # A refused key leaves the old one in place.
            self.assertEqual(session.encrypt(b"12345678"), MODULE.session(b"k").encrypt(b"12345678"))


class TypesAndRanges(unittest.TestCase):
    """What the module cannot take is refused with an error that says what is
    wrong, before any call reaches it."""

    def test_bad_data_keys_and_lengths(self):
        with MODULE.session(b"k") as session:
            cases = [
                # (name, call, exception, message fragment)
                ("int as data", lambda: session.encrypt(5), TypeError, "bytes-like.*not int"),
                ("list as data", lambda: session.encrypt([1, 2, 3]), TypeError, "bytes-like.*not list"),
                ("str as data", lambda: session.encrypt("text"), TypeError, "bytes-like.*not str"),
                ("None as ciphertext", lambda: session.decrypt(None), TypeError, "bytes-like.*not NoneType"),
                ("int as key", lambda: MODULE.session(5), TypeError, "key must be bytes or str, not int"),
                ("list as key", lambda: session.set_key([1]), TypeError, "key must be bytes or str, not list"),
                ("str as length", lambda: session.decrypt(bytes(8), length="3"), TypeError, "length must be an int"),
                ("float size", lambda: MODULE.encrypted_size(8.0), TypeError, "length must be an int"),
                ("size 2**40", lambda: MODULE.encrypted_size(2 ** 40), ValueError, "outside 0..2147483640"),
                ("size past the limit", lambda: MODULE.encrypted_size(2147483641), ValueError, "outside"),
                ("negative size", lambda: MODULE.encrypted_size(-1), ValueError, "outside"),
            ]
            for name, call, exception, message in cases:
                with self.subTest(name):
                    with self.assertRaisesRegex(exception, message):
                        call()

    def test_encrypted_size_at_the_edges(self):
        for length, expected in [(0, 0), (1, 8), (8, 8), (2147483633, 2147483640), (2147483640, 2147483640)]:
            with self.subTest(length=length):
                self.assertEqual(MODULE.encrypted_size(length), expected)

    def test_every_bytes_like_input_gives_the_same_result(self):
        data = sample(37)
        with MODULE.session(b"views") as session:
            expected = session.encrypt(data)
            inputs = {
                "bytearray": bytearray(data),
                "memoryview": memoryview(data),
                "slice of a view": memoryview(b"xx" + data)[2:],
                "array of bytes": array.array("B", data),
                "array of 32-bit words": array.array("I", data[:36]),
            }
            for name, value in inputs.items():
                with self.subTest(name):
                    want = expected if name != "array of 32-bit words" else session.encrypt(data[:36])
                    self.assertEqual(session.encrypt(value), want)
            self.assertEqual(session.decrypt(bytearray(expected), length=37), data)

    def test_version(self):
        self.assertEqual(qor_enc1.__version__, os.environ.get("QOR_PROJECT_VERSION", qor_enc1.__version__))
        self.assertRegex(qor_enc1.__version__, r"^\d+\.\d+\.\d+$")

    def test_no_module_found_says_where_it_looked(self):
        # A fresh interpreter, with nothing pointing at the module.
        env = {k: v for k, v in os.environ.items() if k not in ("QOR_ENC1_MODULE", "LD_LIBRARY_PATH")}
        with tempfile.TemporaryDirectory() as directory:
            result = subprocess.run([sys.executable, "-c", "import qor_enc1; qor_enc1.Module()"], cwd=directory,
                                    env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=60)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn(b"QorError: cannot find the module", result.stderr)
        self.assertIn(b"QOR_ENC1_MODULE", result.stderr)


if __name__ == "__main__":
    unittest.main()

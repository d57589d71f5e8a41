"""The incremental encryptor and decryptor, the file helpers, key warnings and
what help() and pydoc show, against the built module (QOR_ENC1_MODULE).

The reference for every streamed result is one Session call over the whole
input: blocks are independent, so any way of cutting the input must give the
same bytes.
"""

import array
import errno
import io
import mmap
import os
import pydoc
import random
import socket
import tempfile
import threading
import time
import unittest
import warnings

import qor_enc1
from qor_enc1 import FillCheckError, KeyWarning, Module

MODULE = Module(os.environ["QOR_ENC1_MODULE"])
KEY = b"stream key"


def sample(length, seed=3):
    return bytes((i * 197 + seed * 13 + (i >> 6)) & 0xFF for i in range(length))


def cut(data, sizes):
    """``data`` cut into consecutive pieces of the given sizes (the last piece
    takes what is left)."""
    pieces, start = [], 0
    for size in sizes:
        pieces.append(data[start:start + size])
        start += size
    pieces.append(data[start:])
    return pieces


def read_file(path):
    with open(path, "rb") as f:
        return f.read()


def regular_cuts(data, size):
    return [data[i:i + size] for i in range(0, len(data), size)]


def random_cuts(data, rng):
    sizes, total = [], 0
    while total < len(data):
        size = rng.choice([0, 1, 2, 3, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 1000])
        sizes.append(size)
        total += size
    return cut(data, sizes)


def streamed_encrypt(session, pieces):
    encryptor = session.encryptor()
    return b"".join(bytes(encryptor.update(piece)) for piece in pieces) + bytes(encryptor.finalize())


def streamed_decrypt(session, pieces, length=None, check_fill=True):
    decryptor = session.decryptor(length, check_fill)
    return b"".join(bytes(decryptor.update(piece)) for piece in pieces) + bytes(decryptor.finalize())


class IncrementalEqualsOneCall(unittest.TestCase):
    LENGTHS = [0, 1, 7, 8, 9, 16, 17, 100, 1001]

    def test_pieces_of_every_length_from_1_to_17(self):
        with MODULE.session(KEY) as session:
            for length in self.LENGTHS:
                data = sample(length)
                whole = bytes(session.encrypt(data))
                for size in range(1, 18):
                    with self.subTest(length=length, piece=size):
                        self.assertEqual(streamed_encrypt(session, regular_cuts(data, size)), whole)
                        self.assertEqual(streamed_decrypt(session, regular_cuts(whole, size)),
                                         bytes(session.decrypt(whole)))
                        self.assertEqual(streamed_decrypt(session, regular_cuts(whole, size), length), data)

    def test_random_cuts_including_empty_pieces(self):
        rng = random.Random(16)
        with MODULE.session(KEY) as session:
            for round_number in range(200):
                data = sample(rng.randrange(0, 3000), seed=round_number)
                whole = bytes(session.encrypt(data))
                with self.subTest(round=round_number, length=len(data)):
                    self.assertEqual(streamed_encrypt(session, random_cuts(data, rng)), whole)
                    # A prefix: the bytes after it are data, not zero fill.
                    length = rng.randrange(0, len(data) + 1)
                    self.assertEqual(streamed_decrypt(session, random_cuts(whole, rng), length, check_fill=False),
                                     bytes(session.decrypt(whole, length, check_fill=False)))

    def test_pieces_larger_than_one_module_call(self):
        # Pieces that the binding itself splits into several module calls.
        saved = qor_enc1._PIECE
        qor_enc1._PIECE = 24
        try:
            with MODULE.session(KEY) as session:
                data = sample(301)
                whole = bytes(session.encrypt(data))
                self.assertEqual(streamed_encrypt(session, cut(data, [3, 100, 150])), whole)
                self.assertEqual(streamed_decrypt(session, cut(whole, [5, 123]), 301), data)
        finally:
            qor_enc1._PIECE = saved

    def test_every_bytes_like_piece(self):
        data = sample(40)
        with MODULE.session(KEY) as session:
            whole = bytes(session.encrypt(data))
            with tempfile.TemporaryFile() as backing:
                backing.write(data[30:])
                backing.flush()
                mapped = mmap.mmap(backing.fileno(), 0, access=mmap.ACCESS_READ)
                pieces = [data[:3], bytearray(data[3:11]), memoryview(data)[11:20], array.array("B", data[20:30]),
                          mapped]
                self.assertEqual(streamed_encrypt(session, pieces), whole)
                mapped.close()


class IncrementalErrors(unittest.TestCase):
    def test_misuse_is_refused(self):
        with MODULE.session(KEY) as session:
            encryptor = session.encryptor()
            encryptor.update(b"abc")
            encryptor.finalize()
            decryptor = session.decryptor()
            decryptor.update(bytes(13))
            cases = [
                ("update after finalize", lambda: encryptor.update(b"x"), ValueError, "already"),
                ("finalize twice", encryptor.finalize, ValueError, "already"),
                ("ciphertext not a multiple of 8", decryptor.finalize, ValueError, "13 is not a multiple of 8"),
                ("length past the data", lambda: streamed_decrypt(session, [bytes(16)], 17), ValueError,
                 "outside 0..16"),
                ("negative length", lambda: session.decryptor(-1), ValueError, "outside"),
                # Lengths where a 64-bit rounding up to whole blocks would wrap.
                ("length 2^64 - 1", lambda: session.decryptor(2**64 - 1), ValueError, "outside"),
                ("length 2^63 past the data", lambda: streamed_decrypt(session, [bytes(16)], 2**63), ValueError,
                 "outside 0..16"),
                ("length 2^64 - 7 past the data", lambda: session.decrypt(bytes(16), 2**64 - 7), ValueError,
                 "outside 0..16"),
                ("file length 2^63 past the data", lambda: session.decrypt_file(io.BytesIO(bytes(16)), io.BytesIO(),
                                                                                2**63 - 1), ValueError, "outside"),
                ("str piece", lambda: session.encryptor().update("text"), TypeError, "bytes-like"),
            ]
            for name, call, exception, message in cases:
                with self.subTest(name):
                    with self.assertRaisesRegex(exception, message):
                        call()


class Files(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def path(self, name):
        return os.path.join(self._dir.name, name)

    def test_paths_and_file_objects_round_trip(self):
        with MODULE.session(KEY) as session:
            for length in [0, 5, 8, 1000, 70001]:
                data = sample(length)
                with open(self.path("plain"), "wb") as f:
                    f.write(data)
                with self.subTest(length=length):
                    # Chunks that are not whole blocks: the helper carries the rest.
                    self.assertEqual(session.encrypt_file(self.path("plain"), self.path("cipher"), chunk_size=1001),
                                     length)
                    with open(self.path("cipher"), "rb") as f:
                        self.assertEqual(f.read(), bytes(session.encrypt(data)))
                    target = io.BytesIO()
                    with open(self.path("cipher"), "rb") as source:
                        written = session.decrypt_file(source, target, length, chunk_size=999)
                    self.assertEqual((written, target.getvalue()), (length, data))

    def test_refused_ciphertext_file(self):
        with open(self.path("odd"), "wb") as f:
            f.write(bytes(21))
        with MODULE.session(KEY) as session:
            with self.assertRaisesRegex(ValueError, "21 is not a multiple of 8"):
                session.decrypt_file(self.path("odd"), io.BytesIO())
            with self.assertRaisesRegex(ValueError, "chunk_size"):
                session.encrypt_file(self.path("odd"), io.BytesIO(), chunk_size=0)


class TargetsGetEveryByte(unittest.TestCase):
    """A raw target may take part of a write, or none while it is full; the
    file helpers give it the rest, and never report success with output
    missing."""

    SIZE = 4 << 20

    def through_socket(self, call):
        """Runs ``call(target)`` with a raw non-blocking socket as the target
        while a slow peer reads the other end; returns what reached the peer."""
        ours, peer = socket.socketpair()
        self.addCleanup(ours.close)
        self.addCleanup(peer.close)
        ours.setblocking(False)
        received = []

        def read_all():
            while piece := peer.recv(1 << 16):
                received.append(piece)
                time.sleep(0.0002)

        thread = threading.Thread(target=read_all)
        thread.start()
        try:
            with ours.makefile("wb", buffering=0) as target:
                call(target)
        finally:
            ours.shutdown(socket.SHUT_WR)
            thread.join()
        return b"".join(received)

    def test_non_blocking_socket_gets_everything(self):
        data = sample(self.SIZE + 5)
        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(data))
            got = self.through_socket(lambda target: self.assertEqual(
                session.encrypt_file(io.BytesIO(data), target), len(data)))
            self.assertEqual((len(got), got == cipher), (len(cipher), True))
            got = self.through_socket(lambda target: self.assertEqual(
                session.decrypt_file(io.BytesIO(cipher), target, len(data)), len(data)))
            self.assertEqual((len(got), got == data), (len(data), True))

    def test_short_and_refused_writes(self):
        class Raw(io.RawIOBase):
            """Takes ``answers`` in turn: a count up to what is offered, or
            None (would block)."""

            def __init__(self, answers):
                self.answers, self.kept = list(answers), bytearray()

            def writable(self):
                return True

            def write(self, data):
                answer = self.answers.pop(0) if self.answers else min(3, len(data))
                if isinstance(answer, int) and 0 < answer <= len(data):
                    self.kept += data[:answer]
                return answer

        data = sample(100)
        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(data))
            target = Raw([1, 2, 5])
            self.assertEqual(session.encrypt_file(io.BytesIO(data), target, chunk_size=40), 100)
            self.assertEqual(bytes(target.kept), cipher)
            target = Raw([7])
            self.assertEqual(session.decrypt_file(io.BytesIO(cipher), target, 100), 100)
            self.assertEqual(bytes(target.kept), data)
            cases = [
                # No descriptor to wait on: the error says how much went out.
                ([8, None], BlockingIOError, "cannot be waited for: 8 bytes of the output were written"),
                ([16, 0], OSError, "took none of 80 bytes; 16 bytes"),
                ([200], ValueError, r"write\(\) returned 200 for 96 bytes"),
            ]
            for answers, error, message in cases:
                with self.subTest(answers=answers), self.assertRaisesRegex(error, message):
                    session.encrypt_file(io.BytesIO(data), Raw(answers))


class FilesAreNeverLost(unittest.TestCase):
    """A target path holds either the whole output or what it held before;
    the source's own file is never destroyed."""

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def path(self, name, content=None):
        path = os.path.join(self._dir.name, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path

    def assertOnly(self, files):
        """The folder holds just ``files`` ({name: content}): no temporary
        file is left behind."""
        self.assertEqual({name: read_file(self.path(name)) for name in os.listdir(self._dir.name)}, files)

    def test_in_place_under_any_name(self):
        data = sample(1003)
        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(data))
            plain = self.path("plain", data)
            os.chmod(plain, 0o640)
            self.assertEqual(session.encrypt_file(plain, plain, chunk_size=100), 1003)
            self.assertOnly({"plain": cipher})
            self.assertEqual(os.stat(plain).st_mode & 0o777, 0o640)
            self.assertEqual(session.decrypt_file(plain, plain, 1003, chunk_size=100), 1003)
            self.assertOnly({"plain": data})
            # The same file under another name: a symbolic link stays a
            # link to the replaced file; a hard link's other name keeps the
            # old contents.
            os.symlink("plain", self.path("link"))
            session.encrypt_file(plain, self.path("link"))
            self.assertEqual((os.readlink(self.path("link")), read_file(plain)), ("plain", cipher))
            os.link(plain, self.path("hard"))
            session.decrypt_file(self.path("hard"), plain, 1003)
            self.assertEqual((read_file(plain), read_file(self.path("hard"))), (data, cipher))

    def test_file_object_target_on_the_source_is_refused(self):
        data = sample(64)
        plain = self.path("plain", data)
        with MODULE.session(KEY) as session:
            for call in (session.encrypt_file, lambda source, target: session.decrypt_file(source, target, 64)):
                with open(plain, "r+b") as target, self.assertRaisesRegex(ValueError, "the source's own file"):
                    call(plain, target)
                with open(plain, "rb") as source, open(plain, "r+b") as target, \
                        self.assertRaisesRegex(ValueError, "the source's own file"):
                    call(source, target)
                self.assertOnly({"plain": data})

    def test_errors_leave_the_target_as_it_was(self):
        class FailsPartWay(io.RawIOBase):
            def __init__(self):
                self.calls = 0

            def readable(self):
                return True

            def readinto(self, buffer):
                self.calls += 1
                if self.calls > 2:
                    raise OSError(errno.EIO, "the disk went away")
                buffer[:10] = bytes(10)
                return 10

        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(sample(50)))
            self.path("short", cipher)
            self.path("odd", cipher + b"abc")
            cases = [
                ("length past the data", lambda dst: session.decrypt_file(self.path("short"), dst, 57),
                 ValueError, "length 57 is outside 0..56"),
                ("not a multiple of 8", lambda dst: session.decrypt_file(self.path("odd"), dst, 50),
                 ValueError, "59 is not a multiple of 8"),
                ("source fails part-way", lambda dst: session.encrypt_file(FailsPartWay(), dst, chunk_size=10),
                 OSError, "the disk went away"),
            ]
            for name, call, error, message in cases:
                with self.subTest(name):
                    target = self.path("precious", b"keep me")
                    with self.assertRaisesRegex(error, message):
                        call(target)
                    self.assertOnly({"short": cipher, "odd": cipher + b"abc", "precious": b"keep me"})

    def test_source_returning_more_than_asked_is_named(self):
        class Generous:
            def read(self, size=-1):
                return bytes(size + 1)

        with MODULE.session(KEY) as session, \
                self.assertRaisesRegex(ValueError, r"read\(1024\) returned 1025 bytes, more than asked for"):
            session.encrypt_file(Generous(), io.BytesIO(), chunk_size=1024)


class FillCheck(unittest.TestCase):
    """With a length N that is not a multiple of 8, the last block's 8 - N % 8
    fill bytes must decipher to zero: every way of deciphering raises
    FillCheckError exactly when they do not, and never for data this module
    wrote under the right key."""

    WRONG_KEYS = [b"wrong %d" % i for i in range(16)] + [b"stream kez"]

    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.addCleanup(self._dir.cleanup)

    def decipher_every_way(self, session, cipher, length, check_fill=True):
        """{way: result or the exception raised}."""
        outcomes = {}
        path = os.path.join(self._dir.name, "out")
        ways = {
            "decrypt": lambda: bytes(session.decrypt(cipher, length, check_fill)),
            "decryptor": lambda: streamed_decrypt(session, regular_cuts(cipher, 5), length, check_fill),
            # A seekable source is checked before the target is opened.
            "decrypt_file": lambda: (session.decrypt_file(io.BytesIO(cipher), path, length, 16, check_fill),
                                     read_file(path))[1],
        }
        for way, call in ways.items():
            with open(path, "wb") as f:
                f.write(b"old")
            try:
                outcomes[way] = call()
            except FillCheckError as error:
                outcomes[way] = error
                self.assertEqual(read_file(path), b"old", way)
        return outcomes

    def test_keys_and_every_length_mod_8(self):
        raised = checked = 0
        for length in range(0, 18):
            data = sample(length, seed=length)
            with MODULE.session(KEY) as session:
                cipher = bytes(session.encrypt(data))
                for way, outcome in self.decipher_every_way(session, cipher, length).items():
                    with self.subTest(length=length, key=KEY, way=way):
                        self.assertEqual(outcome, data)
            for key in self.WRONG_KEYS:
                with MODULE.session(key) as session:
                    deciphered = bytes(session.decrypt(cipher))
                    for way, outcome in self.decipher_every_way(session, cipher, length).items():
                        with self.subTest(length=length, key=key, way=way):
                            if any(deciphered[length:]):
                                self.assertIsInstance(outcome, FillCheckError)
                                self.assertIn("wrong key, or damaged or truncated data", str(outcome))
                                raised += 1
                            else:
                                self.assertEqual(outcome, deciphered[:length])
                            checked += length % 8 != 0
                    self.assertEqual(self.decipher_every_way(session, cipher, length, check_fill=False),
                                     dict.fromkeys(["decrypt", "decryptor", "decrypt_file"], deciphered[:length]))
        # A wrong key passes 1 time in 256 at worst: nearly all are caught.
        self.assertGreater(raised, checked * 0.9)

    def test_right_key_never_raises(self):
        rng = random.Random(21)
        with MODULE.session(KEY) as session:
            for length in range(0, 1101):
                data = bytes(rng.getrandbits(8) for _ in range(length))
                cipher = session.encrypt(data)
                with self.subTest(length=length):
                    self.assertEqual(bytes(session.decrypt(cipher, length)), data)
                    self.assertEqual(streamed_decrypt(session, regular_cuts(bytes(cipher), 24), length), data)

    def test_pipe_source_is_checked_when_the_last_block_arrives(self):
        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(sample(37)))
        read_end, write_end = os.pipe()
        os.write(write_end, cipher)
        os.close(write_end)
        target = io.BytesIO()
        with MODULE.session(b"wrong 0") as session, open(read_end, "rb", buffering=0) as source:
            self.assertTrue(any(session.decrypt(cipher)[37:]))
            with self.assertRaises(FillCheckError):
                session.decrypt_file(source, target, 37, chunk_size=16)
        # The pieces before the last block are out; the last block is not.
        self.assertEqual(len(target.getvalue()), 32)


class NonBlockingSources(unittest.TestCase):
    """A non-blocking source answers "nothing yet" (None from a raw read,
    BlockingIOError from some buffered ones): the helpers must wait for the
    rest, never stop there and report success with input left unread."""

    def feed_slowly(self, parts, buffering):
        """A non-blocking pipe's read end (raw or buffered) whose writer
        delivers ``parts`` 0.2 s apart, then closes."""
        read_end, write_end = os.pipe()
        os.set_blocking(read_end, False)

        def writer():
            with os.fdopen(write_end, "wb", buffering=0) as pipe:
                for index, part in enumerate(parts):
                    if index:
                        time.sleep(0.2)
                    pipe.write(part)

        thread = threading.Thread(target=writer)
        thread.start()
        self.addCleanup(thread.join)
        source = os.fdopen(read_end, "rb", buffering=buffering)
        self.addCleanup(source.close)
        return source

    def test_pipe_fed_in_two_parts_is_read_to_the_end(self):
        data = sample(200)
        with MODULE.session(KEY) as session:
            cipher = bytes(session.encrypt(data))
            for buffering in (0, -1):
                with self.subTest("encrypt_file", buffering=buffering):
                    target = io.BytesIO()
                    source = self.feed_slowly([data[:100], data[100:]], buffering)
                    self.assertEqual(session.encrypt_file(source, target, chunk_size=64), 200)
                    self.assertEqual(target.getvalue(), cipher)
                with self.subTest("decrypt_file", buffering=buffering):
                    target = io.BytesIO()
                    source = self.feed_slowly([cipher[:100], cipher[100:]], buffering)
                    self.assertEqual(session.decrypt_file(source, target, 200, chunk_size=64), 200)
                    self.assertEqual(target.getvalue(), data)

    def test_source_that_cannot_be_waited_for_is_an_error(self):
        class NothingYet(io.RawIOBase):
            """Non-blocking, with no descriptor to wait on."""

            def readable(self):
                return True

            def readinto(self, buffer):
                return None

        with MODULE.session(KEY) as session:
            for call in (session.encrypt_file, session.decrypt_file):
                with self.subTest(call.__name__), self.assertRaisesRegex(BlockingIOError, "non-blocking"):
                    call(NothingYet(), io.BytesIO())


class KeyWarnings(unittest.TestCase):
    """Keys that act otherwise than they look are named, as qorcrypt does;
    the key is still used as given."""

    def test_warned_keys(self):
        cases = [
            # (name, key, warning fragment or None)
            ("ordinary", b"k" * 72, None),
            ("empty", b"", "empty"),
            ("73 bytes", b"k" * 73, "only the first 72"),
            ("32767 bytes", b"k" * 32767, "only the first 72"),
            ("32768 bytes", b"k" * 32768, "much shorter"),
            ("40000 bytes as str", "k" * 40000, "much shorter"),
        ]
        for name, key, fragment in cases:
            for how in ("session", "set_key"):
                with self.subTest(name, how=how), warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    if how == "session":
                        MODULE.session(key).close()
                    else:
                        with warnings.catch_warnings():
                            warnings.simplefilter("ignore")
                            session = MODULE.session(b"k")
                        session.set_key(key)
                        session.close()
                    found = [w for w in caught if issubclass(w.category, KeyWarning)]
                    if fragment is None:
                        self.assertEqual(found, [])
                    else:
                        self.assertEqual(len(found), 1, [str(w.message) for w in caught])
                        self.assertIn(fragment, str(found[0].message))
                        # Reported at the caller's line, not inside the binding.
                        self.assertEqual(found[0].filename, __file__)


class Documentation(unittest.TestCase):
    def test_help_names_the_hazards_and_pydoc_lists_no_library(self):
        text = pydoc.render_doc(qor_enc1, renderer=pydoc.plaintext)
        self.assertIn("ECB", text)
        self.assertIn("NOT AUTHENTICATED", text)
        contents = text.split("PACKAGE CONTENTS", 1)[1].split("\n\n", 1)[0] if "PACKAGE CONTENTS" in text else ""
        self.assertNotIn("Qor_enc1", contents)
        self.assertIn("stream", contents)


if __name__ == "__main__":
    unittest.main()

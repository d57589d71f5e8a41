"""Command-line tests of qorcrypt, checked against the module called directly
through the Python binding.

Environment: QORCRYPT (the program), QOR_ENC1_MODULE (the module),
QOR_PARTIAL_MODULE (a library lacking most entry points), and optionally
QOR_CHILD_ENV_* variables that replace the same-named variables for the
qorcrypt processes (so a sanitizer preload meant for this interpreter does
not reach them).
"""

import base64
import fcntl
import os
import pty
import select
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import termios
import threading
import time
import unittest

import qor_enc1
from qor_enc1 import Module

QORCRYPT = os.environ["QORCRYPT"]
MODULE_PATH = os.environ["QOR_ENC1_MODULE"]
PARTIAL_MODULE = os.environ["QOR_PARTIAL_MODULE"]
MODULE = Module(MODULE_PATH)

OK, FAILURE, USAGE, MODULE_ERROR, FILL = 0, 1, 2, 3, 4


def child_environment(extra=None):
    env = dict(os.environ)
    for name, value in os.environ.items():
        if name.startswith("QOR_CHILD_ENV_"):
            target = name[len("QOR_CHILD_ENV_"):]
            if value:
                env[target] = value
            else:
                env.pop(target, None)
    env.update(extra or {})
    return env


def run(args, stdin=b"", env=None, stderr=subprocess.PIPE, program=QORCRYPT, module=True, cwd=None, timeout=60):
    module_args = ["--module", MODULE_PATH] if module and "--module" not in args else []
    return subprocess.run([program, *module_args, *args], input=stdin, stdout=subprocess.PIPE,
                          stderr=stderr, env=child_environment(env), timeout=timeout, check=False, cwd=cwd)


X86_MACHINES = ("x86_64", "i386")


def elf_machine(path):
    """The processor an ELF program is built for: x86_64, i386, or another."""
    with open(path, "rb") as f:
        header = f.read(20)
    machine = int.from_bytes(header[18:20], "little" if header[5] == 1 else "big")
    return {62: "x86_64", 3: "i386"}.get(machine, "other")


QORCRYPT_MACHINE = elf_machine(QORCRYPT)


def cpuinfo_flags():
    """The flags Linux shows for the first processor, or None."""
    try:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            for line in f:
                if line.startswith("flags"):
                    return set(line.split(":", 1)[1].split())
    except OSError:
        pass
    return None


def expected_kernel_line(kernel, constant_time):
    """What qorcrypt says of a kernel after "kernel: "."""
    if constant_time:
        return f"{kernel} (constant-time: key setting and data calls)"
    if QORCRYPT_MACHINE not in X86_MACHINES:
        return f"{kernel} (not constant-time: this build has no AVX-512 VBMI kernel)"
    return f"{kernel} (not constant-time: no AVX-512 VBMI on this processor and system)"


def sample(length, seed=0):
    return bytes((i * 167 + seed * 29 + (i >> 7)) & 0xFF for i in range(length))


def run_with_terminal(start):
    """Runs ``start(terminal)``, which starts qorcrypt with some of its
    streams on a fresh pty and waits for it; returns (its completed process,
    what the terminal showed)."""
    master, slave = pty.openpty()
    try:
        process = start(slave)
        os.close(slave)
        slave = None
        return process, read_terminal_until_quiet(master)
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)


def read_terminal_until_quiet(master):
    """What a pty's far side shows until it has been quiet for half a second
    or is closed (reading a closed pty raises OSError on Linux)."""
    screen = b""
    while select.select([master], [], [], 0.5)[0]:
        try:
            piece = os.read(master, 4096)
        except OSError:
            break
        if not piece:
            break
        screen += piece
    return screen


def direct(key, data, decrypt=False):
    """One module call over the whole input, the reference for every case."""
    with MODULE.session(key) as session:
        return session.decrypt(data) if decrypt else session.encrypt(data)


class Workspace(unittest.TestCase):
    def setUp(self):
        self._dir = tempfile.TemporaryDirectory()
        self.dir = self._dir.name

    def tearDown(self):
        self._dir.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def write(self, name, data):
        with open(self.path(name), "wb") as f:
            f.write(data)
        return self.path(name)

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertRan(self, result, status=OK):
        self.assertEqual(result.returncode, status, result.stderr.decode(errors="replace"))


class RoundTrip(Workspace):
    """Files and pipes, every key source: the ciphertext is the module's own
    and decrypt --length gives the plaintext back."""

    # (key source, key, plaintext length): every source and every kind of
    # length (empty, short, whole block, several chunks' worth) at least once.
    CASES = [
        ("text", b"passphrase", 0),
        ("text", b"passphrase", 13),
        ("env", b"from the environment", 1),
        ("file", b"file key with newline\n", 8),
        ("file", bytes(range(1, 200)), 4096 + 3),  # longer than the 72 bytes that count
    ]

    def key_args(self, source, key):
        if source == "text":
            return ["--key", key.decode()], None
        if source == "env":
            return ["--key-env", "QORCRYPT_TEST_KEY"], {"QORCRYPT_TEST_KEY": key.decode()}
        return ["--key-file", self.write("key", key)], None

    def test_files_and_pipes(self):
        for source, key, length in self.CASES:
            key_args, env = self.key_args(source, key)
            data = sample(length, seed=length)
            expected = direct(key, data)
            with self.subTest(source=source, key=key[:12], length=length, via="files"):
                self.write("plain", data)
                self.assertRan(run(["encrypt", *key_args, self.path("plain"), "-o", self.path("cipher")], env=env))
                self.assertEqual(self.read("cipher"), expected)
                self.assertRan(run(["decrypt", *key_args, "--length", str(length), self.path("cipher"),
                                    "--output", self.path("back")], env=env))
                self.assertEqual(self.read("back"), data)
            with self.subTest(source=source, key=key[:12], length=length, via="pipes"):
                encrypted = run(["encrypt", *key_args], stdin=data, env=env)
                self.assertRan(encrypted)
                self.assertEqual(encrypted.stdout, expected)
                # Without --length the zero fill of the last block comes too.
                padded = run(["decrypt", *key_args, "-"], stdin=encrypted.stdout, env=env)
                self.assertRan(padded)
                self.assertEqual(padded.stdout, direct(key, expected, decrypt=True))
                self.assertEqual(padded.stdout, data + bytes(len(expected) - length))

    def test_length_cuts_the_output(self):
        data = sample(21)
        cipher = direct(b"k", data)
        cipher_file = self.write("cipher", cipher)
        # A prefix of the plaintext is followed by data, not by zero fill:
        # it takes --no-fill-check, and without it is refused.
        for length, via, check in [(0, "file", True), (1, "pipe", False), (20, "file", False), (21, "pipe", True),
                                   (24, "file", True), (1, "file", True), (20, "pipe", True)]:
            with self.subTest(length=length, via=via, check=check):
                args = ["decrypt", "--key", "k", "--length", str(length)] + ([] if check else ["--no-fill-check"])
                result = run(args + [cipher_file]) if via == "file" else run(args, stdin=cipher)
                if check and length % 8 and length < 21:
                    self.assertRan(result, FILL)
                    self.assertEqual(result.stdout, b"")
                else:
                    self.assertRan(result)
                    self.assertEqual(result.stdout, (data + bytes(3))[:length])


class Chunking(Workspace):
    """Chunked streaming equals one module call over the whole input."""

    def test_chunks_equal_one_call(self):
        key = b"chunk key"
        # Inputs shorter than, equal to, and a few chunks longer than a chunk,
        # ending on a block boundary or not.
        for chunk, length in [(8, 7), (8, 49), (16, 48), (24, 200), (24, 201), (1 << 20, 200)]:
            data = sample(length, seed=chunk)
            whole = direct(key, data)
            with self.subTest(chunk=chunk, length=length):
                encrypted = run(["encrypt", "--key", "chunk key", "--chunk-size", str(chunk)], stdin=data)
                self.assertRan(encrypted)
                self.assertEqual(encrypted.stdout, whole)
                self.write("cipher", whole)
                decrypted = run(["decrypt", "--key", "chunk key", "--chunk-size", str(chunk),
                                 "--length", str(length), self.path("cipher")])
                self.assertRan(decrypted)
                self.assertEqual(decrypted.stdout, data)

    def test_short_pipe_writes_still_fill_whole_chunks(self):
        # A writer that delivers 3 bytes at a time: a reader that took each
        # short read as a chunk would pad mid-stream and change the output.
        data = sample(100)
        with subprocess.Popen([QORCRYPT, "--module", MODULE_PATH, "encrypt", "--key", "k", "--chunk-size", "16"],
                              stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              env=child_environment()) as process:
            for i in range(0, len(data), 3):
                process.stdin.write(data[i:i + 3])
                process.stdin.flush()
            process.stdin.close()
            out = process.stdout.read()
            err = process.stderr.read()
            self.assertEqual(process.wait(timeout=60), OK, err)
        self.assertEqual(out, direct(b"k", data))


class Failures(Workspace):
    """Bad input: a clear message naming the problem and a nonzero status."""

    def test_error_table(self):
        self.write("plain", sample(16))
        self.write("odd", sample(13))
        self.write("zero key", b"abcd\0ef")
        self.write("text", b"not a shared library")
        os.mkdir(self.path("folder"))
        missing = self.path("no such file")
        cases = [
            # (name, args, stdin, status, fragment of the message)
            ("missing input", ["encrypt", "--key", "k", missing], b"", FAILURE, "no such file"),
            ("input is a directory", ["encrypt", "--key", "k", self.path("folder")], b"", FAILURE, "directory"),
            ("missing key file", ["encrypt", "--key-file", missing, self.path("plain")], b"", FAILURE,
             "no such file"),
            ("zero byte in key file", ["encrypt", "--key-file", self.path("zero key")], b"x", FAILURE,
             "zero byte at offset 4"),
            ("unset key variable", ["encrypt", "--key-env", "QORCRYPT_UNSET_VARIABLE"], b"x", FAILURE,
             "QORCRYPT_UNSET_VARIABLE"),
            ("decrypt 13-byte file", ["decrypt", "--key", "k", self.path("odd")], b"", FAILURE,
             "13 bytes, not a multiple of 8"),
            ("decrypt 13 bytes from a pipe", ["decrypt", "--key", "k", "--chunk-size", "8"], sample(13), FAILURE,
             "13 bytes, not a multiple of 8"),
            ("length past the file", ["decrypt", "--key", "k", "--length", "17", self.path("plain")], b"",
             FAILURE, "--length 17"),
            ("length past the pipe", ["decrypt", "--key", "k", "--length", "17"], sample(16), FAILURE,
             "--length 17"),
            ("output directory missing", ["encrypt", "--key", "k", "-o", os.path.join(missing, "out")], b"x",
             FAILURE, "cannot create"),
            ("output is a directory", ["encrypt", "--key", "k", "-o", self.path("folder")], b"x", FAILURE,
             "is a directory"),
            ("output twice", ["encrypt", "--key", "k", "-o", self.path("a"), "-o", self.path("b")], b"x", USAGE,
             "--output given twice"),
            ("length twice", ["decrypt", "--key", "k", "--length", "1", "--length=2"], b"", USAGE,
             "--length given twice"),
            ("no key", ["encrypt"], b"x", USAGE, "no key"),
            ("two keys", ["encrypt", "--key", "a", "--key-env", "B"], b"x", USAGE, "only one"),
            ("no command", [], b"", USAGE, "no command"),
            ("unknown option", ["encrypt", "--key", "k", "--frobnicate"], b"", USAGE, "--frobnicate"),
            ("length for encrypt", ["encrypt", "--key", "k", "--length", "3"], b"", USAGE, "decrypt only"),
            ("length not a number", ["decrypt", "--key", "k", "--length", "-5"], b"", USAGE, "-5"),
            ("chunk not whole blocks", ["encrypt", "--key", "k", "--chunk-size", "12"], b"", USAGE, "multiple of 8"),
            ("module missing", ["--module", missing, "info"], b"", MODULE_ERROR, "does not exist"),
            ("module not a library", ["--module", self.path("text"), "info"], b"", MODULE_ERROR, "cannot load"),
            ("module lacks entry points", ["--module", PARTIAL_MODULE, "encrypt", "--key", "k"], b"x",
             MODULE_ERROR, "no entry point sCRYPT_Initialise"),
        ]
        for name, args, stdin, status, fragment in cases:
            with self.subTest(name):
                result = run(args, stdin=stdin)
                message = result.stderr.decode(errors="replace")
                self.assertEqual(result.returncode, status, message)
                self.assertIn(fragment.lower(), message.lower())
                self.assertTrue(message.startswith("qorcrypt: "), message)

    def test_failed_run_leaves_output_intact(self):
        self.write("odd", sample(13))
        self.write("plain", sample(40))
        self.write("zero key", b"\0")
        self.write("cipher", direct(b"k", sample(13)))
        old = b"precious old contents"
        cases = [
            ("missing input", ["encrypt", "--key", "k", self.path("gone")], b""),
            ("zero byte in key", ["encrypt", "--key-file", self.path("zero key"), self.path("plain")], b""),
            ("odd file", ["decrypt", "--key", "k", self.path("odd")], b""),
            # Fails after two whole chunks are already in the temporary file.
            ("odd pipe", ["decrypt", "--key", "k", "--chunk-size", "8"], sample(21)),
            ("length past the pipe", ["decrypt", "--key", "k", "--chunk-size", "8", "--length", "41"],
             direct(b"k", sample(40))),
            ("partial module", ["--module", PARTIAL_MODULE, "encrypt", "--key", "k", self.path("plain")], b""),
            # "wrong" gives 13 bytes whose last block's fill is not zero.
            ("wrong key, file", ["decrypt", "--key", "wrong", "--length", "13", self.path("cipher")], b""),
            ("wrong key, pipe", ["decrypt", "--key", "wrong", "--length", "37", "--chunk-size", "8"],
             direct(b"k", sample(40))),
        ]
        for name, args, stdin in cases:
            with self.subTest(name):
                self.write("out", old)
                before = sorted(os.listdir(self.dir))
                result = run([*args, "-o", self.path("out")], stdin=stdin)
                self.assertNotEqual(result.returncode, OK)
                self.assertEqual(self.read("out"), old)
                self.assertEqual(sorted(os.listdir(self.dir)), before)

    def test_success_replaces_output_and_keeps_its_mode(self):
        self.write("plain", sample(30))
        self.write("out", b"old")
        os.chmod(self.path("out"), 0o640)
        before = sorted(os.listdir(self.dir))
        self.assertRan(run(["encrypt", "--key", "k", self.path("plain"), "-o", self.path("out")]))
        self.assertEqual(self.read("out"), direct(b"k", sample(30)))
        self.assertEqual(os.stat(self.path("out")).st_mode & 0o777, 0o640)
        self.assertEqual(sorted(os.listdir(self.dir)), before)


class FillCheck(Workspace):
    """decrypt --length N: the 8 - N mod 8 fill bytes of the last block must
    decipher to zero. Under a wrong key they do only by chance, so qorcrypt
    reports exactly the cases whose deciphered fill is not zero."""

    KEY = b"the right key"
    WRONG_KEYS = [b"wrong key %d" % i for i in range(20)] + [b"the right kez", b"The right key"]

    def test_keys_and_every_length_mod_8(self):
        reported = checked = 0
        for length in range(0, 18):
            data = sample(length, seed=length)
            cipher = direct(self.KEY, data)
            cipher_file = self.write("cipher", cipher)
            for index, key in enumerate([self.KEY] + self.WRONG_KEYS):
                deciphered = direct(key, cipher, decrypt=True)
                fill_is_zero = not any(deciphered[length:])
                # Files are checked before the output starts; a pipe in
                # 8-byte chunks meets the last block after the others.
                via = ["file", "pipe"][index % 2]
                args = ["decrypt", "--key", key.decode(), "--length", str(length), "--chunk-size", "8"]
                with self.subTest(length=length, key=key, via=via):
                    result = run(args + [cipher_file]) if via == "file" else run(args, stdin=cipher)
                    if key == self.KEY or fill_is_zero:
                        self.assertRan(result)
                        self.assertEqual(result.stdout, deciphered[:length])
                    else:
                        self.assertRan(result, FILL)
                        self.assertIn(b"the last block's fill bytes are not zero: wrong key, or damaged or "
                                      b"truncated data", result.stderr)
                        self.assertEqual(result.stdout, b"" if via == "file" else deciphered[:length // 8 * 8])
                        reported += 1
                    checked += length % 8 != 0 and key != self.KEY
        # 1 in 256 at worst lets a wrong key through: nearly all are caught.
        self.assertGreater(reported, checked * 0.9)

    def test_damaged_last_block_and_turning_the_check_off(self):
        data = sample(13)
        cipher = bytearray(direct(self.KEY, data))
        cipher[-1] ^= 0x40
        damaged = self.write("damaged", cipher)
        deciphered = direct(self.KEY, bytes(cipher), decrypt=True)
        self.assertTrue(any(deciphered[13:]))
        args = ["decrypt", "--key", self.KEY.decode(), "--length", "13"]
        self.assertRan(run([*args, damaged]), FILL)
        result = run([*args, "--no-fill-check", damaged])
        self.assertRan(result)
        self.assertEqual(result.stdout, deciphered[:13])
        # Without --length there is no plaintext end, so nothing to check.
        self.assertRan(run(["decrypt", "--key", self.KEY.decode(), damaged]))
        self.assertRan(run(["encrypt", "--key", "k", "--no-fill-check"]), USAGE)


def base64_lines(text):
    """The ciphertext in qorcrypt's base64 text, checking its form on the
    way: RFC 4648 alphabet, lines of 64 characters but the last, each ended
    by a newline, nothing at all for an empty ciphertext."""
    if not text:
        return b""
    assert text.endswith(b"\n"), text[-80:]
    lines = text[:-1].split(b"\n")
    assert all(len(line) == 64 for line in lines[:-1]) and 0 < len(lines[-1]) <= 64, [len(x) for x in lines]
    return base64.b64decode(b"".join(lines), validate=True)


class Reporting(Workspace):
    def test_info_matches_the_module(self):
        result = run(["info"])
        self.assertRan(result)
        fields = dict(line.split(":", 1) for line in result.stdout.decode().splitlines())
        fields = {name: value.strip() for name, value in fields.items()}
        name, version, class_code = MODULE.info()
        self.assertEqual(fields["algorithm"], name)
        self.assertEqual(float(fields["version"]), version)
        self.assertEqual(int(fields["class code"]), class_code)
        self.assertEqual(os.path.realpath(fields["module"]), os.path.realpath(MODULE_PATH))

    def test_kernel_named_by_version_and_info_alike(self):
        version_line = run(["--version"]).stdout.decode().splitlines()[2]
        info = dict(line.split(":", 1) for line in run(["info"]).stdout.decode().splitlines())
        self.assertEqual(version_line, "kernel: " + info["kernel"].strip())
        # A module that cannot be loaded takes nothing from the kernel line.
        result = run(["--version", "--module", self.path("no-such-module.so")])
        self.assertRan(result)
        self.assertEqual(result.stdout.decode().splitlines()[2], version_line)

    def test_constant_time_exactly_where_the_processor_offers_avx512_vbmi(self):
        # Independent of the binding: the flags Linux shows are those the
        # processor has and the system saves the registers of.
        flags = cpuinfo_flags()
        if flags is None or QORCRYPT_MACHINE not in X86_MACHINES:
            self.skipTest("no x86 flags line in /proc/cpuinfo for this build")
        line = run(["--version"]).stdout.decode().splitlines()[2]
        vbmi = {"avx512f", "avx512bw", "avx512vbmi"} <= flags
        self.assertEqual("(constant-time: key setting and data calls)" in line, vbmi, line)
        self.assertEqual("(not constant-time: no AVX-512 VBMI on this processor and system)" in line, not vbmi, line)

    def test_kernel_for_other_processors(self):
        # --cpu-features (for tests) stands in for the processor. The order
        # is the documented one (docs/performance.md): on Intel, the one-table
        # VBMI kernel, then the gather kernels, then the portable one; on
        # others a two-table VBMI kernel (the eight-register one in 32-bit
        # code), else the portable kernel.
        # (features, kernel in x86-64 code, kernel in 32-bit code)
        cases = [
            ("none", "portable", "portable"),
            ("avx2", "portable", "portable"),
            ("avx2,avx512f", "portable", "portable"),
            ("avx2,intel", "avx2-gather", "avx2-gather"),
            ("avx2,avx512f,intel", "avx512-gather", "avx512-gather"),
            ("avx2,avx512f,avx512vbmi", "avx512-vbmi", "avx512-vbmi-eight"),
            ("avx2,avx512f,avx512vbmi,intel", "avx512-vbmi-quarters", "avx512-vbmi-quarters"),
        ]
        for features, wide, narrow in cases:
            with self.subTest(features):
                result = run(["--version", "--cpu-features", features])
                self.assertRan(result)
                line = result.stdout.decode().splitlines()[2]
                if QORCRYPT_MACHINE not in X86_MACHINES:
                    self.assertEqual(line, "kernel: " + expected_kernel_line("portable", False))
                    continue
                kernel = wide if QORCRYPT_MACHINE == "x86_64" else narrow
                self.assertEqual(line, "kernel: " + expected_kernel_line(kernel, "avx512vbmi" in features))
        result = run(["--version", "--cpu-features", "avx2,sse9"])
        self.assertRan(result, USAGE)
        self.assertIn(b"'sse9'", result.stderr)

    def test_the_binding_names_the_kernel_qorcrypt_names(self):
        # The binding applies its own copy of the module's rule to what the
        # system reports; qorcrypt compiles the module's. Every combination.
        if QORCRYPT_MACHINE not in X86_MACHINES:
            self.skipTest("one kernel only in this build")
        names = ["avx2", "avx512f", "avx512vbmi", "intel"]
        for mask in range(1 << len(names)):
            chosen = [name for bit, name in enumerate(names) if mask >> bit & 1]
            with self.subTest(chosen):
                line = run(["--version", "--cpu-features", ",".join(chosen) or "none"]).stdout.decode().splitlines()[2]
                features = frozenset(chosen) - {"intel"}
                kernel, constant_time = qor_enc1._kernel_for(features, "intel" in chosen, QORCRYPT_MACHINE == "i386")
                self.assertEqual(line, "kernel: " + expected_kernel_line(kernel, constant_time))

    def test_progress_only_on_a_terminal(self):
        data = sample(4096)
        args = ["encrypt", "--key", "k", "--chunk-size", "64", "--progress-delay-ms", "0", "-o", self.path("out")]
        self.write("plain", data)
        piped = run([*args, self.path("plain")])
        self.assertRan(piped)
        self.assertEqual(piped.stderr, b"")

        # A file's size is known: a bar, the rate and the time left. Standard
        # input's is not: the amount and the rate.
        rate = rb"\d+\.\d MiB/s"
        for name, input_args, shows in [("file", [self.path("plain")], [rb"100%", rate, rb"\d+:\d\d left"]),
                                        ("standard input", [], [rb"encrypt \d+\.\d MiB  " + rate])]:
            with self.subTest(name):
                shown, screen = run_with_terminal(lambda terminal: run([*args, *input_args], stdin=data,
                                                                       stderr=terminal))
                self.assertEqual(shown.returncode, OK, screen)
                for pattern in shows:
                    self.assertRegex(screen, pattern)
                self.assertTrue(screen.endswith(b"\n"), screen)
                # The bar goes to the terminal only; the output is the plain result.
                self.assertEqual(self.read("out"), direct(b"k", data))

    def test_no_progress_over_output_on_the_same_terminal(self):
        # -a text (and a plaintext) may go to the terminal that standard
        # error is on: the bar would overwrite its lines, so none is drawn.
        data = sample(4096)
        self.write("plain", data)
        shown, screen = run_with_terminal(lambda terminal: subprocess.run(
            [QORCRYPT, "--module", MODULE_PATH, "encrypt", "-a", "--key", "k", "--chunk-size", "64",
             "--progress-delay-ms", "0", self.path("plain")], stdin=subprocess.DEVNULL, stdout=terminal,
            stderr=terminal, env=child_environment(), timeout=60, check=False))
        self.assertEqual(shown.returncode, OK, screen)
        self.assertNotIn(b"MiB", screen)
        self.assertEqual(base64_lines(screen.replace(b"\r\n", b"\n")), direct(b"k", data))

    def test_interrupt_ends_the_progress_line(self):
        master, slave = pty.openpty()
        try:
            process = subprocess.Popen([QORCRYPT, "--module", MODULE_PATH, "encrypt", "--key", "k", "--chunk-size",
                                        "8", "--progress-delay-ms", "0"], stdin=subprocess.PIPE,
                                       stdout=subprocess.DEVNULL, stderr=slave, env=child_environment())
            os.close(slave)
            slave = None
            process.stdin.write(bytes(16))
            process.stdin.flush()
            screen = b""
            while b"MiB" not in screen and select.select([master], [], [], 10)[0]:
                screen += os.read(master, 4096)
            process.send_signal(signal.SIGINT)
            self.assertEqual(process.wait(timeout=30), -signal.SIGINT)
            screen += read_terminal_until_quiet(master)
            process.stdin.close()
        finally:
            if slave is not None:
                os.close(slave)
            os.close(master)
        self.assertIn(b"MiB", screen)
        self.assertTrue(screen.endswith(b"\n"), screen)


def key_warning_lines(stderr):
    return [line for line in stderr.decode().splitlines() if "warning" in line]


class CommandLineForms(Workspace):
    """Spellings a user reaches for: -oFILE, --output=FILE, and -- before a
    file name that starts with a dash."""

    def test_spellings_give_the_same_output(self):
        data = sample(19)
        self.write("-plain", data)
        expected = direct(b"k", data)
        cases = [
            ("-o FILE", ["-o", self.path("out")]),
            ("-oFILE", ["-o" + self.path("out")]),
            ("--output=FILE", ["--output=" + self.path("out")]),
        ]
        for name, output_args in cases:
            with self.subTest(name):
                self.assertRan(run(["encrypt", "--key", "k", *output_args, "--", "-plain"], cwd=self.dir))
                self.assertEqual(self.read("out"), expected)
                os.remove(self.path("out"))


class OutputKinds(Workspace):
    """-o FILE must never replace what FILE is: only a regular file (or a new
    name) goes through a temporary file and a rename; everything else is
    written as it stands."""

    DATA = sample(29)

    def encrypt_to(self, target):
        self.write("plain", self.DATA)
        return run(["encrypt", "--key", "k", self.path("plain"), "-o", target])

    def assertNoTemporaryLeft(self):
        self.assertEqual([n for n in os.listdir(self.dir) if n.endswith(".qorcrypt-tmp")], [])

    def test_regular_new_and_linked_files(self):
        expected = direct(b"k", self.DATA)
        # (name, prepare() -> path given to -o, the file whose bytes change)
        cases = [
            ("new name", lambda: self.path("new"), "new"),
            ("regular file", lambda: self.write("old", b"old"), "old"),
            ("symlink to a file", lambda: (self.write("target", b"old"),
                                           os.symlink("target", self.path("link")), self.path("link"))[2], "target"),
            ("symlink to a symlink", lambda: (self.write("deep", b"old"), os.symlink("deep", self.path("mid")),
                                              os.symlink("mid", self.path("top")), self.path("top"))[3], "deep"),
        ]
        for name, prepare, changed in cases:
            with self.subTest(name):
                given = prepare()
                links_before = {n: os.readlink(self.path(n)) for n in os.listdir(self.dir)
                                if os.path.islink(self.path(n))}
                self.assertRan(self.encrypt_to(given))
                self.assertEqual(self.read(changed), expected)
                self.assertFalse(os.path.islink(self.path(changed)))
                # Links stay links, pointing where they did.
                self.assertEqual({n: os.readlink(self.path(n)) for n in os.listdir(self.dir)
                                  if os.path.islink(self.path(n))}, links_before)
                self.assertNoTemporaryLeft()

    def test_dangling_symlink_is_refused_and_left_alone(self):
        os.symlink("nowhere", self.path("dangling"))
        result = self.encrypt_to(self.path("dangling"))
        self.assertRan(result, FAILURE)
        self.assertIn(b"symbolic link", result.stderr)
        self.assertEqual(os.readlink(self.path("dangling")), "nowhere")
        self.assertFalse(os.path.exists(self.path("nowhere")))
        self.assertNoTemporaryLeft()

    def test_replaced_file_keeps_mode_and_owner(self):
        for mode, owner in [(0o640, None), (0o604, None), (0o2750, (4321, 4322))]:
            with self.subTest(mode=oct(mode), owner=owner):
                if owner and os.geteuid() != 0:
                    self.skipTest("only root may give a file to another owner")
                out = self.write("out", b"old")
                if owner:
                    os.chown(out, *owner)
                os.chmod(out, mode)
                self.assertRan(self.encrypt_to(out))
                status = os.stat(out)
                self.assertEqual(stat.S_IMODE(status.st_mode), mode)
                if owner:
                    self.assertEqual((status.st_uid, status.st_gid), owner)
                self.assertEqual(self.read("out"), direct(b"k", self.DATA))

    def test_hard_link_warning(self):
        self.write("out", b"old")
        os.link(self.path("out"), self.path("other name"))
        result = self.encrypt_to(self.path("out"))
        self.assertRan(result)
        self.assertIn(b"hard link", result.stderr)
        self.assertEqual(self.read("out"), direct(b"k", self.DATA))
        self.assertEqual(self.read("other name"), b"old")

    def test_fifo_is_written_through(self):
        fifo = self.path("fifo")
        os.mkfifo(fifo)
        received = []
        reader = threading.Thread(target=lambda: received.append(open(fifo, "rb").read()))
        reader.start()
        result = self.encrypt_to(fifo)
        reader.join(timeout=30)
        self.assertRan(result)
        self.assertEqual(received, [direct(b"k", self.DATA)])
        self.assertTrue(stat.S_ISFIFO(os.lstat(fifo).st_mode))
        self.assertNoTemporaryLeft()

    def test_socket_is_written_through(self):
        path = self.path("sock")
        received = []
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as server:
            server.bind(path)
            server.listen(1)

            def serve():
                connection, _ = server.accept()
                with connection:
                    chunks = []
                    while piece := connection.recv(4096):
                        chunks.append(piece)
                    received.append(b"".join(chunks))

            thread = threading.Thread(target=serve)
            thread.start()
            result = self.encrypt_to(path)
            thread.join(timeout=30)
        self.assertRan(result)
        self.assertEqual(received, [direct(b"k", self.DATA)])
        self.assertTrue(stat.S_ISSOCK(os.lstat(path).st_mode))

    def test_character_device_is_written_through(self):
        if os.geteuid() != 0:
            self.skipTest("mknod needs root")
        device = self.path("null")
        # A private null device (1, 3) in the scratch folder, never /dev/null.
        os.mknod(device, 0o666 | stat.S_IFCHR, os.makedev(1, 3))
        result = self.encrypt_to(device)
        self.assertRan(result)
        status = os.lstat(device)
        self.assertTrue(stat.S_ISCHR(status.st_mode))
        self.assertEqual(status.st_rdev, os.makedev(1, 3))
        self.assertNoTemporaryLeft()

    def test_descriptor_names_write_to_the_descriptor(self):
        self.write("plain", self.DATA)
        for name in ["/dev/stdout", "/proc/self/fd/1", "/dev/fd/1"]:
            with self.subTest(name):
                result = run(["encrypt", "--key", "k", self.path("plain"), "-o", name])
                self.assertRan(result)
                self.assertEqual(result.stdout, direct(b"k", self.DATA))
        # Appending through the name keeps what the shell's >> opened.
        with open(self.path("log"), "wb") as log:
            log.write(b"head")
            log.flush()
            with open(self.path("log"), "ab") as appended:
                subprocess.run([QORCRYPT, "--module", MODULE_PATH, "encrypt", "--key", "k", self.path("plain"),
                                "-o", "/dev/stdout"], stdout=appended, env=child_environment(), check=True,
                               timeout=60)
        self.assertEqual(self.read("log"), b"head" + direct(b"k", self.DATA))


class Signals(Workspace):
    """A signal the parent ignored (nohup, a background job) is left ignored;
    one that ends the run leaves the old output and no temporary file."""

    def start(self, ignored=(), output=None):
        def child_setup():
            for number in ignored:
                signal.signal(number, signal.SIG_IGN)
        args = [QORCRYPT, "--module", MODULE_PATH, "encrypt", "--key", "k", "--chunk-size", "8"]
        if output:
            args += ["-o", output]
        return subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                env=child_environment(), preexec_fn=child_setup)

    def test_signals(self):
        data = sample(64)
        # (signal, ignored at start, output file?, expected end)
        cases = [
            (signal.SIGHUP, True, True, "finishes"),
            (signal.SIGTERM, True, False, "finishes"),
            (signal.SIGINT, True, True, "finishes"),
            (signal.SIGHUP, False, True, "killed"),
            (signal.SIGINT, False, True, "killed"),
            (signal.SIGTERM, False, True, "killed"),
        ]
        for number, ignored, to_file, end in cases:
            with self.subTest(signal=number.name, ignored=ignored, to_file=to_file):
                out = self.write("out", b"old") if to_file else None
                process = self.start([number] if ignored else [], out)
                process.stdin.write(data[:16])
                process.stdin.flush()
                # Wait until the first chunk has gone through, so the handlers
                # are in place and the temporary file exists.
                deadline = time.monotonic() + 30
                while to_file and len(os.listdir(self.dir)) < 2 and time.monotonic() < deadline:
                    time.sleep(0.01)
                time.sleep(0.1)
                process.send_signal(number)
                time.sleep(0.1)
                try:
                    process.stdin.write(data[16:])
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                stdout, stderr = process.stdout.read(), process.stderr.read()
                process.wait(timeout=30)
                process.stdout.close()
                process.stderr.close()
                if end == "finishes":
                    self.assertEqual(process.returncode, OK, stderr)
                    got = self.read("out") if to_file else stdout
                    self.assertEqual(got, direct(b"k", data))
                else:
                    self.assertEqual(process.returncode, -number, stderr)
                    self.assertEqual(self.read("out"), b"old")
                    self.assertEqual(os.listdir(self.dir), ["out"])
                if to_file:
                    os.remove(out)


class LengthAndKeys(Workspace):
    def test_length_stops_reading_an_endless_input(self):
        for length in [0, 1, 100, 3 * 1024 * 1024 + 5]:
            with self.subTest(length=length):
                # Zero bytes are no ciphertext of ours: their fill is noise.
                result = subprocess.run([QORCRYPT, "--module", MODULE_PATH, "decrypt", "--key", "k", "--length",
                                         str(length), "--no-fill-check", "/dev/zero"], stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, env=child_environment(), timeout=30, check=False)
                self.assertRan(result)
                blocks = (length + 7) // 8 * 8
                self.assertEqual(result.stdout, direct(b"k", bytes(blocks), decrypt=True)[:length])

    def test_lengths_near_the_top_of_the_range_are_refused(self):
        # Rounding such a length up to whole blocks wrapped to zero, and the
        # read loop asked for nothing for ever: the time limit catches a hang.
        cipher = direct(b"k", sample(4096))
        cipher_file = self.write("cipher", cipher)
        lengths = [2**63 - 1, 2**63, 2**63 + 1, 2**64 - 9, 2**64 - 8, 2**64 - 7, 2**64 - 2, 2**64 - 1]
        inputs = [("empty pipe", [], b""), ("4096-byte pipe", [], cipher), ("4096-byte file", [cipher_file], b""),
                  ("pipe in 8-byte chunks", ["--chunk-size", "8"], cipher),
                  ("base64 file", ["-a", self.write("cipher.a", base64.encodebytes(cipher))], b"")]
        for length in lengths:
            for name, args, stdin in inputs:
                with self.subTest(length=length, input=name):
                    result = run(["decrypt", "--key", "k", "--length", str(length), *args], stdin=stdin, timeout=20)
                    self.assertRan(result, FAILURE)
                    self.assertIn(f"--length {length} is more than the".encode(), result.stderr)

    def test_length_does_not_wait_for_the_end_of_a_pipe(self):
        # The writer keeps the pipe open: qorcrypt must end once it has the
        # three blocks that hold 20 bytes instead of waiting for more; as
        # base64, the 32 characters of those blocks.
        for name, args, given in [("raw", [], bytes(24)), ("base64", ["-a"], base64.b64encode(bytes(24)))]:
            with self.subTest(name), subprocess.Popen(
                    [QORCRYPT, "--module", MODULE_PATH, "decrypt", "--key", "k", "--length", "20", "--no-fill-check",
                     *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                    env=child_environment()) as process:
                process.stdin.write(given)
                process.stdin.flush()
                self.assertEqual(process.wait(timeout=30), OK, process.stderr.read())
                self.assertEqual(process.stdout.read(), direct(b"k", bytes(24), decrypt=True)[:20])
                process.stdin.close()

    def test_key_file_newline_warning(self):
        data = sample(11)
        # (file contents, warned?)
        cases = [(b"secret\n", True), (b"secret", False), (b"two\nlines", False), (b"\n", True)]
        for key, warned in cases:
            with self.subTest(key=key):
                result = run(["encrypt", "--key-file", self.write("key", key)], stdin=data)
                self.assertRan(result)
                # The key is still taken as it stands, newline and all.
                self.assertEqual(result.stdout, direct(key, data))
                newline_warnings = [line for line in key_warning_lines(result.stderr) if "newline" in line]
                self.assertEqual(len(newline_warnings), 1 if warned else 0, result.stderr)

    def test_version(self):
        for flag in ["--version", "-V"]:
            with self.subTest(flag):
                result = run([flag])
                self.assertRan(result)
                lines = result.stdout.decode().splitlines()
                # One version for the project and its tools.
                self.assertEqual(lines[0], "qorcrypt " + os.environ["QOR_PROJECT_VERSION"])
                name, version, class_code = MODULE.info()
                self.assertTrue(lines[1].startswith(f"module {version:.1f} ({name}, class {class_code})"), lines[1])
                self.assertEqual(lines[2], "kernel: " + expected_kernel_line(MODULE.kernel, MODULE.constant_time))


class Terminal(Workspace):
    """A person at a terminal: keys typed at a prompt without echo (twice for
    encryption), and no ciphertext written onto the terminal unless asked."""

    def on_terminal(self, args, lines=(), stdout_on_terminal=False):
        """Runs qorcrypt with a pty as its controlling terminal, typing each of
        ``lines`` once a prompt shows. Returns (status, stdout, stderr, what
        the terminal showed, the terminal's flags afterwards)."""
        master, slave = pty.openpty()
        try:
            def controlling_terminal():
                fcntl.ioctl(slave, termios.TIOCSCTTY, 0)

            process = subprocess.Popen([QORCRYPT, "--module", MODULE_PATH, *args], stdin=subprocess.DEVNULL,
                                       stdout=slave if stdout_on_terminal else subprocess.PIPE,
                                       stderr=subprocess.PIPE, env=child_environment(), start_new_session=True,
                                       pass_fds=(slave,), preexec_fn=controlling_terminal)
            screen = b""
            for shown, line in enumerate(lines, start=1):
                # Typed once its prompt shows: echo is off by then.
                while screen.count(b"key") < shown and select.select([master], [], [], 10)[0]:
                    screen += os.read(master, 4096)
                os.write(master, line + b"\n")
            stdout, stderr = process.communicate(timeout=60)
            screen += read_terminal_until_quiet(master)
            flags = termios.tcgetattr(slave)[3]
        finally:
            os.close(slave)
            os.close(master)
        return process.returncode, stdout, stderr, screen, flags

    def test_key_typed_without_echo_twice_to_encrypt_once_to_decrypt(self):
        data = sample(1001)
        self.write("plain", data)
        status, _, stderr, screen, flags = self.on_terminal(
            ["encrypt", "--key-prompt", self.path("plain"), "-o", self.path("cipher")],
            [b"typed secret", b"typed secret"])
        self.assertEqual(status, OK, stderr)
        self.assertEqual(self.read("cipher"), direct(b"typed secret", data))
        self.assertEqual(screen.count(b"key"), 2, screen)
        self.assertNotIn(b"typed secret", screen)
        self.assertTrue(flags & termios.ECHO, "echo was not restored")

        status, _, stderr, screen, _ = self.on_terminal(
            ["decrypt", "--key-prompt", "--length", "1001", self.path("cipher"), "-o", self.path("back")],
            [b"typed secret"])
        self.assertEqual(status, OK, stderr)
        self.assertEqual(self.read("back"), data)
        self.assertEqual(screen.count(b"key"), 1, screen)

    def test_refused_prompts_leave_nothing(self):
        self.write("plain", sample(20))
        args = ["encrypt", "--key-prompt", self.path("plain"), "-o", self.path("out")]
        cases = [
            # (name, typed lines, message)
            ("keys differ", [b"one key", b"another key"], b"differ"),
            ("Ctrl-C at the prompt", [b"half\x03"], b"interrupted"),
        ]
        for name, typed, message in cases:
            with self.subTest(name):
                status, _, stderr, _, flags = self.on_terminal(args, typed)
                self.assertEqual(status, FAILURE, stderr)
                self.assertIn(message, stderr)
                self.assertEqual(os.listdir(self.dir), ["plain"])
                self.assertTrue(flags & termios.ECHO, "echo was not restored")
        with self.subTest("no terminal at all"):
            result = subprocess.run([QORCRYPT, "--module", MODULE_PATH, *args], stdin=subprocess.DEVNULL,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=child_environment(),
                                    start_new_session=True, timeout=60, check=False)
            self.assertRan(result, FAILURE)
            self.assertIn(b"needs a terminal", result.stderr)
        with self.subTest("two key options"):
            self.assertRan(run(["encrypt", "--key-prompt", "--key", "k"]), USAGE)

    def test_ciphertext_is_not_written_onto_a_terminal_unless_asked(self):
        data = sample(64)
        self.write("plain", data)
        status, _, stderr, screen, _ = self.on_terminal(["encrypt", "--key", "k", self.path("plain")],
                                                        stdout_on_terminal=True)
        self.assertEqual(status, FAILURE, stderr)
        self.assertIn(b"refusing to write ciphertext to a terminal", stderr)
        self.assertEqual(screen, b"")

        status, _, stderr, screen, _ = self.on_terminal(["encrypt", "--key", "k", "--to-terminal",
                                                         self.path("plain")], stdout_on_terminal=True)
        self.assertEqual(status, OK, stderr)
        self.assertGreaterEqual(len(screen), 64)
        # Base64 is text: it goes to a terminal without being asked.
        status, _, stderr, screen, _ = self.on_terminal(["encrypt", "-a", "--key", "k", self.path("plain")],
                                                        stdout_on_terminal=True)
        self.assertEqual(status, OK, stderr)
        self.assertEqual(base64_lines(screen.replace(b"\r\n", b"\n")), direct(b"k", data))
        # Plaintext may go to a terminal: decrypting is not refused.
        self.write("cipher", direct(b"k", b"readable text\n"))
        status, _, stderr, screen, _ = self.on_terminal(["decrypt", "--key", "k", "--length", "14",
                                                         self.path("cipher")], stdout_on_terminal=True)
        self.assertEqual(status, OK, stderr)
        self.assertIn(b"readable text", screen)


class ModuleSearch(Workspace):
    """Without --module, qorcrypt loads the module beside itself, then from
    the installation's module directory (../lib/<triplet>/qor-enc1 on
    Debian), and otherwise says where it looked."""

    def test_search_order(self):
        moduledir = os.path.normpath(os.path.join("bin", os.environ["QORCRYPT_MODULEDIR_FROM_BINDIR"]))
        # (name, where the module is put, relative to the prefix; None: nowhere)
        cases = [("beside the program", "bin"), ("in the module directory", moduledir), ("missing", None)]
        for name, place in cases:
            with self.subTest(name):
                root = self.path(name.replace(" ", "_").replace(".", ""))
                os.makedirs(os.path.join(root, "bin"))
                os.makedirs(os.path.join(root, moduledir), exist_ok=True)
                program = shutil.copy(QORCRYPT, os.path.join(root, "bin"))
                if place:
                    shutil.copy(MODULE_PATH, os.path.join(root, place))
                result = run(["info"], program=program, module=False)
                if place:
                    self.assertRan(result)
                    used = result.stdout.decode().splitlines()[0].split(":", 1)[1].strip()
                    self.assertEqual(os.path.realpath(used),
                                     os.path.realpath(os.path.join(root, place, os.path.basename(MODULE_PATH))))
                else:
                    self.assertRan(result, MODULE_ERROR)
                    self.assertIn(b"cannot find the module", result.stderr)
                    self.assertIn(b"--module", result.stderr)


if __name__ == "__main__":
    unittest.main()

"""ctypes binding for the Qor_enc1 encryption module.

WARNING: the cipher is a Blowfish variant in ECB mode, NOT AUTHENTICATED,
and constant-time only on x86 processors with AVX-512 VBMI (elsewhere cache
timing can leak key and data; ``Module().constant_time`` says which this
machine is). Equal 8-byte plaintext blocks give equal ciphertext blocks, and
altered ciphertext deciphers to other bytes without any error.
It exists to read and write data in this module's format, not to protect
new data.

    import qor_enc1
    module = qor_enc1.Module()            # the module shipped in this package
    with module.session(b"my key") as session:
        ciphertext = session.encrypt(b"attack at dawn")
        plaintext = session.decrypt(ciphertext, length=14)

        # Piece by piece, equal to one call over the whole input:
        encryptor = session.encryptor()
        parts = encryptor.update(b"attack ") + encryptor.update(b"at dawn") + encryptor.finalize()

        # Files of any size, in bounded memory:
        session.encrypt_file("report.pdf", "report.enc")

Every output buffer the module hands out is copied into the result and given
back through sCRYPT_FreeBuffer before the call returns. The module keeps no
plaintext length: ``encrypt`` pads to a multiple of 8 with zero bytes, and
``decrypt`` returns that padding unless ``length`` is given.

Keys are zero-terminated byte strings of which only the first 72 bytes take
part; an empty key, a longer one, and one of 32768 bytes or more (which acts
as a much shorter key) give a KeyWarning.
"""

from __future__ import annotations

import array
import ctypes
import importlib
import importlib.util
import mmap
import os
import platform
import struct
import sys
import warnings
from typing import IO, TYPE_CHECKING, Any, Callable, Dict, FrozenSet, List, Optional, Tuple, Union, cast

__version__ = "1.1.0"

__all__ = ["Module", "Session", "Encryptor", "Decryptor", "QorError", "FillCheckError", "KeyWarning", "BytesLike",
           "FileLike", "MAX_DATA_LENGTH", "BLOCK_SIZE", "__version__"]



def _limits() -> Dict[str, int]:
    """QOR_ENC1_BLOCK_SIZE and QOR_ENC1_MAX_DATA_LENGTH, written once, in
    qor_enc1.h: a built package has them in _limits.py (write_limits.py made
    it); a source checkout reads the header itself."""
    try:
        built = importlib.import_module("._limits", __name__)
        return {"BLOCK_SIZE": int(built.BLOCK_SIZE), "MAX_DATA_LENGTH": int(built.MAX_DATA_LENGTH)}
    except ImportError:
        pass
    here = os.path.dirname(os.path.abspath(__file__))
    writer = os.path.join(here, os.pardir, "write_limits.py")
    header = os.path.join(here, os.pardir, os.pardir, os.pardir, "include", "qor_enc1.h")
    found = importlib.util.spec_from_file_location("_qor_enc1_write_limits", writer)
    if found is None or found.loader is None or not os.path.isfile(header):
        raise ImportError("qor_enc1 lacks _limits.py, which its build writes from qor_enc1.h; "
                          "install the wheel or the package built from the source tree")
    reader = importlib.util.module_from_spec(found)
    found.loader.exec_module(reader)
    return cast(Dict[str, int], reader.read_limits(header))


_LIMITS = _limits()
MAX_DATA_LENGTH = _LIMITS["MAX_DATA_LENGTH"]
BLOCK_SIZE = _LIMITS["BLOCK_SIZE"]

Key = Union[bytes, bytearray, memoryview, str]
# What data arguments accept: anything with a contiguous buffer. A file
# argument: a path, or a file object opened in binary mode. The type checker
# sees the parametrised forms; at run time (and in help()) they are spelled
# without them, which Python 3.8 cannot evaluate.
if TYPE_CHECKING:
    BytesLike = Union[bytes, bytearray, memoryview, array.array[Any], mmap.mmap]
    FileLike = Union[str, os.PathLike[str], IO[bytes]]
else:
    BytesLike = Union[bytes, bytearray, memoryview, array.array, mmap.mmap]
    FileLike = Union[str, os.PathLike, IO[bytes]]

# The key schedule reads this many key bytes and ignores the rest.
_KEY_BYTES_USED = 72
# The module takes a key's length as a signed 16-bit number.
_KEY_LENGTH_WRAPS = 32768

# The largest piece handed to one data call. Blocks are independent, so any
# multiple of 8 gives the same result as one call; this keeps the module's
# buffer for each piece small.
_PIECE = 1 << 22

_i32 = ctypes.c_int32
_p_i32 = ctypes.POINTER(ctypes.c_int32)
_p_double = ctypes.POINTER(ctypes.c_double)
# uint8_t ** as a pointer to a pointer-sized slot: c_void_p keeps the full
# address, where a default int result would cut it to 32 bits.
_p_buffer = ctypes.POINTER(ctypes.c_void_p)

# name: (restype, argtypes), following qor_enc1.h.
# (A cast rather than an annotation: a module-level annotation would show in
# help() as __annotations__.)
_SIGNATURES = cast(Dict[str, Tuple[Any, List[Any]]], {
    "sCRYPT_Open": (_i32, []),
    "sCRYPT_Initialise": (_i32, [_i32]),
    "sCRYPT_Close": (_i32, [_i32]),
    "sCRYPT_Final": (_i32, []),
    "sCRYPT_GetEncryptedSize": (_i32, [_i32]),
    "sCRYPT_GetAlgorithmInfo": (ctypes.c_void_p, [ctypes.c_char_p, _i32, _p_double, _p_i32]),
    "sCRYPT_InitialisePrivateKey": (_i32, [_i32, ctypes.c_char_p]),
    "sCRYPT_InitialiseSessionKey": (_i32, [_i32, ctypes.c_char_p]),
    "sCRYPT_GenerateSessionKey": (_i32, [_i32, _p_buffer, _p_i32]),
    "sCRYPT_GetPublicKey": (_i32, [_i32, _p_buffer, _p_i32]),
    "sCRYPT_EncryptSessionKey": (_i32, [_i32, ctypes.c_void_p, _i32, _p_buffer, _p_i32]),
    "sCRYPT_DecryptSessionKey": (_i32, [_i32, ctypes.c_void_p, _i32, _p_buffer, _p_i32]),
    "sCRYPT_EncryptData": (_i32, [_i32, ctypes.c_void_p, _i32, _p_buffer, _p_i32]),
    "sCRYPT_DecryptData": (_i32, [_i32, ctypes.c_void_p, _i32, _p_buffer, _p_i32]),
    "sCRYPT_FreeBuffer": (_i32, [_i32, ctypes.c_void_p]),
})

_MODULE_FILE = "Qor_enc1.dll" if os.name == "nt" else "Qor_enc1.so"
# The wheel's copy of the module sits in a directory without __init__.py:
# directly in the package, pydoc and pkgutil would list Qor_enc1.so as an
# importable submodule.
_BUNDLED_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "_bundled")


class QorError(RuntimeError):
    """The module could not be loaded, or refused a call (closed session,
    exhausted memory)."""


class FillCheckError(ValueError):
    """Deciphering with a length: the fill bytes of the last block are not
    zero, so the key is wrong or the data damaged or truncated.

    A plaintext of N bytes, N not a multiple of 8, was filled up with
    8 - N % 8 zero bytes before its last block was enciphered; under the
    right key they decipher to zero again, so data this module wrote never
    raises this. Under a wrong key each fill byte is zero by chance only
    (1 in 256), so a wrong key passes 1 time in 256 at worst (N % 8 == 7)
    and 1 in 2^56 at best (N % 8 == 1). When N is a multiple of 8 there are
    no fill bytes and nothing is checked; damage before the last block is
    never seen. Pass ``check_fill=False`` for data whose last block was
    filled otherwise."""


def _check_fill(plain: Union[bytearray, memoryview], length: int) -> None:
    """Raises FillCheckError unless the fill bytes after ``length`` bytes of
    plaintext, in the block that holds its end, are zero. ``plain`` starts on
    a block boundary and holds that whole block."""
    fill = plain[length:length + (BLOCK_SIZE - length % BLOCK_SIZE) % BLOCK_SIZE]
    if any(fill):
        raise FillCheckError("the last block's fill bytes are not zero: wrong key, or damaged or truncated data "
                             "(check_fill=False gives the result all the same)")


class KeyWarning(UserWarning):
    """A key the module will not take as it looks: empty, longer than the 72
    bytes the key schedule reads, or so long (32768 bytes or more) that the
    module's 16-bit length makes it act as a much shorter key."""


def _type_name(value: object) -> str:
    return type(value).__name__


def _key_bytes(key: Key, stacklevel: int) -> bytes:
    """A key as the module takes it: bytes without a zero byte (str is UTF-8).
    Warns (KeyWarning) about keys that act otherwise than they look, at
    ``stacklevel`` counted from here (1: this function), so the warning
    names the caller's line."""
    if isinstance(key, str):
        key = key.encode("utf-8")
    elif isinstance(key, (bytes, bytearray, memoryview)):
        key = bytes(key)
    else:
        raise TypeError(f"key must be bytes or str, not {_type_name(key)}")
    zero = key.find(b"\0")
    if zero >= 0:
        raise ValueError(f"key has a zero byte at offset {zero}; keys are zero-terminated strings")
    if not key:
        warnings.warn("the key is empty", KeyWarning, stacklevel=stacklevel)
    elif len(key) >= _KEY_LENGTH_WRAPS:
        warnings.warn(f"the key is {len(key)} bytes; the module takes the length modulo 2^16 as a signed number, "
                      "so this key acts as a much shorter one", KeyWarning, stacklevel=stacklevel)
    elif len(key) > _KEY_BYTES_USED:
        warnings.warn(f"the key is {len(key)} bytes; only the first {_KEY_BYTES_USED} take part", KeyWarning,
                      stacklevel=stacklevel)
    return key


def _byte_view(data: object) -> memoryview:
    """``data`` as a flat view of bytes, without copying it."""
    if isinstance(data, (str, int)) or not _supports_buffer(data):
        raise TypeError(f"data must be a bytes-like object (bytes, bytearray, memoryview, array, mmap), "
                        f"not {_type_name(data)}")
    view = memoryview(data)  # type: ignore[arg-type]
    if not view.c_contiguous:
        raise ValueError("data must be a contiguous buffer")
    return view.cast("B") if view.format != "B" or view.ndim != 1 else view


def _supports_buffer(data: object) -> bool:
    try:
        memoryview(data)  # type: ignore[arg-type]
    except TypeError:
        return False
    return True


def _check_length(name: str, value: object, upper: int) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {_type_name(value)}")
    if not 0 <= value <= upper:
        raise ValueError(f"{name} {value} is outside 0..{upper}")
    return value


def _candidates() -> List[str]:
    """Where Module() looks without a path, in order."""
    found = []
    if os.environ.get("QOR_ENC1_MODULE"):
        found.append(os.environ["QOR_ENC1_MODULE"])
    found.append(os.path.join(_BUNDLED_DIR, _MODULE_FILE))
    if os.name == "nt":
        # Python 3.8+ no longer searches PATH for a DLL loaded by name.
        found += [os.path.join(d, _MODULE_FILE) for d in os.environ.get("PATH", "").split(os.pathsep) if d]
    return found


def _load(path: Optional[str]) -> Tuple[str, ctypes.CDLL]:
    if path is not None:
        return path, _load_file(path)
    for candidate in _candidates():
        if os.path.isfile(candidate):
            return candidate, _load_file(candidate)
    if os.name != "nt":
        # Last, the system's own search (LD_LIBRARY_PATH, ld.so.conf).
        try:
            return _MODULE_FILE, ctypes.CDLL(_MODULE_FILE)
        except OSError:
            pass
    looked = "\n  ".join(_candidates() + ([] if os.name == "nt" else [f"{_MODULE_FILE} on the library search path"]))
    raise QorError(f"cannot find the module {_MODULE_FILE}; looked for:\n  {looked}\n"
                   "pass its path to Module(path) or set QOR_ENC1_MODULE")


def _load_file(path: str) -> ctypes.CDLL:
    if os.name == "nt":
        directory = os.path.dirname(os.path.abspath(path))
        # Lets Windows resolve anything the DLL imports from its own folder.
        if hasattr(os, "add_dll_directory") and os.path.isdir(directory):
            os.add_dll_directory(directory)
    try:
        return ctypes.CDLL(path)
    except OSError as error:
        raise QorError(f"cannot load the module {path}: {error}") from error


# --- Which kernel the module runs here ---------------------------------------
# The module exports nothing that says so. Its rule (the kernel order in
# src/cipher/blowfish_kernel_order.h, which qorcrypt compiles too) is applied
# here to the features the system reports: on Linux, /proc/cpuinfo, whose
# flags leave out AVX-512 where the kernel does not save its registers,
# exactly as the module's XGETBV check does; on Windows,
# IsProcessorFeaturePresent, which can rule AVX-512 out but has no flag for
# VBMI. tests/tools/test_qorcrypt.py holds this copy of the rule equal to
# qorcrypt's for every combination of features.

_X86_MACHINES = {"x86_64", "amd64", "i386", "i486", "i586", "i686", "x86"}
# What the system reports: the features (avx2, avx512f, and avx512vbmi for
# F + BW + VBMI), and whether the processor is Intel's.
_Features = Tuple[FrozenSet[str], bool]


def _kernel_for(features: FrozenSet[str], intel: bool, code32: bool) -> Tuple[str, bool]:
    """(kernel, constant-time) on an x86 processor with ``features``, Intel's
    or another's, for 32-bit or 64-bit code."""
    if "avx512vbmi" in features:
        return ("avx512-vbmi-quarters" if intel else "avx512-vbmi-eight" if code32 else "avx512-vbmi"), True
    if intel and "avx512f" in features:
        return "avx512-gather", False
    if intel and "avx2" in features:
        return "avx2-gather", False
    return "portable", False


if sys.platform == "win32":
    def _system_features() -> Optional[_Features]:
        """None when AVX-512 F is there: whether VBMI is, Windows does not say."""
        import winreg
        present = ctypes.windll.kernel32.IsProcessorFeaturePresent
        if present(41):  # PF_AVX512F_INSTRUCTIONS_AVAILABLE
            return None
        features = frozenset({"avx2"} if present(40) else ())  # PF_AVX2_INSTRUCTIONS_AVAILABLE
        with winreg.OpenKey(winreg.HKEY_LOCAL_MACHINE, r"HARDWARE\DESCRIPTION\System\CentralProcessor\0") as key:
            vendor = winreg.QueryValueEx(key, "VendorIdentifier")[0]
        return features, vendor == "GenuineIntel"
else:
    def _system_features() -> Optional[_Features]:
        with open("/proc/cpuinfo", encoding="ascii", errors="replace") as f:
            return _cpuinfo_features(f.read())


def _cpuinfo_features(text: str) -> Optional[_Features]:
    """What the first processor's entry in Linux's /proc/cpuinfo says; None
    when it has no flags (not an x86 one)."""
    fields: Dict[str, str] = {}
    for line in text.splitlines():
        if not line.strip():
            break
        name, _, value = line.partition(":")
        fields[name.strip()] = value.strip()
    if "flags" not in fields:
        return None
    flags = set(fields["flags"].split())
    features = {"avx2", "avx512f"} & flags
    if {"avx512f", "avx512bw", "avx512vbmi"} <= flags:
        features.add("avx512vbmi")
    return frozenset(features), fields.get("vendor_id") == "GenuineIntel"


# The answer, once worked out (a cast, not an annotation, as for _SIGNATURES).
_kernel_found = cast(List[Tuple[str, Optional[bool]]], [])


def _kernel_here() -> Tuple[str, Optional[bool]]:
    """(kernel, constant-time), ("unknown", None) where the system does not tell."""
    if not _kernel_found:
        if platform.machine().lower() not in _X86_MACHINES:
            answer: Tuple[str, Optional[bool]] = ("portable", False)  # the one kernel of other processors' builds
        else:
            try:
                found = _system_features()
            except OSError:
                found = None
            # The interpreter's width is the module's: it loads it.
            answer = ("unknown", None) if found is None else _kernel_for(*found, struct.calcsize("P") == 4)
        _kernel_found.append(answer)
    return _kernel_found[0]


class Module:
    """One loaded copy of the module.

    Without ``path``: the file named by $QOR_ENC1_MODULE, then the module in
    this package's directory (installed from the wheel), then (on Windows)
    each directory on PATH, otherwise the system's library search.
    """

    def __init__(self, path: Optional[Union[str, "os.PathLike[str]"]] = None) -> None:
        self.path, self._lib = _load(None if path is None else os.fspath(path))
        self.fn: Dict[str, Callable[..., Any]] = {}
        for name, (restype, argtypes) in _SIGNATURES.items():
            try:
                function = getattr(self._lib, name)
            except AttributeError:
                raise QorError(f"{self.path} lacks the entry point {name}") from None
            function.restype = restype
            function.argtypes = argtypes
            self.fn[name] = function

    def __repr__(self) -> str:
        return f"<qor_enc1.Module {self.path!r}>"

    def info(self) -> Tuple[str, float, int]:
        """(algorithm name, version, class code) as the module reports them."""
        name = ctypes.create_string_buffer(64)
        version = ctypes.c_double()
        class_code = ctypes.c_int32()
        self.fn["sCRYPT_GetAlgorithmInfo"](name, len(name), ctypes.byref(version), ctypes.byref(class_code))
        return name.value.decode("ascii"), version.value, class_code.value

    @property
    def kernel(self) -> str:
        """The kernel this release's module runs on this processor
        ("avx512-vbmi", "portable", ...), or "unknown" where the system does
        not tell (Windows on a processor with AVX-512). Worked out from the
        processor's features by the module's rule, not asked of the module."""
        return _kernel_here()[0]

    @property
    def constant_time(self) -> Optional[bool]:
        """True where the module is constant-time here (an x86 processor with
        AVX-512 VBMI): key setting and data calls take no branch and no
        memory address from key or data bytes. False where cache timing can
        reveal them; None where the system does not tell."""
        return _kernel_here()[1]

    def encrypted_size(self, length: int) -> int:
        """The ciphertext length for a plaintext of ``length`` bytes, one of
        0..MAX_DATA_LENGTH (what one module call takes)."""
        return int(self.fn["sCRYPT_GetEncryptedSize"](_check_length("length", length, MAX_DATA_LENGTH)))

    def session(self, key: Key = b"") -> Session:
        """Opens a session with ``key`` as its private key (an empty key
        gives a KeyWarning)."""
        session = Session.__new__(Session)
        session._open(self, key)
        return session


class Session:
    """An open session; close it (or use ``with``) to release it.

    ECB and unauthenticated: see the package's documentation."""

    def __init__(self, module: Module, key: Key = b"") -> None:
        self._open(module, key)

    def _open(self, module: Module, key: Key) -> None:
        # Called by __init__ and by Module.session alike, so a KeyWarning
        # points four frames up at the caller's line either way.
        self._module = module
        self._fn = module.fn
        self.handle: int = 0
        key_bytes = _key_bytes(key, 4)  # a bad key is refused before a session exists
        self.handle = self._fn["sCRYPT_Open"]()
        if self.handle == 0:
            raise QorError("the module could not open a session")
        try:
            self._set_key(key_bytes)
        except BaseException:
            self.close()
            raise

    def __repr__(self) -> str:
        state = f"handle {self.handle}" if self.handle else "closed"
        return f"<qor_enc1.Session {state} of {self._module!r}>"

    def __enter__(self) -> Session:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # Only a safety net: the module may already be gone at interpreter exit.
        try:
            self.close()
        except Exception:
            pass

    def close(self) -> None:
        """Closes the session; later calls raise QorError. Idempotent."""
        if self.handle:
            self._fn["sCRYPT_Close"](self.handle)
            self.handle = 0

    def set_key(self, key: Key) -> None:
        """Sets the private key (bytes or str; no zero byte)."""
        self._set_key(_key_bytes(key, 3))

    def _set_key(self, key: bytes) -> None:
        if not self._fn["sCRYPT_InitialisePrivateKey"](self.handle, key):
            raise QorError("the module did not accept the key (session closed?)")

    def encrypt(self, data: BytesLike) -> bytearray:
        """The ciphertext of ``data``: len(data) rounded up to a multiple of 8."""
        view = _byte_view(data)
        result = bytearray((len(view) + BLOCK_SIZE - 1) // BLOCK_SIZE * BLOCK_SIZE)
        self._crypt_into("sCRYPT_EncryptData", view, result, 0)
        return result

    def decrypt(self, data: BytesLike, length: Optional[int] = None, check_fill: bool = True) -> bytearray:
        """The decipherment of ``data``, cut to ``length`` bytes when given.

        ``data`` must be a multiple of 8 bytes long, as every ciphertext is.
        With a ``length`` that is not a multiple of 8, the fill bytes after it
        in the last block must decipher to zero, else FillCheckError (a wrong
        key, or damaged data; see there for what it cannot see), unless
        ``check_fill`` is False. A length that is a multiple of 8 leaves
        nothing to check.
        """
        view = _byte_view(data)
        if len(view) % BLOCK_SIZE:
            raise ValueError(f"ciphertext length {len(view)} is not a multiple of {BLOCK_SIZE}")
        if length is not None:
            _check_length("length", length, len(view))
        plain = bytearray(len(view))
        self._crypt_into("sCRYPT_DecryptData", view, plain, 0)
        if length is not None:
            if check_fill:
                _check_fill(plain, length)
            del plain[length:]  # in place: no second copy of the result
        return plain

    def encryptor(self) -> Encryptor:
        """An incremental encryptor: ``update(data)`` returns the ciphertext of
        the whole blocks so far and keeps a partial block for the next call;
        ``finalize()`` returns the last, zero-filled block. The bytes joined
        are those of one ``encrypt`` over the whole input."""
        return Encryptor(self)

    def decryptor(self, length: Optional[int] = None, check_fill: bool = True) -> Decryptor:
        """An incremental decryptor, equal to one ``decrypt(data, length,
        check_fill)`` over the whole input; ``finalize()`` raises ValueError
        when the input was not a multiple of 8 bytes or shorter than
        ``length``, and the ``update`` that reaches the last block raises
        FillCheckError when its fill bytes are not zero."""
        return Decryptor(self, length, check_fill)

    def encrypt_file(self, source: FileLike, target: FileLike, chunk_size: int = 1 << 20) -> int:
        """Enciphers ``source`` into ``target`` (paths or binary files) in
        pieces of ``chunk_size`` bytes, so memory stays flat for any size.
        Returns the plaintext length, which decrypting needs back.

        A ``target`` path (a regular file, or none yet) is written to a
        temporary file in its folder, flushed to disk and renamed over it
        only once the whole output is there: after any error it holds what
        it held before, and it may name the source's own file (enciphering
        in place). A symbolic link stays and its file is replaced; the file
        keeps its permission bits (a hard link's other names keep the old
        contents). Other paths (a FIFO, a device) and file objects are
        written directly, every byte: a raw or non-blocking one that takes
        part of a write is given the rest, waiting with poll() while it is
        full (BlockingIOError where it cannot be waited for, saying how much
        was written). After an error such a target may hold a partial
        output; one that is the source's file raises ValueError before
        anything is read or written. A source whose ``read(n)`` returns more
        than n bytes raises ValueError."""
        return encrypt_file(self, source, target, chunk_size)

    def decrypt_file(self, source: FileLike, target: FileLike, length: Optional[int] = None,
                     chunk_size: int = 1 << 20, check_fill: bool = True) -> int:
        """Deciphers ``source`` into ``target``, cut to ``length`` bytes when
        given, in flat memory. Returns the number of bytes written.

        The fill bytes are checked as by ``decrypt``: for a seekable source
        before ``target`` is opened or written; otherwise when the last block
        arrives, after the pieces before it are written. ValueError when the
        input is not a multiple of 8 bytes or shorter than ``length``.

        ``target`` is written as by ``encrypt_file``: a path is replaced
        only when the whole output is there (in place is safe), untouched
        after any error; a file object gets every byte and may hold a
        partial output after an error."""
        return decrypt_file(self, source, target, length, chunk_size, check_fill)

    def _crypt_into(self, name: str, view: memoryview, result: bytearray, offset: int) -> None:
        """Writes the module's output for ``view`` into ``result`` from
        ``offset`` on (as far as ``result`` reaches), piece by piece: memory
        stays at about the input plus the output, whatever the size."""
        target = (ctypes.c_char * len(result)).from_buffer(result) if result else None
        if not view:
            self._call(name, view, target, offset)
        for start in range(0, len(view), _PIECE):
            self._call(name, view[start:start + _PIECE], target, offset + start)
        del target

    def _call(self, name: str, piece: memoryview, target: Any, offset: int) -> None:
        # A writable buffer is passed as it is; a read-only one (bytes) is
        # copied one piece at a time.
        source: Any = (ctypes.c_char * len(piece)).from_buffer(piece) if not piece.readonly and piece else bytes(piece)
        output = ctypes.c_void_p()
        out_length = ctypes.c_int32()
        if not self._fn[name](self.handle, source, len(piece), ctypes.byref(output), ctypes.byref(out_length)):
            raise QorError(f"{name} failed (session closed or memory exhausted)")
        try:
            address = output.value  # never null after a successful call
            if target is not None and out_length.value and address is not None:
                count = min(out_length.value, len(target) - offset)
                if count > 0:
                    ctypes.memmove(ctypes.addressof(target) + offset, address, count)
        finally:
            if not self._fn["sCRYPT_FreeBuffer"](self.handle, output):
                raise QorError("the module did not take its output buffer back")


# Last: the streaming classes build on the helpers above.
from .stream import Decryptor, Encryptor, decrypt_file, encrypt_file  # noqa: E402

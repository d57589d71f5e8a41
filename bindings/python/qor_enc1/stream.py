"""Incremental encryption and decryption, and whole files in bounded memory.

Every 8-byte block is enciphered on its own, so feeding the input in pieces
of any size gives the same bytes as one call over all of it, provided the
pieces are cut at block boundaries before they reach the module. Encryptor
and Decryptor do that cutting: each ``update`` enciphers the whole blocks it
has and keeps a partial block (at most 7 bytes) for the next call.
"""

from __future__ import annotations

import errno
import io
import os
import select
from typing import IO, TYPE_CHECKING, Iterator, Optional, Tuple, cast

from . import BLOCK_SIZE, _byte_view, _check_fill, _check_length

if TYPE_CHECKING:
    from . import BytesLike, FileLike, Session


class _Incremental:
    """What both directions share: a partial block carried between calls."""

    _function = ""

    def __init__(self, session: Session) -> None:
        self._session = session
        self._pending = bytearray()
        self._finished = False
        self._seen = 0  # input bytes so far

    def __repr__(self) -> str:
        state = "finalized" if self._finished else f"{len(self._pending)} bytes pending"
        return f"<qor_enc1.{type(self).__name__} {state}, {self._seen} bytes in, of {self._session!r}>"

    def _check_open(self) -> None:
        if self._finished:
            raise ValueError("finalize() was already called")

    def _finish(self) -> None:
        self._check_open()
        self._finished = True

    def _blocks(self, data: BytesLike) -> bytearray:
        """The module's output for the whole blocks of pending + data; the
        rest becomes the new pending partial block."""
        self._check_open()
        view = _byte_view(data)
        self._seen += len(view)
        total = len(self._pending) + len(view)
        whole = total - total % BLOCK_SIZE
        if whole == 0:
            self._pending += view
            return bytearray()
        result = bytearray(whole)
        taken = 0
        if self._pending:
            # Complete the carried block with the first bytes of this piece.
            taken = BLOCK_SIZE - len(self._pending)
            self._pending += view[:taken]
            self._session._crypt_into(self._function, memoryview(self._pending), result, 0)
        body = whole - len(self._pending)  # the completed block, if any, is done
        if body:
            self._session._crypt_into(self._function, view[taken:taken + body], result, whole - body)
        self._pending = bytearray(view[taken + body:])
        return result


class Encryptor(_Incremental):
    """Enciphers a stream piece by piece (``Session.encryptor()``).

    ``update(data)`` returns the ciphertext of every whole block so far;
    ``finalize()`` returns the last block, filled up with zero bytes (nothing
    when the input was a multiple of 8). Joined, they equal
    ``Session.encrypt`` over the whole input.
    """

    _function = "sCRYPT_EncryptData"

    def update(self, data: BytesLike) -> bytearray:
        """The ciphertext of every whole block of the input so far not yet
        returned; a partial last block (up to 7 bytes) waits for more
        input or ``finalize()``. ValueError after ``finalize()``."""
        return self._blocks(data)

    def finalize(self) -> bytearray:
        """The last block, its partial input filled up with zero bytes (an
        empty result when the input was a multiple of 8). Once only: later
        calls raise ValueError."""
        self._finish()
        if not self._pending:
            return bytearray()
        result = bytearray(BLOCK_SIZE)
        self._session._crypt_into(self._function, memoryview(self._pending), result, 0)
        self._pending.clear()
        return result


class Decryptor(_Incremental):
    """Deciphers a stream piece by piece (``Session.decryptor(length)``).

    ``update(data)`` returns the plaintext of every whole block so far, never
    more than ``length`` bytes in all when a length is given. The ``update``
    that reaches the block where ``length`` ends raises FillCheckError when
    the fill bytes after it are not zero (unless ``check_fill`` is False;
    nothing to check when ``length`` is a multiple of 8). ``finalize()``
    raises ValueError when the input was not a multiple of 8 bytes, or held
    fewer than ``length`` bytes. Joined, the results equal
    ``Session.decrypt(data, length, check_fill)`` over the whole input.
    """

    _function = "sCRYPT_DecryptData"

    def __init__(self, session: Session, length: Optional[int] = None, check_fill: bool = True) -> None:
        super().__init__(session)
        if length is not None:
            _check_length("length", length, 1 << 63)
        self._length = length
        self._check_fill = check_fill
        self._given = 0

    def update(self, data: BytesLike) -> bytearray:
        """The plaintext of every whole block of the input so far not yet
        returned, cut so that no more than ``length`` bytes come out in all.
        ValueError after ``finalize()``."""
        plain = self._blocks(data)
        if self._length is not None:
            keep = max(0, min(len(plain), self._length - self._given))
            # Whole blocks from a block boundary: where the length ends
            # inside them, its whole last block is here.
            if self._check_fill and keep < len(plain):
                _check_fill(plain, keep)
            del plain[keep:]
        self._given += len(plain)
        return plain

    def finalize(self) -> bytearray:
        """Checks the end of the input: ValueError when it was not a
        multiple of 8 bytes or held fewer than ``length`` bytes. Returns an
        empty bytearray (every block came out of ``update``). Once only."""
        self._finish()
        if self._pending:
            raise ValueError(f"ciphertext length {self._seen} is not a multiple of {BLOCK_SIZE}")
        if self._length is not None and self._length > self._seen:
            raise ValueError(f"length {self._length} is outside 0..{self._seen}")
        return bytearray()


class _Opened:
    """A path opened for reading for the call (and closed after it), or a
    file object the caller passed in (left open)."""

    def __init__(self, file: FileLike, mode: str) -> None:
        if isinstance(file, (str, os.PathLike)):
            self.file: IO[bytes] = open(file, mode)  # noqa: SIM115  closed in __exit__
            self._owned = True
        else:
            self.file = file
            self._owned = False

    def __enter__(self) -> IO[bytes]:
        return self.file

    def __exit__(self, *exc: object) -> None:
        if self._owned:
            self.file.close()


def _identity(file: object) -> Optional[Tuple[int, int]]:
    """(device, inode) of a path or of a file object's descriptor; None when
    there is none (a missing path, BytesIO)."""
    try:
        if isinstance(file, (str, os.PathLike)):
            status = os.stat(file)
        else:
            status = os.fstat(cast(IO[bytes], file).fileno())
    except (AttributeError, OSError, ValueError, io.UnsupportedOperation):
        return None
    return status.st_dev, status.st_ino


class _Target:
    """Where the output goes, written in full whatever the target's write()
    takes at a time.

    A path naming a regular file, or nothing yet, is written through a
    temporary file in the same folder, flushed to disk and renamed over the
    path only when the whole output is there: after an error the path holds
    what it held before, and the source may be the same file. (Should the
    folder refuse a new file while the file itself is writable, the file is
    written in place as before.) Any other path (a FIFO, a device) and a file
    object are written directly, so an error can leave a partial output in
    them; such a target must not be the source's file, which it would
    overwrite while it is read."""

    def __init__(self, target: FileLike, source: FileLike) -> None:
        self.written = 0
        self._temporary: Optional[str] = None
        self._owned = False
        if isinstance(target, (str, os.PathLike)):
            self._path = os.path.realpath(target)  # a symbolic link stays and its file is replaced
            self._owned = True
            if not os.path.exists(self._path) or os.path.isfile(self._path):
                try:
                    self.file = self._open_temporary()
                    return
                except PermissionError:
                    if not (os.path.isfile(self._path) and os.access(self._path, os.W_OK)):
                        raise
            self._refuse_same_file(_identity(self._path), source, target)
            self.file = open(self._path, "wb")  # noqa: SIM115  closed in __exit__
        else:
            self._refuse_same_file(_identity(target), source, target)
            self.file = target

    @staticmethod
    def _refuse_same_file(identity: Optional[Tuple[int, int]], source: FileLike, target: FileLike) -> None:
        if identity is not None and identity == _identity(source):
            raise ValueError(f"the target {target!r} is the source's own file: writing it would destroy the input "
                             "while it is read; pass the target as a path to replace the file safely")

    def _open_temporary(self) -> IO[bytes]:
        folder, name = os.path.split(self._path)
        flags = os.O_WRONLY | os.O_CREAT | os.O_EXCL | getattr(os, "O_BINARY", 0)
        for attempt in range(100):
            temporary = os.path.join(folder, f".{name}.{os.getpid()}-{attempt}.part")
            try:
                # 0o666 less the umask, as open() would give a new file.
                descriptor = os.open(temporary, flags, 0o666)
            except FileExistsError:
                continue
            self._temporary = temporary
            try:
                if os.path.isfile(self._path) and os.name != "nt":
                    os.chmod(descriptor, os.stat(self._path).st_mode & 0o7777)
                return os.fdopen(descriptor, "wb")
            except BaseException:
                os.close(descriptor)
                self._discard()
                raise
        raise FileExistsError(errno.EEXIST, f"no free name for a temporary file beside {self._path}")

    def _discard(self) -> None:
        if self._temporary is not None:
            try:
                os.unlink(self._temporary)
            except OSError:
                pass
            self._temporary = None

    def __enter__(self) -> _Target:
        return self

    def __exit__(self, kind: object, *exc: object) -> None:
        if not self._owned:
            return
        try:
            if kind is None:
                self.file.flush()
                if self._temporary is not None:
                    os.fsync(self.file.fileno())
            self.file.close()
            if kind is None and self._temporary is not None:
                os.replace(self._temporary, self._path)
                self._temporary = None
                _sync_folder(os.path.dirname(self._path))
        finally:
            if not self.file.closed:
                self.file.close()
            self._discard()

    def write(self, data: bytearray) -> None:
        """Writes all of ``data``. A raw target may take fewer bytes than
        given, and a non-blocking one none (None, or BlockingIOError) while
        it is full: the rest is offered again, waiting with poll() until the
        target takes more. One that cannot be waited for (no descriptor, or
        Windows) raises BlockingIOError saying how much was written."""
        view = memoryview(data)
        while view:
            try:
                took = self.file.write(view)
            except BlockingIOError as error:  # a buffered target, full: it kept a part
                self._advance(error.characters_written, len(view))
                view = view[error.characters_written:]
                self._wait()
                continue
            if took is None:
                if isinstance(self.file, io.RawIOBase):  # a raw target that would block
                    self._wait()
                    continue
                took = len(view)  # a plain file-like object that returns nothing took it all
            self._advance(took, len(view))
            if took == 0:
                raise OSError(errno.EIO, f"{self.file!r} took none of {len(view)} bytes; "
                                         f"{self.written} bytes of the output were written before")
            view = view[took:]

    def _advance(self, took: object, offered: int) -> None:
        if isinstance(took, bool) or not isinstance(took, int) or not 0 <= took <= offered:
            raise ValueError(f"{self.file!r}.write() returned {took!r} for {offered} bytes; "
                             f"{self.written} bytes of the output were written before")
        self.written += took

    def _wait(self) -> None:
        try:
            descriptor = self.file.fileno()
        except (AttributeError, OSError, ValueError):
            descriptor = -1
        if descriptor < 0 or os.name == "nt":
            raise BlockingIOError(errno.EAGAIN, f"{self.file!r} is non-blocking, full and cannot be waited for: "
                                  f"{self.written} bytes of the output were written, the rest was not",
                                  self.written)
        poller = select.poll()
        poller.register(descriptor, select.POLLOUT)
        poller.poll()


def _sync_folder(folder: str) -> None:
    """Makes a rename in ``folder`` survive a crash, where the system allows
    opening a folder (not Windows)."""
    if os.name == "nt":
        return
    try:
        descriptor = os.open(folder or ".", os.O_RDONLY)
    except OSError:
        return
    try:
        os.fsync(descriptor)
    except OSError:
        pass
    finally:
        os.close(descriptor)


def _read_some(source: IO[bytes], view: memoryview) -> int:
    """Reads at least one byte into ``view``; 0 only at the end of the input.

    A non-blocking source answers ``None`` (or raises BlockingIOError) when
    it has nothing yet, which is not the end: the rest of the input would be
    left unread while the caller reported success. Such a source is waited
    for until it is readable; one that cannot be waited for (no file
    descriptor, or Windows, where select() takes only sockets) raises
    BlockingIOError instead. A source that answers with more bytes than
    asked for breaks the file protocol: ValueError."""
    readinto = getattr(source, "readinto", None)
    while True:
        try:
            if readinto is not None:
                got: Optional[int] = readinto(view)
            else:
                piece = source.read(len(view))
                got = None if piece is None else len(piece)
                if got is not None and got > len(view):
                    raise ValueError(f"{source!r}.read({len(view)}) returned {got} bytes, more than asked for")
                view[:got or 0] = piece or b""
        except BlockingIOError:
            got = None
        if got is not None:
            if isinstance(got, bool) or not isinstance(got, int) or not 0 <= got <= len(view):
                raise ValueError(f"{source!r}.readinto() of {len(view)} bytes returned {got!r}")
            return got
        try:
            descriptor = source.fileno()
        except (AttributeError, OSError, ValueError):
            descriptor = -1
        if descriptor < 0 or os.name == "nt":
            raise BlockingIOError(errno.EAGAIN, f"{source!r} is non-blocking, has no data yet and cannot be waited "
                                  "for; stopping here would leave the rest of the input unread")
        # poll() rather than select(), which refuses descriptors from 1024 on.
        poller = select.poll()
        poller.register(descriptor, select.POLLIN)
        poller.poll()


def _chunks(source: IO[bytes], chunk_size: int) -> Iterator[memoryview]:
    """Reads ``source`` into one reused buffer; yields each filled part."""
    if isinstance(chunk_size, bool) or not isinstance(chunk_size, int) or chunk_size <= 0:
        raise ValueError(f"chunk_size must be a positive int, not {chunk_size!r}")
    view = memoryview(bytearray(chunk_size))
    while got := _read_some(source, view):
        yield view[:got]


def encrypt_file(session: Session, source: FileLike, target: FileLike, chunk_size: int = 1 << 20) -> int:
    """Enciphers ``source`` into ``target`` through ``session``; returns the
    plaintext length. See ``Session.encrypt_file``."""
    encryptor = Encryptor(session)
    length = 0
    with _Opened(source, "rb") as reader, _Target(target, source) as writer:
        for chunk in _chunks(reader, chunk_size):
            length += len(chunk)
            writer.write(encryptor.update(chunk))
        writer.write(encryptor.finalize())
    return length


def decrypt_file(session: Session, source: FileLike, target: FileLike, length: Optional[int] = None,
                 chunk_size: int = 1 << 20, check_fill: bool = True) -> int:
    """Deciphers ``source`` into ``target`` through ``session``, cut to
    ``length`` bytes when given; returns the bytes written. See
    ``Session.decrypt_file``."""
    decryptor = Decryptor(session, length, check_fill)
    with _Opened(source, "rb") as reader:
        if length is not None and check_fill and length % BLOCK_SIZE:
            _check_last_block(session, reader, length)
        with _Target(target, source) as writer:
            for chunk in _chunks(reader, chunk_size):
                writer.write(decryptor.update(chunk))
            # Read to the end, as decrypt() sees all of its input: a length
            # that is not a multiple of 8 shows only there.
            decryptor.finalize()
    return writer.written


def _check_last_block(session: Session, reader: IO[bytes], length: int) -> None:
    """Checks the fill bytes of the block where ``length`` ends before
    anything is written, when ``reader`` can seek there and back. A block
    it does not hold is left to the streaming pass, which reports it."""
    seekable = getattr(reader, "seekable", None)
    if seekable is None or not seekable():
        return
    start = reader.tell()
    reader.seek(start + length - length % BLOCK_SIZE)
    block = reader.read(BLOCK_SIZE)
    reader.seek(start)
    if block is not None and len(block) == BLOCK_SIZE:
        session.decrypt(block, length % BLOCK_SIZE)

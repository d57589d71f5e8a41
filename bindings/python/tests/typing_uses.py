"""The uses the README documents, for `mypy --strict` (run by CTest as
python_typing): every documented argument type must be accepted as it is
written here. Never imported by the tests."""

import array
import io
import mmap
import pathlib

import qor_enc1


def documented_uses(path: str, data_file: pathlib.Path) -> None:
    module = qor_enc1.Module()
    named = qor_enc1.Module(pathlib.Path(path))
    name, version, class_code = module.info()
    size: int = named.encrypted_size(13)
    print(qor_enc1.__version__, name, version, class_code, size)

    with module.session(b"my key") as session:
        session.set_key("my key")
        session.set_key(bytearray(b"my key"))
        cipher: bytearray = session.encrypt(b"attack at dawn")
        session.encrypt(bytearray(b"attack at dawn"))
        session.encrypt(memoryview(b"attack at dawn"))
        session.encrypt(array.array("B", b"attack at dawn"))
        session.encrypt(array.array("I", [1, 2, 3]))
        with open(data_file, "rb") as f, mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ) as mapped:
            session.encrypt(mapped)
        plain: bytearray = session.decrypt(cipher, length=14)
        session.decrypt(memoryview(cipher))

        encryptor: qor_enc1.Encryptor = session.encryptor()
        parts = encryptor.update(b"attack ") + encryptor.update(array.array("B", b"at dawn")) + encryptor.finalize()
        decryptor: qor_enc1.Decryptor = session.decryptor(length=14)
        back = decryptor.update(parts) + decryptor.finalize()
        assert back == plain

        length: int = session.encrypt_file(data_file, "out.enc")
        session.encrypt_file(str(data_file), io.BytesIO(), chunk_size=1 << 16)
        with open("out.enc", "rb") as source, open("out.txt", "wb") as target:
            written: int = session.decrypt_file(source, target, length)
        print(written)

#!/usr/bin/env python3
"""Writes the seed corpus of the module fuzzer (tests/fuzz/corpus/).

Each seed is a short call sequence in the fuzzer's input format: an opcode
byte, then its operands (see module_call_fuzzer.cpp). Together they reach
every operation, so the fuzzer starts from inputs that open, key, encrypt,
decrypt, free, close and finalise rather than having to find them.

    tests/fuzz/make_corpus.py [DIRECTORY]
"""

import pathlib
import struct
import sys

OPEN, CLOSE, FINAL, INITIALISE, PRIVATE_KEY, SESSION_KEY = 0, 1, 2, 3, 4, 5
ENCRYPT, DECRYPT, FREE, REFUSED_DATA, KEY_MATERIAL = 6, 7, 8, 9, 10
ENCRYPTED_SIZE, ALGORITHM_INFO, CHECK_BUFFERS = 11, 12, 13

# Handle selectors: the n-th open session, a closed one, one never issued,
# zero, a negative number.
def open_handle(n=0):
    return 8 * n
CLOSED, NEVER_ISSUED, ZERO, NEGATIVE = 4, 5, 6, 7 + 8


def key(text):
    data = text.encode("latin-1")
    return bytes([len(data)]) + data


NULL_KEY = bytes([0xFF])


def data(payload):
    return struct.pack("<H", len(payload)) + payload


def long_data(length):
    """A data call whose bytes run past the input: the fuzzer fills them."""
    return struct.pack("<H", length)


SEEDS = {
    "round_trip": [
        bytes([OPEN]),
        bytes([PRIVATE_KEY, open_handle()]) + key("a private key"),
        bytes([ENCRYPT, open_handle()]) + data(b"attack at dawn"),
        bytes([DECRYPT, open_handle()]) + data(bytes(range(16))),
        bytes([FREE, open_handle(), 0]),
        bytes([CLOSE, open_handle()]),
    ],
    "partial_blocks": [
        bytes([OPEN]),
        bytes([PRIVATE_KEY, open_handle()]) + key("k"),
    ] + [bytes([ENCRYPT, open_handle()]) + data(bytes(range(n))) for n in (0, 1, 7, 8, 9)]
      + [bytes([DECRYPT, open_handle()]) + data(bytes(range(n))) for n in (0, 3, 4, 13)],
    "two_sessions_and_final": [
        bytes([OPEN, OPEN]),
        bytes([PRIVATE_KEY, open_handle(0)]) + key("first"),
        bytes([PRIVATE_KEY, open_handle(1)]) + key("x" * 80),
        bytes([ENCRYPT, open_handle(1)]) + data(b"the same bytes"),
        bytes([FINAL]),
        bytes([ENCRYPT, CLOSED]) + data(b"refused"),
        bytes([OPEN]),
        bytes([FREE, open_handle(), 0]),
        bytes([INITIALISE, CLOSED]),
    ],
    "keys_with_zero_and_null": [
        bytes([OPEN]),
        bytes([PRIVATE_KEY, open_handle()]) + bytes([7]) + b"abc\x00def",
        bytes([ENCRYPT, open_handle()]) + data(b"12345678"),
        bytes([PRIVATE_KEY, open_handle()]) + NULL_KEY,
        bytes([SESSION_KEY, open_handle()]) + key("never used"),
        bytes([ENCRYPT, open_handle()]) + long_data(1500),
    ],
    "invalid_handles": [
        bytes([OPEN]),
        bytes([CLOSE, NEVER_ISSUED, CLOSE, ZERO, CLOSE, NEGATIVE]),
        bytes([DECRYPT, ZERO]) + data(b"abcdefgh"),
        bytes([PRIVATE_KEY, NEGATIVE]) + key("no"),
        bytes([FREE, NEVER_ISSUED, 0]),
        bytes([CLOSE, open_handle(), CLOSE, CLOSED]),
    ],
    "refused_arguments": [
        bytes([OPEN]),
        bytes([REFUSED_DATA, open_handle(), 0x00, REFUSED_DATA, open_handle(), 0x81]),
        bytes([REFUSED_DATA, open_handle(), 0x02, REFUSED_DATA, open_handle(), 0x83]),
        bytes([REFUSED_DATA, open_handle(), 0x04]),
    ],
    "free_edge_cases": [
        bytes([OPEN]),
        bytes([ENCRYPT, open_handle()]) + data(b"sixteen bytes!!!"),
        bytes([ENCRYPT, open_handle()]) + data(b"more"),
        bytes([FREE, open_handle(), 4]),   # inside a buffer
        bytes([FREE, open_handle(), 5]),   # a host address
        bytes([FREE, open_handle(), 0]),
        bytes([FREE, open_handle(), 3]),   # released already
        bytes([CLOSE, open_handle(), OPEN, CHECK_BUFFERS]),
    ],
    "key_material_and_info": [
        bytes([OPEN]),
        bytes([KEY_MATERIAL, open_handle(), 0, KEY_MATERIAL, CLOSED, 0]),
        bytes([KEY_MATERIAL, open_handle(), 1, KEY_MATERIAL, ZERO, 1]),
        bytes([KEY_MATERIAL, open_handle(), 2, 3]) + b"abc" + struct.pack("<i", -1),
        bytes([KEY_MATERIAL, open_handle(), 0x83]) + struct.pack("<i", 5),
        bytes([ENCRYPTED_SIZE]) + struct.pack("<i", 0x7FFFFFFA),
        bytes([ENCRYPTED_SIZE]) + struct.pack("<i", -8),
        bytes([ALGORITHM_INFO, 64, 0, ALGORITHM_INFO, 5, 0, ALGORITHM_INFO, 0xF0, 0, ALGORITHM_INFO, 9, 6]),
    ],
}


def main():
    directory = pathlib.Path(sys.argv[1] if len(sys.argv) > 1 else pathlib.Path(__file__).parent / "corpus")
    directory.mkdir(parents=True, exist_ok=True)
    for name, operations in SEEDS.items():
        (directory / name).write_bytes(b"".join(operations))


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Reference values for the saved-account tests, computed without the program's code.

key    = first 16 bytes of SHA-1(pass phrase)
stored = RC4(key, UTF-16LE bytes of the text), read back as little-endian 16-bit units

Run: python3 protect_vectors.py   (prints the units in hex, one value a line)
"""
import hashlib


def rc4(key: bytes, data: bytes) -> bytes:
    s = list(range(256))
    j = 0
    for i in range(256):
        j = (j + s[i] + key[i % len(key)]) & 0xFF
        s[i], s[j] = s[j], s[i]
    out = bytearray()
    i = j = 0
    for byte in data:
        i = (i + 1) & 0xFF
        j = (j + s[i]) & 0xFF
        s[i], s[j] = s[j], s[i]
        out.append(byte ^ s[(s[i] + s[j]) & 0xFF])
    return bytes(out)


def protect(text: str, pass_phrase: str = "Hq7TbWz3") -> list:
    key = hashlib.sha1(pass_phrase.encode("utf-8")).digest()[:16]
    cipher = rc4(key, text.encode("utf-16-le"))
    return [cipher[k] | cipher[k + 1] << 8 for k in range(0, len(cipher), 2)]


def show(label: str, units: list) -> None:
    print(f"{label}: " + ", ".join(f"0x{u:04x}" for u in units))


def text_with_zero_cipher_unit(pass_phrase: str = "Hq7TbWz3") -> str:
    """A user name "qz1234..." that has a zero unit in the middle of its cipher, with clear text
    after it. The key stream is fixed, so cipher unit k is zero exactly when clear unit k equals
    key-stream unit k: pick the first position past the prefix whose key-stream unit is a common
    CJK character, put that character there, and digits before it."""
    key = hashlib.sha1(pass_phrase.encode("utf-8")).digest()[:16]
    stream = rc4(key, bytes(128))
    units = [stream[k] | stream[k + 1] << 8 for k in range(0, len(stream), 2)]
    for position in range(3, len(units)):
        if 0x4E00 <= units[position] <= 0x9FFF:
            digits = "".join(str(d % 10) for d in range(1, position - 1))
            return "qz" + digits + chr(units[position]) + "ok"
    raise SystemExit("no CJK key-stream unit in the first 64 units")


if __name__ == "__main__":
    show("qz123456", protect("qz123456"))
    show("パスワード", protect("パスワード"))
    zero = text_with_zero_cipher_unit()
    print("zero-unit text: " + " ".join(f"U+{ord(c):04X}" for c in zero))
    show("its cipher", protect(zero))
    show("qz123456 under Zz9Other", protect("qz123456", "Zz9Other"))

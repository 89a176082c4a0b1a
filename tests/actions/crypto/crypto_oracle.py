"""Expected values for the crypto actions' tests, made by tools that share no
code with the server: hashlib, hmac, zlib, crcmod, base64, urllib.parse,
python3-jwt and the openssl command. Reads one request a line (fields
separated by tabs, bytes as hex) and answers one line each."""
import base64
import hashlib
import hmac
import json
import subprocess
import sys
import urllib.parse
import xml.etree.ElementTree as ElementTree
import zlib

import crcmod
import jwt

# The server's 64-bit CRC: reflected, polynomial 0xad93d23594c935a9 in its
# shifting-right form (0x95ac9329ac4bc9b5 written the usual way), all-ones
# start, complemented. crcmod takes the start already XORed with the output
# complement, which gives 0.
CRC64 = crcmod.mkCrcFun(0x195AC9329AC4BC9B5, initCrc=0, rev=True, xorOut=0xFFFFFFFFFFFFFFFF)


def digest(name, data):
    if name == "crc32":
        return zlib.crc32(data).to_bytes(4, "little")
    if name == "crc64":
        return CRC64(data).to_bytes(8, "little")
    return hashlib.new(name, data).digest()


def openssl(arguments, data):
    done = subprocess.run(["openssl"] + arguments, input=data, capture_output=True, check=False)
    if done.returncode != 0:
        return None
    return done.stdout


def encrypt(cipher, key, iv, block, data):
    arguments = ["enc", "-" + cipher, "-K", key.hex(), "-nosalt"]
    if iv is not None:
        arguments += ["-iv", iv.hex()]
    if block:
        # Without padding the server completes the data with zero bytes up to
        # the next block, a whole block when it already ends on one.
        data = data + bytes(block - len(data) % block)
        arguments.append("-nopad")
    return openssl(arguments, data)


def decrypt(cipher, key, iv, no_padding, data):
    arguments = ["enc", "-d", "-" + cipher, "-K", key.hex(), "-nosalt"]
    if iv is not None:
        arguments += ["-iv", iv.hex()]
    if no_padding:
        arguments.append("-nopad")
    return openssl(arguments, data)


def bytes_to_key(md, key_length, iv_length, password, salt, count):
    """EVP_BytesToKey as OpenSSL documents it: D_i = HASH^count(D_(i-1) ||
    data || salt), concatenated until key and IV are filled."""
    out = b""
    previous = b""
    while len(out) < key_length + iv_length:
        block = hashlib.new(md, previous + password + (salt or b"")).digest()
        for _ in range(1, count):
            block = hashlib.new(md, block).digest()
        out += block
        previous = block
    return out[:key_length], out[key_length:key_length + iv_length]


def openssl_key_iv(cipher, md, password, salt):
    """Key and IV as `openssl enc -P` prints them (one round)."""
    arguments = ["enc", "-" + cipher, "-md", md, "-P", "-pass", "pass:" + password.decode()]
    arguments += ["-S", salt.hex()] if salt else ["-nosalt"]
    printed = openssl(arguments, b"").decode()
    # Lines such as "key=..." and "iv =...".
    values = {}
    for line in printed.splitlines():
        name, _, text = line.partition("=")
        values[name.strip()] = text.strip()
    return bytes.fromhex(values["key"]), bytes.fromhex(values.get("iv", ""))


def jwt_part(token, number):
    parts = token.split(".")
    index = 0 if number <= 1 else min(number - 1, len(parts) - 1)
    part = parts[index]
    return base64.urlsafe_b64decode(part + "=" * (-len(part) % 4))


def json_from_jsn(element):
    kind = element.get("type")
    children = list(element)
    if kind == "object":
        return {child.get("orig-name"): json_from_jsn(child) for child in children}
    if kind == "array":
        return [json_from_jsn(child) for child in children]
    if kind == "null":
        return None
    if kind == "boolean":
        return element.text == "true"
    if kind == "number":
        return json.loads(element.text)
    return element.text or ""


class _Lazy:
    """Fields read as hex only where a request says they are bytes."""

    def __init__(self, read):
        self.read = read

    def __getitem__(self, index):
        return self.read(index)


def answer(fields):
    command = fields[0]

    def hexed(index):
        field = fields[index + 1]
        return None if field == "-" else bytes.fromhex(field)

    value = _Lazy(hexed)
    if command == "digest":
        return digest(fields[1], value[1]).hex()
    if command == "hmac":
        return hmac.new(value[0], value[1], hashlib.sha256).digest().hex()
    if command == "encrypt":
        result = encrypt(fields[1], value[1], value[2], int(fields[4]), value[4])
        return "refused" if result is None else result.hex()
    if command == "decrypt":
        result = decrypt(fields[1], value[1], value[2], fields[4] == "1", value[4])
        return "refused" if result is None else result.hex()
    if command == "bytes-to-key":
        key, iv = bytes_to_key(fields[1], int(fields[2]), int(fields[3]), value[3], value[4], int(fields[6]))
        return key.hex() + " " + iv.hex()
    if command == "openssl-key-iv":
        key, iv = openssl_key_iv(fields[1], fields[2], value[2], value[3])
        return key.hex() + " " + iv.hex()
    if command == "base64":
        return base64.b64encode(value[0]).decode()
    if command == "quote":
        return urllib.parse.quote(value[0], safe="")
    if command == "jwt":
        return jwt.encode(json.loads(value[0].decode()), value[1], algorithm="HS256")
    if command == "jwt-part":
        return jwt_part(value[0].decode(), int(fields[2])).hex()
    if command == "json-equal":
        return "equal" if json.loads(value[0].decode()) == json.loads(value[1].decode()) else "different"
    if command == "jsn-equals-json":
        root = ElementTree.fromstring(value[0].decode())
        return "equal" if json_from_jsn(root) == json.loads(value[1].decode()) else "different"
    return "unknown request " + command


def main():
    for line in sys.stdin.read().splitlines():
        print(answer(line.split("\t")), flush=True)


main()

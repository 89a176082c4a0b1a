#!/usr/bin/env python3
"""Writes the seed corpus of client_hello_fuzz: whole ClientHello handshake
messages with server_name and ALPN extensions as TLS 1.3 clients send them.
Run it again after changing a seed; its output is committed."""
import os
import struct
import sys


def vector(width, body):
    return len(body).to_bytes(width, "big") + body


def extension(kind, body):
    return struct.pack(">HH", kind, len(body)) + body


def server_name(name):
    return extension(0, vector(2, b"\x00" + vector(2, name)))


def alpn(*protocols):
    return extension(16, vector(2, b"".join(vector(1, p) for p in protocols)))


def client_hello(*extensions):
    versions = extension(43, vector(1, b"\x03\x04"))
    body = (b"\x03\x03" + bytes(range(32)) + vector(1, bytes(32)) + vector(2, b"\x13\x01\x13\x02\x13\x03") +
            vector(1, b"\x00") + vector(2, b"".join(extensions) + versions))
    return b"\x01" + vector(3, body)


SEEDS = {
    "exact_http11": client_hello(server_name(b"a.test"), alpn(b"h2", b"http/1.1")),
    "wildcard_h2_only": client_hello(server_name(b"x.B.test"), alpn(b"h2")),
    "challenge": client_hello(server_name(b"c.test"), alpn(b"acme-tls/1")),
    "unknown_name": client_hello(server_name(b"y.x.b.test"), alpn(b"http/1.0", b"spdy/3")),
    "no_extensions": client_hello(),
}

if __name__ == "__main__":
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus", "client_hello_fuzz")
    os.makedirs(folder, exist_ok=True)
    for name, message in SEEDS.items():
        with open(os.path.join(folder, name), "wb") as seed:
            seed.write(message)

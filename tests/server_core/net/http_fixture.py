#!/usr/bin/python3
"""Loopback HTTP(S) peer of the outgoing HTTP client tests.

Usage: http_fixture.py LOG_FILE [--cert CHAIN --key KEY [--client-ca CA]] [--bind ADDRESS]

Binds 127.0.0.1 (or the loopback ADDRESS given) on a port the kernel chooses and prints "port N" on its
first line. Every accepted connection appends "#conn\\n" to LOG_FILE; every
request appends "#head\\n" and its request line and header lines. The path
chooses the answer (see ANSWERS below).
"""
import gzip
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse
import zlib

LOG_LOCK = threading.Lock()
ONCE = set()
ONCE_LOCK = threading.Lock()


def log(text):
    with LOG_LOCK:
        with open(LOG_FILE, "a", encoding="latin-1") as out:
            out.write(text)


def first_time(key):
    with ONCE_LOCK:
        if key in ONCE:
            return False
        ONCE.add(key)
        return True


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def setup(self):
        if isinstance(self.request, ssl.SSLSocket):
            self.request.do_handshake()
        super().setup()

    def answer(self, status, body=b"", headers=(), length=True):
        self.send_response_only(status)
        for name, value in headers:
            self.send_header(name, value)
        if length:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)
        self.wfile.flush()

    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        body = self.rfile.read(length)
        log("#head\n" + self.requestline + "\n" + self.headers.as_string() + "#body\n" + body.decode("latin-1") + "\n")
        if self.path.startswith("/echo"):
            self.echo(body)
        else:
            self.answer(200, b"posted " + str(length).encode())

    do_PUT = do_POST

    def echo(self, body=b""):
        # The request line, the header lines and the body as received.
        text = (self.requestline + "\n" + self.headers.as_string()).encode("latin-1") + body
        self.answer(200, text, [("Content-Type", "text/plain")])

    def do_GET(self):
        log("#head\n" + self.requestline + "\n" + self.headers.as_string())
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        query = dict(urllib.parse.parse_qsl(url.query))
        name = parts[0] if parts and parts[0] else "ok"
        number = int(parts[1]) if len(parts) > 1 and parts[1].isdigit() else 0
        handler = getattr(self, "answer_" + name.replace("-", "_"), None)
        if handler is None:
            self.answer(404, b"no such answer")
            return
        handler(number, parts, query)

    # --- ANSWERS ---------------------------------------------------------
    def answer_ok(self, number, parts, query):
        self.answer(200, b"ok")

    def answer_len(self, number, parts, query):
        self.answer(200, b"a" * number, [("Content-Type", "text/plain")])

    def answer_chunked(self, number, parts, query):
        size = int(parts[2]) if len(parts) > 2 else 1
        self.send_response_only(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        for index in range(number):
            self.wfile.write(b"%x;ext=1\r\n" % size + bytes([97 + index % 26]) * size + b"\r\n")
        self.wfile.write(b"0\r\nX-Trailer: 1\r\n\r\n")
        self.wfile.flush()

    def answer_badchunk(self, number, parts, query):
        self.send_response_only(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        self.wfile.write(b"zz\r\nabc\r\n0\r\n\r\n")
        self.wfile.flush()

    def answer_gzip(self, number, parts, query):
        self.answer(200, gzip.compress(b"g" * number), [("Content-Encoding", "gzip")])

    def answer_deflate(self, number, parts, query):
        self.answer(200, zlib.compress(b"d" * number), [("Content-Encoding", "deflate")])

    def answer_br(self, number, parts, query):
        self.answer(200, b"\x0b\x02\x80hello\x03", [("Content-Encoding", "br")])

    def answer_bomb(self, number, parts, query):
        self.answer(200, gzip.compress(bytes(1 << 20)), [("Content-Encoding", "gzip")])

    def answer_untilclose(self, number, parts, query):
        self.send_response_only(200)
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(b"c" * number)
        self.wfile.flush()
        self.close_connection = True

    def answer_closing(self, number, parts, query):
        self.answer(200, b"closing", [("Connection", "close")])
        self.close_connection = True

    def answer_keepalive(self, number, parts, query):
        self.answer(200, b"kept", [("Keep-Alive", "timeout=%d" % number)])

    def answer_thenclose(self, number, parts, query):
        # Claims keep-alive, then drops the connection.
        self.answer(200, b"dropped")
        self.close_connection = True

    def answer_redirect(self, number, parts, query):
        if number == 0:
            self.answer(200, b"arrived")
        else:
            self.answer(302, b"", [("Location", "/redirect/%d" % (number - 1))])

    def answer_to(self, number, parts, query):
        self.answer(302, b"", [("Location", query["url"])])

    def answer_badfirst(self, number, parts, query):
        if first_time(("400", parts[1] if len(parts) > 1 else "")):
            self.answer(400, b"bad")
        else:
            self.answer(200, b"second")

    def answer_bad(self, number, parts, query):
        self.answer(400, b"bad")

    def answer_stall(self, number, parts, query):
        time.sleep(number or 10)

    def answer_cookies(self, number, parts, query):
        self.answer(200, b"cookies", [("Set-Cookie", "rauth=planted; Path=/"), ("Set-Cookie", "x=1"),
                                      ("Set-Cookie", "x=1"), ("Set-Cookie", "CSESSION=planted")])

    def answer_file(self, number, parts, query):
        self.answer(200, b"file body", [("Content-Type", "application/octet-stream"),
                                        ("Content-Disposition", query["d"])])

    def answer_echo(self, number, parts, query):
        self.echo()

    def answer_peer(self, number, parts, query):
        # The address the connection came from.
        self.answer(200, self.client_address[0].encode(), [("Content-Type", "text/plain")])

    def answer_status(self, number, parts, query):
        # /status/N answers N with the body given, /status/N/bare without one.
        if len(parts) > 2 and parts[2] == "bare":
            self.answer(number)
        else:
            self.answer(number, query.get("body", "").encode("utf-8"), [("Content-Type", "text/plain")])

    def answer_typed(self, number, parts, query):
        self.answer(200, query.get("body", "").encode("utf-8"), [("Content-Type", query["type"])])


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    tls = None

    def get_request(self):
        connection, address = self.socket.accept()
        log("#conn\n")
        if self.tls is not None:
            connection = self.tls.wrap_socket(connection, server_side=True, do_handshake_on_connect=False)
        return connection, address

    def handle_error(self, request, client_address):
        pass


def main():
    global LOG_FILE
    LOG_FILE = sys.argv[1]
    options = dict(zip(sys.argv[2::2], sys.argv[3::2]))
    server = Server((options.get("--bind", "127.0.0.1"), 0), Handler)
    if "--cert" in options:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options["--cert"], options["--key"])
        if "--client-ca" in options:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(options["--client-ca"])
        server.tls = context
    print("port %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()

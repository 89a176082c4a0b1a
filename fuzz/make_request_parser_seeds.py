#!/usr/bin/env python3
"""Writes the seed corpora of request_parser_fuzz and api_path_fuzz: the raw
request cases of the parser's tests and the curl captures of
tests/web/request/captures, each once whole and once split into reads.
Run it again after changing a seed; its output is committed."""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
CAPTURES = os.path.join(HERE, "..", "tests", "web", "request", "captures")


def get(target, extra=b""):
    return b"GET " + target + b" HTTP/1.1\r\nHost: h\r\n" + extra + b"\r\n"


CASES = {
    "pipelined": get(b"/a") + get(b"/b?x=1") + b"POST /d HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello",
    "trace": b"TRACE / HTTP/1.1\r\nHost: h\r\n\r\n",
    "obs_fold": b"GET / HTTP/1.1\r\nHost: h\r\nX-A: 1\r\n 2\r\n\r\n" + get(b"/next"),
    "colon_space": b"GET / HTTP/1.1\r\nHost : h\r\n\r\n",
    "lengths": b"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
    "chunked": b"POST /p HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
    "get_body": get(b"/a", b"Content-Length: 10\r\n") + b"GET /x HTT" + get(b"/b"),
    "dots": get(b"/a/./b/../c") + get(b"/../x") + get(b"/a/..\\..\\x"),
    "http10": b"GET /a HTTP/1.0\r\nConnection: keep-alive\r\n\r\nGET /b HTTP/1.0\r\n\r\n",
    "paths": get(b"/roles/R0000012/page.vnp") + get(b"/files/a.pdf") + get(b"/api/2.0/items/7/lines")
    + get(b"/login/form") + get(b"/auth/authorize"),
    "headers": get(b"/x?AUTH=GET&uid=u&pwd=p", b"Range: bytes=0-99,200-\r\nCookie: rauth=t; csession=1f\r\n"
                   b"Origin: https://a.test\r\nAuthorization: Basic cGVwYTp0YWpuZQ==\r\n"
                   b"If-Modified-Since: Sun, 06 Nov 1994 08:49:37 GMT\r\n"),
    "actions": b"POST /solve HTTP/1.1\r\nHost: h\r\nContent-Length: 40\r\n\r\n"
    b"<request session=\"1a\"><get-user/></request>"[:40],
    "multipart": b"POST /f HTTP/1.1\r\nHost: h\r\nContent-Type: multipart/form-data; boundary=B\r\n"
    b"Content-Length: 71\r\n\r\n--B\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a\"\r\n\r\nx\r\n--B--",
    # Refused with an answer and the close: 413, 501, 400, 505, 431.
    "body_over_limit": b"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 104857601\r\n\r\nabc" + get(b"/n"),
    "large_body_in_pieces": b"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 40000\r\n\r\n" + b"b" * 40000
    + get(b"/n"),
    "unknown_methods": b"PATCH /a HTTP/1.1\r\nHost: h\r\n\r\n" + b"get /a HTTP/1.1\r\nHost: h\r\n\r\n",
    "nul_in_method": b"GE\x00T / HTTP/1.1\r\nHost: h\r\n\r\n",
    "eight_letter_method": b"PROPFIND / HTTP/1.1\r\nHost: h\r\n\r\n",
    "versions": b"GET / HTTP/2.0\r\nHost: h\r\n\r\n" + b"GET / FOO/1.1\r\n\r\n" + b"GET / HTTP/" + b"1" * 4096
    + b"\r\n\r\n",
    "header_names": b"POST /p HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\nTransfer-Encoding\x0b: chunked\r\n\r\nab"
    + get(b"/a", b"X" * 4095 + b": 1\r\n"),
    "many_cookies": get(b"/c", b"Cookie: " + b"; ".join(b"c%d=%d" % (i % 700, i) for i in range(1500)) + b"\r\n"),
    "token_endpoint_empty": b"POST /auth/token HTTP/1.1\r\nHost: h\r\nContent-Length: 0\r\n\r\n",
}


def write(folder, name, data):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, name), "wb") as out:
        out.write(data)


def main():
    out = os.path.join(HERE, "corpus", "request_parser_fuzz")
    inputs = dict(CASES)
    for name in sorted(os.listdir(CAPTURES)):
        with open(os.path.join(CAPTURES, name), "rb") as f:
            inputs[name] = f.read()
    for name, data in sorted(inputs.items()):
        write(out, name, b"\x00" + data)
        write(out, name + "_split", b"\x03\x20\x80\xd0" + data)
    api = os.path.join(HERE, "corpus", "api_path_fuzz")
    for i, path in enumerate(["api/service/customers", "soap/table/orders", "api/1.0/form/order/edit",
                              "api/2.0/items/7/lines", "api/2", "api/"]):
        write(api, "path%d" % i, path.encode("utf-16-le"))
    return 0


if __name__ == "__main__":
    sys.exit(main())

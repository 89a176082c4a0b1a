#!/usr/bin/python3
"""The reference client of modem_send_bench: writes one SMS-SUBMIT into the
modem's storage with AT+CMGW and sends it from there with AT+CMSS, ROUNDS
times, on the modem at DEVICE; prints each round's time in microseconds.

    modem_send_client.py DEVICE PDU ROUNDS
"""
import os
import sys
import time
import tty


def ReadUntil(fd, pending, token):
    while token not in pending:
        pending += os.read(fd, 4096)
    end = pending.index(token) + len(token)
    return pending[:end], pending[end:]


def Main(device, pdu, rounds):
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
    tty.setraw(fd)
    length = len(pdu) // 2 - 1 - int(pdu[0:2], 16)
    pending = b""
    for _ in range(rounds):
        start = time.perf_counter()
        os.write(fd, b"AT+CMGW=%d,2\r" % length)
        _, pending = ReadUntil(fd, pending, b"> ")
        os.write(fd, pdu.encode() + b"\x1a")
        reply, pending = ReadUntil(fd, pending, b"OK\r\n")
        index = int(reply.split(b"+CMGW:")[1].split(b"\r")[0])
        os.write(fd, b"AT+CMSS=%d\r" % index)
        reply, pending = ReadUntil(fd, pending, b"OK\r\n")
        if b"+CMSS:" not in reply:
            sys.stderr.write("no +CMSS in %r\n" % reply)
            return 1
        print(int((time.perf_counter() - start) * 1e6))
    os.close(fd)
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1], sys.argv[2], int(sys.argv[3])))

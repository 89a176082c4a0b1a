#!/usr/bin/python3
"""A scripted GSM modem for the SMS tests, on one end of a pair of linked
pseudo-terminals (socat makes the pair; the other end is the serial device
the server opens).

    modem_sim.py serve --device PATH --control SOCKET [--line-pid PID]
        speaks AT commands in PDU mode (3GPP TS 27.005 / 27.007) on PATH and
        takes orders as JSON lines on the Unix socket SOCKET; PID is the
        socat that holds the line, which a dropped line ends;
    modem_sim.py decode FILE
        decodes each PDU line of FILE and prints its fields;
    modem_sim.py generate SEED COUNT
        prints COUNT random SMS-DELIVER and SMS-STATUS-REPORT PDUs with their
        fields.

The PDU coder below is written from TS 23.040 and TS 23.038 on its own, so
that it and the server's coder check each other. Field lines are words
"key=value" separated by blanks; texts are hexadecimal, two digits a septet
or byte and four a UTF-16 unit.

Control orders (one JSON object a line, answered by one JSON line):
    {"op": "script", "match": "AT+CMGS", "reply": "+CMS ERROR: 500",
     "mode": "reply"|"silence"|"split"|"drop", "times": 1}
        the next commands that begin with "match" get the scripted answer
        instead of their own: "reply" writes the reply lines (a reply of
        the final result alone is written as it stands), "silence" answers
        nothing, "split" writes the command's own answer in two writes a
        moment apart, "drop" closes the line;
    {"op": "set", "pin_state": "SIM PIN", "pin": "1234", "cnmi": "...",
     "numeric": false, "echo": true, "message_reference": 7,
     "alpha": "\"Anna\"", "csms": "+CSMS: (0)"}
        (alpha: the alpha field of +CMGR and +CMGL lines; csms: the answer
        to AT+CSMS=?, which offers phase 2+ when it holds a 1)
    {"op": "store"|"deliver", "sender": "+420...", "time": UNIX, "zone": Q,
     "alphabet": "7"|"8"|"U", "text": HEX, "parts": N, "order": [..],
     "reference": R, "sixteen": false, "notify": true}
        "store" files the parts into storage (and with "notify" announces
        each with +CMTI); "deliver" sends them at once with +CMT;
        "dcs": D overrides the alphabet's coding scheme, "pdus": [..] gives
        the PDU texts as they stand, "stat": S files them with that
        storage status;
    {"op": "status_report", "message_reference": MR, "recipient": "...",
     "status": 0, "time": UNIX, "discharge": UNIX, "store": false}
    {"op": "unsolicited", "line": "RING"}
        store, deliver, status_report and unsolicited take "within": "AT..."
        to hold their lines back and write them inside the answer of the
        next command that is that text or begins with it and "=": before
        its final result, or with "first": true right after its echo;
    {"op": "raw", "parts": ["...", "..."], "gap": 0.3}
        writes the texts as they stand, a pause between them;
    {"op": "commands"}  every command line received so far, each AT+CMGW
        and AT+CNMA with the decoded PDU it carried;
    {"op": "storage"}   the stored messages.
"""
import datetime
import json
import os
import random
import select
import signal
import socket
import sys
import termios
import time
import tty

# ---------------------------------------------------------------------------
# PDU coder (TS 23.040, TS 23.038)


class PduError(Exception):
    pass


def PackSeptets(septets, fill_bits):
    """Septets packed LSB first after `fill_bits` zero bits; the first
    octets that the fill bits cover are left out (the header stands there)."""
    bits = fill_bits
    value = 0
    for septet in septets:
        value |= (septet & 0x7F) << bits
        bits += 7
    length = (bits + 7) // 8
    return value.to_bytes(length, "little")[fill_bits // 8:]


def UnpackSeptets(octets, count, start_bit):
    value = int.from_bytes(octets, "little")
    return [(value >> (start_bit + 7 * i)) & 0x7F for i in range(count)]


def SemiOctets(digits):
    if len(digits) % 2:
        digits += "F"
    return bytes(int(digits[i + 1] + digits[i], 16) for i in range(0, len(digits), 2))


def EncodeAddress(number):
    international = number.startswith("+")
    digits = number[1:] if international else number
    return bytes([len(digits), 0x91 if international else 0x81]) + SemiOctets(digits)


def DecodeAddress(pdu, pos):
    if pos + 2 > len(pdu):
        raise PduError("address")
    count, kind = pdu[pos], pdu[pos + 1]
    octets = (count + 1) // 2
    if pos + 2 + octets > len(pdu):
        raise PduError("address digits")
    digits = "".join("%X%X" % (b & 0x0F, b >> 4) for b in pdu[pos + 2:pos + 2 + octets])[:count]
    number = ("+" if (kind >> 4) & 0x07 == 1 else "") + digits
    return number, pos + 2 + octets


def EncodeTimeStamp(unix_seconds, quarters):
    local = datetime.datetime.fromtimestamp(unix_seconds + quarters * 900, datetime.timezone.utc)
    fields = [local.year % 100, local.month, local.day, local.hour, local.minute, local.second]
    octets = bytes(((v % 10) << 4) | (v // 10) for v in fields)
    size = abs(quarters)
    zone = ((size % 10) << 4) | (size // 10) | (0x08 if quarters < 0 else 0)
    return octets + bytes([zone])


def DecodeTimeStamp(octets):
    def Pair(b):
        low, high = b & 0x0F, b >> 4
        if low > 9 or high > 9:
            raise PduError("time stamp digit")
        return low * 10 + high

    year, month, day, hour, minute, second = (Pair(b) for b in octets[:6])
    try:
        local = datetime.datetime(2000 + year, month, day, hour, minute, second, tzinfo=datetime.timezone.utc)
    except ValueError as error:
        raise PduError("time stamp date") from error
    zone = octets[6]
    if zone >> 4 > 9:
        raise PduError("time stamp zone")
    quarters = (zone & 0x07) * 10 + (zone >> 4)
    if zone & 0x08:
        quarters = -quarters
    return int(local.timestamp()) - quarters * 900


def Alphabet(dcs):
    """'7', '8', 'U' or '-' (a coding group this modem does not decode)."""
    group = dcs >> 4
    if group <= 3:
        if dcs & 0x20:
            return "8"  # compressed: passed on as data
        return {0: "7", 1: "8", 2: "U", 3: "-"}[(dcs >> 2) & 0x03]
    if group in (0xC,):
        return "-"
    if group == 0xD:
        return "7"
    if group == 0xE:
        return "U"
    if group == 0xF:
        return "8" if dcs & 0x04 else "7"
    return "-"


def TextHex(alphabet, text):
    if alphabet == "U":
        return "".join("%04X" % unit for unit in text)
    return "".join("%02X" % value for value in text)


def ParseTextHex(alphabet, text):
    if alphabet == "U":
        return [int(text[i:i + 4], 16) for i in range(0, len(text), 4)]
    return list(bytes.fromhex(text))


def Concatenation(header):
    """(reference, total, sequence) of the first element of the header."""
    if len(header) >= 5 and header[0] == 0 and header[1] == 3:
        return header[2], header[3], header[4]
    if len(header) >= 6 and header[0] == 8 and header[1] == 4:
        # This system writes the 16-bit reference low byte first.
        return header[2] | header[3] << 8, header[4], header[5]
    return 0, 0, 0


def UserData(alphabet, text, header):
    """(UDL, user-data octets) of `text` after `header` (element bytes,
    without the length octet)."""
    head = bytes([len(header)]) + bytes(header) if header else b""
    if alphabet == "7":
        skip = (len(head) * 8 + 6) // 7
        return skip + len(text), head + PackSeptets(text, skip * 7)
    if alphabet == "U":
        body = b"".join(unit.to_bytes(2, "big") for unit in text)
    else:
        body = bytes(text)
    return len(head) + len(body), head + body


def ReadUserData(pdu, pos, dcs, udhi, fields):
    if pos >= len(pdu):
        raise PduError("user-data length")
    udl = pdu[pos]
    pos += 1
    alphabet = Alphabet(dcs)
    octets = (udl * 7 + 7) // 8 if alphabet == "7" else udl
    if udl > (160 if alphabet == "7" else 140) or pos + octets > len(pdu):
        raise PduError("user data")
    data = pdu[pos:pos + octets]
    header_octets = 0
    header = b""
    if udhi:
        header_octets = data[0] + 1
        header = data[1:header_octets]
    fields["ref"], fields["total"], fields["seq"] = Concatenation(header)
    fields["udh"] = (bytes([header_octets - 1]) + header).hex().upper() if udhi else ""
    if alphabet == "7":
        skip = (header_octets * 8 + 6) // 7
        text = UnpackSeptets(data, udl - skip, skip * 7)
    elif alphabet == "U":
        body = data[header_octets:]
        text = [int.from_bytes(body[i:i + 2], "big") for i in range(0, len(body) - 1, 2)]
    elif alphabet == "8":
        text = list(data[header_octets:])
    else:
        text = []
    fields["kind"] = alphabet
    fields["text"] = TextHex(alphabet, text)


def DecodePdu(text):
    pdu = bytes.fromhex(text)
    pos = pdu[0] + 1  # service centre
    first = pdu[pos]
    pos += 1
    mti = first & 0x03
    fields = {"type": mti, "rp": first >> 7, "udhi": (first >> 6) & 1, "report": (first >> 5) & 1,
              "bit2": (first >> 2) & 1}
    if mti != 0:
        fields["mr"] = pdu[pos]
        pos += 1
    fields["address"], pos = DecodeAddress(pdu, pos)
    if mti == 2:
        fields["scts"] = DecodeTimeStamp(pdu[pos:pos + 7])
        fields["dt"] = DecodeTimeStamp(pdu[pos + 7:pos + 14])
        fields["status"] = pdu[pos + 14]
        return fields
    fields["pid"], fields["dcs"] = pdu[pos], pdu[pos + 1]
    pos += 2
    if mti == 0:
        fields["scts"] = DecodeTimeStamp(pdu[pos:pos + 7])
        pos += 7
    elif mti == 1:
        vpf = (first >> 3) & 0x03
        fields["vpf"] = vpf
        if vpf == 2:
            fields["vp"] = pdu[pos]
            pos += 1
        elif vpf == 3:
            fields["vp"] = DecodeTimeStamp(pdu[pos:pos + 7])
            pos += 7
        elif vpf == 1:
            pos += 7
    ReadUserData(pdu, pos, fields["dcs"], fields["udhi"], fields)
    return fields


def EncodeDeliver(sender, unix_seconds, quarters, dcs, text, header=None, service_centre=None,
                  rp=0, sri=0, mms=1, pid=0):
    udl, data = UserData(Alphabet(dcs), text, header)
    first = (rp << 7) | ((1 if header else 0) << 6) | (sri << 5) | (mms << 2)
    centre = b"\x00" if service_centre is None else bytes([len(EncodeAddress(service_centre)) - 1]) + \
        EncodeAddress(service_centre)[1:]
    pdu = centre + bytes([first]) + EncodeAddress(sender) + bytes([pid, dcs]) + \
        EncodeTimeStamp(unix_seconds, quarters) + bytes([udl]) + data
    return pdu.hex().upper()


def EncodeStatusReport(reference, recipient, unix_seconds, quarters, discharge, discharge_quarters, status,
                       srq=0, mms=1):
    first = 0x02 | (srq << 5) | (mms << 2)
    pdu = b"\x00" + bytes([first, reference]) + EncodeAddress(recipient) + \
        EncodeTimeStamp(unix_seconds, quarters) + EncodeTimeStamp(discharge, discharge_quarters) + bytes([status])
    return pdu.hex().upper()


def ConcatenatedParts(alphabet, text, parts, reference, sixteen):
    """The texts and headers of `text` split into `parts` parts."""
    if parts <= 1:
        return [(text, None)]
    size = (len(text) + parts - 1) // parts
    result = []
    for index in range(parts):
        if sixteen:
            header = [8, 4, reference & 0xFF, reference >> 8, parts, index + 1]
        else:
            header = [0, 3, reference & 0xFF, parts, index + 1]
        result.append((text[index * size:(index + 1) * size], header))
    return result


def FieldLine(fields):
    return " ".join("%s=%s" % (key, value) for key, value in fields.items())


# ---------------------------------------------------------------------------
# Cross-check modes


def DecodeFile(path):
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if not line:
                continue
            try:
                print(FieldLine(DecodePdu(line)))
            except (PduError, IndexError, ValueError) as error:
                print("error=%s" % str(error).replace(" ", "_"))


def RandomNumber(rng):
    digits = "".join(rng.choice("0123456789") for _ in range(rng.randint(1, 20)))
    return ("+" if rng.random() < 0.6 else "") + digits


def Generate(seed, count):
    rng = random.Random(seed)
    for _ in range(count):
        when = rng.randint(946684800 + 86400, 4102444800 - 86400)  # 2000-2099
        quarters = rng.randint(-48, 56)
        address = RandomNumber(rng)
        if rng.random() < 0.3:
            discharge = when + rng.randint(0, 86400)
            discharge_quarters = rng.randint(-48, 56)
            fields = {"type": 2, "mr": rng.randint(0, 255), "address": address, "report": rng.randint(0, 1),
                      "bit2": rng.randint(0, 1), "scts": when, "dt": discharge, "status": rng.randint(0, 255)}
            fields = {"pdu": EncodeStatusReport(fields["mr"], address, when, quarters, discharge,
                                                discharge_quarters, fields["status"], fields["report"],
                                                fields["bit2"]), **fields}
            print(FieldLine(fields))
            continue
        dcs = rng.choice([0x00, 0x01, 0x04, 0x08, 0x10, 0x11, 0x12, 0x14, 0x15, 0x18, 0x19, 0xD0, 0xE1, 0xF0,
                          0xF4, 0xF5, 0x40])
        alphabet = Alphabet(dcs)
        header_kind = rng.choice([None, "8", "16", "other"])
        header = None
        reference = total = sequence = 0
        if header_kind == "8":
            reference, total = rng.randint(0, 255), rng.randint(1, 255)
            sequence = rng.randint(1, total)
            header = [0, 3, reference, total, sequence]
        elif header_kind == "16":
            reference, total = rng.randint(0, 65535), rng.randint(1, 255)
            sequence = rng.randint(1, total)
            header = [8, 4, reference & 0xFF, reference >> 8, total, sequence]
        elif header_kind == "other":
            header = [5, 4, 0x0B, 0x84, 0x23, 0xF0]  # application port addressing
        head_octets = len(header) + 1 if header else 0
        if alphabet == "7":
            room = 160 - (head_octets * 8 + 6) // 7
            text = [rng.randint(0, 127) for _ in range(rng.randint(1 if header else 0, room))]
        elif alphabet == "U":
            text = [rng.randint(0, 0xFFFF) for _ in range(rng.randint(1 if header else 0, (140 - head_octets) // 2))]
        else:
            text = [rng.randint(0, 255) for _ in range(rng.randint(1 if header else 0, 140 - head_octets))]
        rp, sri, mms, pid = rng.randint(0, 1), rng.randint(0, 1), rng.randint(0, 1), rng.choice([0, 0x40, 0x7F])
        centre = rng.choice([None, "+420603052000", "12345"])
        pdu = EncodeDeliver(address, when, quarters, dcs, text, header, centre, rp, sri, mms, pid)
        fields = {"pdu": pdu, "type": 0, "rp": rp, "udhi": 1 if header else 0, "report": sri, "bit2": mms,
                  "address": address, "pid": pid, "dcs": dcs, "scts": when, "ref": reference, "total": total,
                  "seq": sequence, "kind": alphabet, "text": TextHex(alphabet, text) if alphabet != "-" else ""}
        print(FieldLine(fields))


# ---------------------------------------------------------------------------
# The modem


class Modem:
    def __init__(self, device, control, line_pid=None):
        self.line_pid = line_pid
        self.fd = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)
        self.echo = True
        self.numeric = False
        self.pin_state = "READY"
        self.pin = "1234"
        self.cnmi = "+CNMI: (0-2),(0-3),(0-3),(0-2),(0,1)"
        self.message_reference = 0
        self.alpha = ""
        self.csms = "+CSMS: (0,1)"
        self.storage = {}  # index -> [stat, pdu]
        self.next_index = 1
        self.commands = []
        self.scripts = []
        self.pending = b""
        self.prompt = None  # the command whose PDU follows the "> " prompt
        self.held = []  # lines for the answer of a command to come
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(control)
        self.server.listen(4)
        self.clients = {}
        self.dropped = False

    # Writing to the line.
    def Write(self, text):
        if not self.dropped:
            os.write(self.fd, text.encode("latin-1"))

    def Emit(self, order, text):
        """Writes the lines of an order now, or holds them for the answer
        of the command the order names."""
        if "within" in order:
            self.held.append({"match": order["within"].upper(), "text": text,
                              "first": order.get("first", False)})
        else:
            self.Write(text)

    def WithHeld(self, line, answer):
        """The answer with the held lines of this command inside it."""
        upper = line.upper()
        for entry in list(self.held):
            if upper != entry["match"] and not upper.startswith(entry["match"] + "="):
                continue
            self.held.remove(entry)
            if entry["first"]:
                answer = entry["text"] + answer
            else:
                final = answer.rfind("\r\n", 0, max(len(answer) - 2, 0))
                final = max(final, 0)
                answer = answer[:final] + entry["text"] + answer[final:]
        return answer

    def Result(self, verbose):
        codes = {"OK": "0", "CONNECT": "1", "RING": "2", "NO CARRIER": "3", "ERROR": "4"}
        if self.numeric and verbose in codes:
            return codes[verbose] + "\r"
        return "\r\n" + verbose + "\r\n"

    def Answer(self, lines, final="OK"):
        """Information lines, then the final result; a PDU follows its
        heading line directly."""
        text = "\r\n" + "\r\n".join(lines) + "\r\n" if lines else ""
        return text + self.Result(final)

    # Storage.
    def Store(self, stat, pdu):
        index = self.next_index
        self.next_index += 1
        self.storage[index] = [stat, pdu]
        return index

    @staticmethod
    def TpduLength(pdu):
        return len(pdu) // 2 - 1 - int(pdu[0:2], 16)

    # Commands.
    def Command(self, line):
        entry = {"line": line}
        self.commands.append(entry)
        for script in self.scripts:
            if line.upper().startswith(script["match"].upper()) and script["times"] != 0:
                script["times"] -= 1
                mode = script.get("mode", "reply")
                if mode == "silence":
                    return
                if mode == "drop":
                    self.Drop()
                    return
                if mode == "split":
                    answer = self.Execute(line, entry)
                    if answer:
                        half = len(answer) // 2
                        self.Write(answer[:half])
                        time.sleep(0.3)
                        self.Write(answer[half:])
                    return
                reply = script.get("reply", "ERROR")
                self.Write("".join("\r\n" + part + "\r\n" for part in reply.split("\n")))
                return
        answer = self.Execute(line, entry)
        if answer and self.prompt is None:
            answer = self.WithHeld(line, answer)
        if answer:
            self.Write(answer)

    def Execute(self, line, entry):
        upper = line.upper()
        if not upper.startswith("AT"):
            return self.Result("ERROR")
        body = line[2:]
        if body.startswith("+"):
            return self.Extended(body, entry)
        # Basic commands: a letter, an optional number, in a row.
        pos = 0
        while pos < len(body):
            letter = body[pos].upper()
            pos += 1
            number = ""
            while pos < len(body) and body[pos].isdigit():
                number += body[pos]
                pos += 1
            if letter == "E":
                self.echo = number != "0"
            elif letter == "V":
                self.numeric = number == "0"
            elif letter in "XQZ&":
                pass
            else:
                return self.Result("ERROR")
        return self.Result("OK")

    def Extended(self, body, entry):
        upper = body.upper()
        name, _, argument = upper.partition("=")
        argument = body[len(name) + 1:] if "=" in body else None
        if upper == "+CPIN?":
            return self.Answer(["+CPIN: " + self.pin_state])
        if name == "+CPIN" and argument is not None:
            if argument.strip('"').split(",")[0].strip('"') == self.pin and self.pin_state != "READY":
                self.pin_state = "READY"
                return self.Answer([])
            return self.Answer([], "+CME ERROR: 16")
        if upper == "+CSMS=?":
            return self.Answer([self.csms])
        if name == "+CSMS":
            return self.Answer(["+CSMS: 1,1,1"])
        if name == "+CMGF":
            return self.Answer([]) if argument == "0" else self.Result("ERROR")
        if name == "+CSCA" or upper == "+CSCA?":
            return self.Answer(['+CSCA: "+420603052000",145'] if upper == "+CSCA?" else [])
        if upper == "+CPMS=?":
            return self.Answer(['+CPMS: ("SM","ME"),("SM","ME"),("SM","ME")'])
        used = len(self.storage)
        if upper == "+CPMS?":
            return self.Answer(['+CPMS: "SM",%d,30,"SM",%d,30,"SM",%d,30' % (used, used, used)])
        if name == "+CPMS":
            return self.Answer(["+CPMS: %d,30,%d,30,%d,30" % (used, used, used)])
        if upper == "+CNMI=?":
            return self.Answer([self.cnmi])
        if name == "+CNMI":
            return self.Answer([])
        if name == "+CMGL":
            wanted = int(argument or "4")
            lines = []
            for index, (stat, pdu) in sorted(self.storage.items()):
                if wanted == 4 or stat == wanted:
                    lines += ["+CMGL: %d,%d,%s,%d" % (index, stat, self.alpha, self.TpduLength(pdu)), pdu]
                    if stat == 0:
                        self.storage[index][0] = 1
            return self.Answer(lines)
        if name == "+CMGR":
            index = int(argument)
            if index not in self.storage:
                return self.Answer([], "+CMS ERROR: 321")
            stat, pdu = self.storage[index]
            if stat == 0:
                self.storage[index][0] = 1
            return self.Answer(["+CMGR: %d,%s,%d" % (stat, self.alpha, self.TpduLength(pdu)), pdu])
        if name == "+CMGD":
            index = int(argument.split(",")[0])
            if index not in self.storage:
                return self.Answer([], "+CMS ERROR: 321")
            del self.storage[index]
            return self.Answer([])
        if name in ("+CMGW", "+CNMA") and argument:
            self.prompt = (name, entry)
            return "\r\n> "
        if name == "+CNMA":
            return self.Answer([])
        if name == "+CMSS":
            index = int(argument.split(",")[0])
            if index not in self.storage:
                return self.Answer([], "+CMS ERROR: 321")
            reference = self.message_reference
            self.message_reference = (self.message_reference + 1) % 256
            self.storage[index][0] = 3
            return self.Answer(["+CMSS: %d" % reference])
        return self.Result("ERROR")

    def PromptText(self, text):
        """The PDU after the "> " prompt, up to Ctrl-Z."""
        name, entry = self.prompt
        self.prompt = None
        entry["pdu"] = text
        try:
            entry["decoded"] = DecodePdu(text)
        except (PduError, IndexError, ValueError) as error:
            entry["decoded"] = {"error": str(error)}
        if name == "+CMGW":
            stat = 2
            argument = entry["line"].partition("=")[2].split(",")
            if len(argument) > 1 and argument[1].strip().isdigit():
                stat = int(argument[1])
            index = self.Store(stat, text)
            self.Write(self.WithHeld(entry["line"], self.Answer(["+CMGW: %d" % index])))
        else:
            self.Write(self.WithHeld(entry["line"], self.Answer([])))

    def Line(self, data):
        self.pending += data
        while True:
            if self.prompt is not None:
                for stop in (b"\x1a", b"\x1b"):
                    at = self.pending.find(stop)
                    if at >= 0:
                        text = self.pending[:at].decode("latin-1")
                        self.pending = self.pending[at + 1:]
                        if stop == b"\x1b":
                            self.prompt = None
                            self.Write(self.Result("OK"))
                        else:
                            self.PromptText(text.strip())
                        break
                else:
                    return
                continue
            at = self.pending.find(b"\r")
            if at < 0:
                return
            line = self.pending[:at].decode("latin-1").strip("\n ")
            self.pending = self.pending[at + 1:]
            if self.echo:
                self.Write(line + "\r")
            if line:
                self.Command(line)

    def Drop(self):
        """Closes the line: socat, which holds both pseudo-terminals, ends,
        so the device side sees the hang-up."""
        if self.dropped:
            return
        self.dropped = True
        os.close(self.fd)
        if self.line_pid:
            try:
                os.kill(self.line_pid, signal.SIGTERM)
            except ProcessLookupError:
                pass

    def OnReadable(self):
        try:
            data = os.read(self.fd, 4096)
        except OSError:
            data = b""
        if not data:
            self.Drop()
            return
        if self.echo and self.prompt is not None:
            self.Write(data.replace(b"\x1a", b"").decode("latin-1"))
        self.Line(data)

    # Control orders.
    def Messages(self, order):
        if "pdus" in order:
            return list(order["pdus"])
        alphabet = order.get("alphabet", "7")
        dcs = order.get("dcs", {"7": 0x00, "8": 0x04, "U": 0x08}[alphabet])
        text = ParseTextHex(alphabet, order.get("text", ""))
        pieces = ConcatenatedParts(alphabet, text, order.get("parts", 1), order.get("reference", 0),
                                   order.get("sixteen", False))
        pdus = [EncodeDeliver(order.get("sender", "+420123456789"), order.get("time", 1705142090),
                              order.get("zone", 4), dcs, piece, header) for piece, header in pieces]
        return [pdus[i] for i in order.get("order", range(len(pdus)))]

    def Control(self, order):
        op = order.get("op")
        if op == "script":
            self.scripts.append({"match": order["match"], "reply": order.get("reply", "ERROR"),
                                 "mode": order.get("mode", "reply"), "times": order.get("times", 1)})
        elif op == "set":
            for key in ("pin_state", "pin", "cnmi", "numeric", "echo", "message_reference", "alpha", "csms"):
                if key in order:
                    setattr(self, key, order[key])
        elif op == "store":
            indexes = []
            for pdu in self.Messages(order):
                index = self.Store(order.get("stat", 0), pdu)
                indexes.append(index)
                if order.get("notify", True):
                    self.Emit(order, '\r\n+CMTI: "SM",%d\r\n' % index)
            return {"ok": True, "indexes": indexes}
        elif op == "deliver":
            for pdu in self.Messages(order):
                self.Emit(order, "\r\n+CMT: ,%d\r\n%s\r\n" % (self.TpduLength(pdu), pdu))
        elif op == "status_report":
            pdu = EncodeStatusReport(order["message_reference"], order.get("recipient", "+420123456789"),
                                     order.get("time", 1705142090), 4, order.get("discharge", 1705142150), 4,
                                     order.get("status", 0))
            if order.get("store", False):
                index = self.Store(0, pdu)
                self.Emit(order, '\r\n+CDSI: "SR",%d\r\n' % index)
            else:
                self.Emit(order, "\r\n+CDS: %d\r\n%s\r\n" % (self.TpduLength(pdu), pdu))
        elif op == "unsolicited":
            self.Emit(order, "\r\n%s\r\n" % order["line"])
        elif op == "raw":
            for at, part in enumerate(order["parts"]):
                if at:
                    time.sleep(order.get("gap", 0.3))
                self.Write(part)
        elif op == "commands":
            return {"ok": True, "commands": self.commands}
        elif op == "storage":
            return {"ok": True, "storage": {str(k): v for k, v in self.storage.items()}}
        else:
            return {"ok": False, "error": "unknown op"}
        return {"ok": True}

    def Serve(self):
        while True:
            readers = [self.server] + list(self.clients)
            if not self.dropped:
                readers.append(self.fd)
            ready, _, _ = select.select(readers, [], [])
            for item in ready:
                if item is self.server:
                    client, _ = self.server.accept()
                    self.clients[client] = b""
                elif item == self.fd:
                    self.OnReadable()
                else:
                    data = item.recv(65536)
                    if not data:
                        del self.clients[item]
                        item.close()
                        continue
                    self.clients[item] += data
                    while b"\n" in self.clients[item]:
                        line, _, rest = self.clients[item].partition(b"\n")
                        self.clients[item] = rest
                        try:
                            answer = self.Control(json.loads(line))
                        except (ValueError, KeyError, PduError) as error:
                            answer = {"ok": False, "error": str(error)}
                        item.sendall((json.dumps(answer) + "\n").encode())


def Main(arguments):
    if len(arguments) >= 2 and arguments[0] == "decode":
        DecodeFile(arguments[1])
    elif len(arguments) >= 3 and arguments[0] == "generate":
        Generate(int(arguments[1]), int(arguments[2]))
    elif len(arguments) >= 5 and arguments[0] == "serve":
        options = dict(zip(arguments[1::2], arguments[2::2]))
        line_pid = int(options["--line-pid"]) if "--line-pid" in options else None
        Modem(options["--device"], options["--control"], line_pid).Serve()
    else:
        sys.stderr.write(__doc__)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(Main(sys.argv[1:]))

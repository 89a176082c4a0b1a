#pragma once
// Zip archives written by python3's zipfile (an implementation of the
// format that is not ours), some of them damaged on purpose, in a folder of
// their own that lives as long as the test program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "temporary_directory.h"

namespace vantorel::test_support {

inline constexpr char kZipFixtureScript[] = R"PY(
import os, struct, sys, zipfile, zlib
folder = sys.argv[1]

def write(name, entries, **options):
    with zipfile.ZipFile(os.path.join(folder, name), "w", zipfile.ZIP_DEFLATED, **options) as archive:
        for entry, data in entries:
            archive.writestr(entry, data)

write("plain.zip", [("a.txt", b"alpha"), ("Dir/B.TXT", b"bravo"), ("Dir\\c.txt", b"charlie"),
                    ("Dir/Sub/d.txt", b"delta"), ("empty.txt", b""), ("\u010daj.txt", "\u010daj".encode())])

# 1 GiB of zeros in about a megabyte.
with zipfile.ZipFile(os.path.join(folder, "bomb.zip"), "w", zipfile.ZIP_DEFLATED, compresslevel=9) as archive:
    with archive.open("zeros.bin", "w", force_zip64=True) as entry:
        block = bytes(1 << 24)
        for _ in range(64):
            entry.write(block)

def patch(source, target, change):
    data = bytearray(open(os.path.join(folder, source), "rb").read())
    change(data)
    open(os.path.join(folder, target), "wb").write(bytes(data))

def headers(data):
    local = data.find(b"PK\x03\x04")
    central = data.find(b"PK\x01\x02")
    return local, central

write("one.zip", [("one.txt", b"x" * 5000)])

def understate(data):
    local, central = headers(data)
    struct.pack_into("<I", data, local + 22, 100)
    struct.pack_into("<I", data, central + 24, 100)

def bad_crc(data):
    local, central = headers(data)
    crc = struct.unpack_from("<I", data, local + 14)[0] ^ 1
    struct.pack_into("<I", data, local + 14, crc)
    struct.pack_into("<I", data, central + 16, crc)

def overstate(data):
    local, central = headers(data)
    struct.pack_into("<I", data, local + 22, 6000)
    struct.pack_into("<I", data, central + 24, 6000)

patch("one.zip", "understated.zip", understate)
patch("one.zip", "bad_crc.zip", bad_crc)
patch("one.zip", "overstated.zip", overstate)
open(os.path.join(folder, "not_a.zip"), "wb").write(b"PK\x03\x04 but nothing more")
)PY";

// The folder holding plain.zip, bomb.zip, one.zip, understated.zip,
// bad_crc.zip, overstated.zip and not_a.zip; empty when python3 failed.
inline const std::string& ZipFixtureFolder() {
  static const TemporaryDirectory folder;
  static const std::string path = [] {
    const std::string script = folder.Write("make_zips.py", kZipFixtureScript);
    const std::string command = "/usr/bin/python3 '" + script + "' '" + folder.path() + "'";
    return std::system(command.c_str()) == 0 ? folder.path() : std::string();
  }();
  return path;
}

}  // namespace vantorel::test_support

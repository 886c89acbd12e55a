"""Small readers for the packaging check: PNG pictures and desktop entries.

  pkg_inspect.py png-size FILE            prints "WIDTHxHEIGHT"
  pkg_inspect.py png-rgba FILE OUT        writes the decoded pixels as raw RGBA, top row first
  pkg_inspect.py desktop-key FILE KEY     prints the value of KEY in the [Desktop Entry] group
  pkg_inspect.py exec-argv FILE           prints the Exec line's arguments, one per line

A failure prints its reason and exits with status 1. The PNG reader is deliberately independent of
the library that wrote the icons, so a fault in the writer cannot hide itself.
"""

import shlex
import struct
import sys
import zlib

PNG_SIGNATURE = b"\x89PNG\r\n\x1a\n"


class CheckError(Exception):
    pass


def read_chunks(path):
    with open(path, "rb") as f:
        data = f.read()
    if not data.startswith(PNG_SIGNATURE):
        raise CheckError(f"{path}: not a PNG file")
    pos = len(PNG_SIGNATURE)
    chunks = []
    while pos < len(data):
        if pos + 8 > len(data):
            raise CheckError(f"{path}: truncated chunk header")
        length, kind = struct.unpack(">I4s", data[pos : pos + 8])
        body = data[pos + 8 : pos + 8 + length]
        crc_bytes = data[pos + 8 + length : pos + 12 + length]
        if len(body) != length or len(crc_bytes) != 4:
            raise CheckError(f"{path}: truncated {kind!r} chunk")
        if zlib.crc32(kind + body) != struct.unpack(">I", crc_bytes)[0]:
            raise CheckError(f"{path}: bad CRC in {kind!r} chunk")
        chunks.append((kind, body))
        pos += 12 + length
        if kind == b"IEND":
            break
    if not chunks or chunks[0][0] != b"IHDR" or chunks[-1][0] != b"IEND":
        raise CheckError(f"{path}: missing IHDR or IEND")
    return chunks


def header(chunks):
    width, height, depth, colour, _compression, _filter, interlace = struct.unpack(
        ">IIBBBBB", chunks[0][1]
    )
    return width, height, depth, colour, interlace


def paeth(a, b, c):
    p = a + b - c
    pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
    if pa <= pb and pa <= pc:
        return a
    return b if pb <= pc else c


def decode_rgba(path):
    chunks = read_chunks(path)
    width, height, depth, colour, interlace = header(chunks)
    if (depth, colour, interlace) != (8, 6, 0):
        raise CheckError(
            f"{path}: expected 8-bit RGBA without interlacing, got depth {depth}, "
            f"colour type {colour}, interlace {interlace}"
        )
    raw = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    bpp, stride = 4, width * 4
    if len(raw) != height * (stride + 1):
        raise CheckError(f"{path}: image data has {len(raw)} bytes, expected {height * (stride + 1)}")
    out = bytearray()
    prev = bytearray(stride)
    for y in range(height):
        start = y * (stride + 1)
        kind, line = raw[start], bytearray(raw[start + 1 : start + 1 + stride])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if kind == 0:
                pred = 0
            elif kind == 1:
                pred = a
            elif kind == 2:
                pred = b
            elif kind == 3:
                pred = (a + b) // 2
            elif kind == 4:
                pred = paeth(a, b, c)
            else:
                raise CheckError(f"{path}: unknown filter type {kind} in row {y}")
            line[i] = (line[i] + pred) & 0xFF
        out += line
        prev = line
    return bytes(out)


def desktop_entry(path):
    """Returns the [Desktop Entry] group as a dict, without localised keys."""
    group, entries = None, {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if not line or line.startswith("#"):
                continue
            if line.startswith("["):
                group = line
                continue
            if group == "[Desktop Entry]" and "=" in line:
                key, value = line.split("=", 1)
                entries[key.strip()] = value.strip()
    return entries


def exec_argv(path):
    value = desktop_entry(path).get("Exec")
    if not value:
        raise CheckError(f"{path}: no Exec key")
    argv = []
    for word in shlex.split(value):
        # Field codes expand to nothing when no files or URLs are passed; "%%" is a literal "%".
        if len(word) == 2 and word[0] == "%" and word[1] != "%":
            continue
        argv.append(word.replace("%%", "%"))
    if not argv:
        raise CheckError(f"{path}: empty Exec line")
    return argv


def main(args):
    command, rest = args[0], args[1:]
    if command == "png-size":
        width, height, *_ = header(read_chunks(rest[0]))
        print(f"{width}x{height}")
    elif command == "png-rgba":
        with open(rest[1], "wb") as f:
            f.write(decode_rgba(rest[0]))
    elif command == "desktop-key":
        value = desktop_entry(rest[0]).get(rest[1])
        if value is None:
            raise CheckError(f"{rest[0]}: no {rest[1]} key")
        print(value)
    elif command == "exec-argv":
        print("\n".join(exec_argv(rest[0])))
    else:
        raise CheckError(f"unknown command {command}")


if __name__ == "__main__":
    try:
        main(sys.argv[1:])
    except (CheckError, OSError, zlib.error, struct.error, IndexError) as e:
        print(e)
        sys.exit(1)

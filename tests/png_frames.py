"""Pixels of PNG files, and every frame of an animated PNG (APNG), decoded
with nothing but Python's zlib, for comparing what gaugehost writes."""

import struct
import zlib

SIGNATURE = b"\x89PNG\r\n\x1a\n"
DISPOSE_NONE, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS = 0, 1, 2
BLEND_SOURCE, BLEND_OVER = 0, 1


def chunks(data):
    """(type, body) of every chunk, each CRC checked."""
    assert data[:8] == SIGNATURE, "not a PNG"
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        (crc,) = struct.unpack(">I", data[at + 8 + length:at + 12 + length])
        assert crc == zlib.crc32(kind + body), f"bad CRC on {kind}"
        yield kind, body
        at += 12 + length


def unfilter(raw, width, height, channels):
    """Rows of filtered scanlines back to RGB bytes (alpha dropped)."""
    stride, rows, prev = width * channels, [], bytearray(width * channels)
    assert len(raw) == height * (stride + 1), "wrong amount of image data"
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1: line[i] = (line[i] + a) & 255
            elif kind == 2: line[i] = (line[i] + b) & 255
            elif kind == 3: line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
            else: assert kind == 0, f"unknown filter {kind}"
        rows.append(bytes(line))
        prev = line
    if channels == 3:
        return b"".join(rows)
    return b"".join(bytes(r[i] for i in range(len(r)) if i % channels < 3) for r in rows)


def decode_png(data):
    """Pixels of an 8-bit RGB or RGBA PNG as bytes of RGB, with its size."""
    idat, width, height, channels = b"", 0, 0, 3
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour in (2, 6)
            channels = 3 if colour == 2 else 4
        elif kind == b"IDAT":
            idat += body
    return width, height, unfilter(zlib.decompress(idat), width, height, channels)


def decode_apng(data):
    """Every frame of an 8-bit RGB APNG as shown: a list of (RGB bytes of the
    whole picture, delay in seconds), with the size and the play count."""
    width = height = plays = declared = 0
    controls, datas, sequence = [], [], []
    for kind, body in chunks(data):
        if kind == b"IHDR":
            width, height, depth, colour = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and colour == 2, "not 8-bit RGB"
        elif kind == b"acTL":
            declared, plays = struct.unpack(">II", body)
        elif kind == b"fcTL":
            seq, *control = struct.unpack(">IIIIIHHBB", body)
            sequence.append(seq)
            controls.append(control)
            datas.append(b"")
        elif kind in (b"IDAT", b"fdAT"):
            assert controls, "image data before the first frame control"
            if kind == b"fdAT":
                sequence.append(struct.unpack(">I", body[:4])[0])
                body = body[4:]
            datas[-1] += body
    assert declared == len(controls), "acTL counts other than the frames"
    assert sequence == list(range(len(sequence))), "sequence numbers out of order"
    canvas, frames = bytearray(width * height * 3), []
    for (w, h, x, y, num, den, dispose, blend), packed in zip(controls, datas):
        assert x + w <= width and y + h <= height, "frame outside the picture"
        assert dispose in (DISPOSE_NONE, DISPOSE_BACKGROUND, DISPOSE_PREVIOUS)
        assert blend in (BLEND_SOURCE, BLEND_OVER)  # the same for opaque RGB
        before = bytes(canvas)
        pixels = unfilter(zlib.decompress(packed), w, h, 3)
        for row in range(h):
            at = ((y + row) * width + x) * 3
            canvas[at:at + w * 3] = pixels[row * w * 3:(row + 1) * w * 3]
        frames.append((bytes(canvas), num / (den or 100)))
        if dispose == DISPOSE_BACKGROUND:
            for row in range(h):
                at = ((y + row) * width + x) * 3
                canvas[at:at + w * 3] = bytes(w * 3)
        elif dispose == DISPOSE_PREVIOUS:
            canvas[:] = before
    return width, height, plays, frames

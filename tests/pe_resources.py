"""A module's BITMAP resources read straight from its PE file, and decoded,
with nothing but Python's struct: a reader apart from gaugehost's own, for
checking what gaugehost makes of them; and a module changed in one colour,
for the snapshot test and the diff picture in docs/gaugehost.md."""

import struct

RT_BITMAP = 2
SUBDIRECTORY = 0x80000000
NAMED = 0x80000000
RESOURCE_DIRECTORY = 2


def sections(data):
    """(virtual address, virtual size, raw offset) of every section, and the
    resource directory's RVA."""
    (pe_at,) = struct.unpack_from("<I", data, 0x3C)
    assert data[pe_at:pe_at + 4] == b"PE\0\0", "not a PE file"
    count, = struct.unpack_from("<H", data, pe_at + 6)
    optional_size, = struct.unpack_from("<H", data, pe_at + 20)
    optional = pe_at + 24
    assert struct.unpack_from("<H", data, optional)[0] == 0x10B, "not PE32"
    resource_rva, _ = struct.unpack_from("<II", data, optional + 96 + 8 * RESOURCE_DIRECTORY)
    table = optional + optional_size
    out = []
    for i in range(count):
        vsize, vaddr, _, raw = struct.unpack_from("<IIII", data, table + 40 * i + 8)
        out.append((vaddr, vsize, raw))
    return out, resource_rva


def offset_of(rva, table):
    for vaddr, vsize, raw in table:
        if vaddr <= rva < vaddr + vsize:
            return raw + rva - vaddr
    raise ValueError(f"RVA {rva:#x} lies in no section")


def entries(data, directory):
    """(name or id, target) of each entry of the resource directory at file offset `directory`."""
    named, ids = struct.unpack_from("<HH", data, directory + 12)
    return [struct.unpack_from("<II", data, directory + 16 + 8 * i) for i in range(named + ids)]


def bitmap_directory(data):
    """File offsets of the resource root and of the BITMAP type's directory."""
    table, resource_rva = sections(data)
    root = offset_of(resource_rva, table)
    for type_id, type_target in entries(data, root):
        if type_id == RT_BITMAP:
            return root, root + (type_target & ~SUBDIRECTORY)
    raise ValueError("no BITMAP resources")


def bitmap_resources(data, named=False):
    """{id: (file offset, size)} of every BITMAP resource, its first
    language; with `named`, {name: ...} of the named ones instead."""
    table, _ = sections(data)
    root, directory = bitmap_directory(data)
    out = {}
    for name, name_target in entries(data, directory):
        assert name_target & SUBDIRECTORY
        if bool(name & NAMED) != named:
            continue
        if named:
            (length,) = struct.unpack_from("<H", data, root + (name & ~NAMED))
            at = root + (name & ~NAMED) + 2
            name = data[at:at + 2 * length].decode("utf-16-le")
        _, language_target = entries(data, root + (name_target & ~SUBDIRECTORY))[0]
        rva, size = struct.unpack_from("<II", data, root + language_target)
        out[name] = (offset_of(rva, table), size)
    return out


def with_named_bitmap(data, bitmap_id, name):
    """The module's bytes with BITMAP `bitmap_id` named `name` instead: its
    entry moved first in the directory (named entries come before numbered
    ones) and the name, as the directory holds names, written over the end
    of that bitmap's own pixels."""
    data = bytearray(data)
    root, directory = bitmap_directory(data)
    at, size = bitmap_resources(data)[bitmap_id]
    text = struct.pack("<H", len(name)) + name.encode("utf-16-le")
    text_at = (at + size - len(text)) & ~1
    data[text_at:text_at + len(text)] = text
    listed = entries(data, directory)
    target = next(t for n, t in listed if n == bitmap_id)
    others = [(n, t) for n, t in listed if n != bitmap_id]
    struct.pack_into("<HH", data, directory + 12, 1, len(others))
    for i, (n, t) in enumerate([((text_at - root) | NAMED, target)] + others):
        struct.pack_into("<II", data, directory + 16 + 8 * i, n, t)
    return bytes(data)


def palette_at(data, at):
    """File offset of the palette of the bitmap resource at `at`, and its entry count."""
    header_size, _, _, _, bits, compression = struct.unpack_from("<IiiHHI", data, at)
    (used,) = struct.unpack_from("<I", data, at + 32)
    assert bits == 8 and compression == 0, "not an uncompressed 8-bit bitmap"
    return at + header_size, used or 256


def decode_bitmap(data, at):
    """(width, height, RGB bytes top row first) of the 8-bit bitmap resource at `at`."""
    _, width, height = struct.unpack_from("<Iii", data, at)
    palette, count = palette_at(data, at)
    colours = [bytes((data[p + 2], data[p + 1], data[p])) for p in range(palette, palette + 4 * count, 4)]
    pixels, stride = palette + 4 * count, (width + 3) // 4 * 4
    rows = range(height - 1, -1, -1) if height > 0 else range(-height)
    return width, abs(height), b"".join(
        colours[data[pixels + r * stride + x]] for r in rows for x in range(width))


def recoloured(data, bitmap_id, shift):
    """The module's bytes with the most common colour of bitmap `bitmap_id`
    other than pure black moved `shift` in blue (the other way where it would
    pass 255): a palette slip of one colour."""
    data = bytearray(data)
    at, _ = bitmap_resources(data)[bitmap_id]
    _, _, pixels = decode_bitmap(data, at)
    counts = {}
    for i in range(0, len(pixels), 3):
        counts[pixels[i:i + 3]] = counts.get(pixels[i:i + 3], 0) + 1
    main = max((c for c in counts if c != bytes(3)), key=counts.__getitem__)
    palette, count = palette_at(data, at)
    entries = [bytes(data[p:p + 3]) for p in range(palette, palette + 4 * count, 4)]
    blue_at = palette + 4 * entries.index(bytes((main[2], main[1], main[0])))
    data[blue_at] += shift if data[blue_at] + shift <= 255 else -shift
    return bytes(data)

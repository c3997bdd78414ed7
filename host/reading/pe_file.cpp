/*
 * Turns the raw bytes of a 32-bit PE file into a PeFile. ParsePeFile reads the headers and the
 * section table first, because its offset_of needs the sections to turn an RVA into a file
 * position; exports, imports, resources and base relocations follow in that order. Reads go
 * through one Reader, whose ok flag stays false after the first read past the end, so the parser
 * can test it after a group of reads. Failure can leave the PeFile partly filled.
 */
#include "pe_file.h"

#include <algorithm>
#include <functional>
#include <iterator>

#include "file_path.h"
#include "module_text.h"

namespace {

// Directory entries of the optional header.
constexpr int DirExport = 0;
constexpr int DirImport = 1;
constexpr int DirResource = 2;
constexpr int DirBaseReloc = 5;
constexpr uint16_t RelocHighLow = 3;
constexpr uint16_t RelocAbsolute = 0;

// Holds a reference, so the byte vector must outlive it. A failed integer read returns 0 and
// clears ok, which nothing sets again; a caller may therefore read several fields and test ok
// once, provided it doesn't act on the zeros before then.
struct Reader {
  const std::vector<uint8_t> &b;
  bool ok = true;
  uint32_t u32(size_t at) {
    if (at + 4 > b.size()) return fail();
    // The top byte is cast before its shift because a promoted int would have its sign bit
    // overwritten for values of 0x80 and up.
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<uint32_t>(b[at + 3]) << 24;
  }
  uint16_t u16(size_t at) {
    if (at + 2 > b.size()) return static_cast<uint16_t>(fail());
    return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
  }
  // A NUL-terminated name of 8-bit characters, decoded.
  std::string str(size_t at, size_t max) {
    std::string s;
    // Stops at a NUL, at max characters or at the end of the bytes, and none of these clears ok.
    // An 8-character section name fills its field and has no NUL.
    for (size_t i = at; i < b.size() && i < at + max && b[i]; ++i)
      s += static_cast<char>(b[i]);
    return DecodeModuleText(s);
  }
  uint32_t fail() {
    ok = false;
    return 0;
  }
};

} // namespace

const PeSection *PeFile::SectionAt(uint32_t rva) const {
  for (const auto &s : sections) {
    // Either size may be the larger: raw data is padded to the file alignment, while zero-filled
    // data takes no room in the file. Comparing the difference with span avoids a sum that could
    // wrap past 32 bits.
    uint32_t span = std::max(s.virtual_size, s.raw_size);
    if (rva >= s.virtual_address && rva - s.virtual_address < span) return &s;
  }
  return nullptr;
}

bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *out, std::string *error) {
  FILE *f = OpenFile(path, "rb");
  if (!f) {
    *error = "cannot open " + path;
    return false;
  }
  out->clear();
  uint8_t chunk[1 << 16];
  // fread returns 0 both at the end and on an error, so ferror has to tell them apart, before
  // fclose ends the stream's life.
  for (size_t n; (n = fread(chunk, 1, sizeof chunk, f)) > 0;)
    out->insert(out->end(), chunk, chunk + n);
  const bool read = !ferror(f);
  fclose(f);
  if (!read) *error = "cannot read " + path;
  return read;
}

bool ParsePeFile(const std::vector<uint8_t> &bytes, PeFile *pe, std::string *error) {
  Reader r{bytes};
  auto bad = [&](const std::string &why) {
    *error = why;
    return false;
  };
  // 64 bytes is the whole DOS header, whose last field, at 0x3C, gives the position of the PE
  // signature.
  if (bytes.size() < 64 || r.u16(0) != 0x5A4D) return bad("not a PE file (no MZ header)");
  uint32_t nt = r.u32(0x3C);
  if (nt > bytes.size() || r.u32(nt) != 0x00004550) return bad("not a PE file (no PE signature)");
  uint32_t coff = nt + 4;
  pe->machine = r.u16(coff);
  uint16_t section_count = r.u16(coff + 2);
  pe->timestamp = r.u32(coff + 4);
  uint16_t optional_size = r.u16(coff + 16);
  pe->characteristics = r.u16(coff + 18);
  uint32_t opt = coff + 20;
  pe->optional_magic = r.u16(opt);
  // The field offsets used below, such as 28, 92 and 96, belong to the PE32 layout; PE32+ places
  // several of them elsewhere, so the magic must be settled first.
  if (pe->optional_magic != PeOptionalMagic32) return bad("not a 32-bit PE file (optional header is not PE32)");
  pe->entry_rva = r.u32(opt + 16);
  pe->image_base = r.u32(opt + 28);
  pe->image_size = r.u32(opt + 56);
  pe->dll_characteristics = r.u16(opt + 70);
  uint32_t dir_count = r.u32(opt + 92);
  auto dir = [&](int i, uint32_t *rva, uint32_t *size) {
    *rva = 0;
    *size = 0;
    // An entry counts as absent, with both values 0, unless the stated count includes it and the
    // optional header is long enough. Entry 5 ends at 96 + 8 * 6 = 144, so optional_size must be
    // at least 144.
    if (static_cast<uint32_t>(i) >= dir_count || 96u + 8u * (i + 1) > optional_size) return;
    *rva = r.u32(opt + 96 + 8 * i);
    *size = r.u32(opt + 100 + 8 * i);
  };
  uint32_t sec = opt + optional_size;
  for (uint16_t i = 0; i < section_count; ++i) {
    uint32_t at = sec + 40 * i;
    PeSection s;
    s.name = r.str(at, 8);
    s.virtual_size = r.u32(at + 8);
    s.virtual_address = r.u32(at + 12);
    s.raw_size = r.u32(at + 16);
    s.raw_offset = r.u32(at + 20);
    s.characteristics = r.u32(at + 36);
    pe->sections.push_back(s);
  }
  if (!r.ok) return bad("truncated PE headers");

  // File offset of an RVA, or 0 when it lies in no section's raw data.
  auto offset_of = [&](uint32_t rva) -> size_t {
    for (const auto &s : pe->sections)
      if (rva >= s.virtual_address && rva - s.virtual_address < s.raw_size) {
        // With virtual_address 0x1000 and raw_offset 0x400, RVA 0x1234 gives 0x634. Zero can mean
        // "nowhere" because offset 0 holds the MZ header.
        size_t off = static_cast<size_t>(s.raw_offset) + (rva - s.virtual_address);
        return off < bytes.size() ? off : 0;
      }
    return 0;
  };

  uint32_t rva, size;
  dir(DirExport, &rva, &size);
  if (rva && size) {
    size_t e = offset_of(rva);
    if (!e) return bad("export directory lies outside the file");
    pe->export_name = r.str(offset_of(r.u32(e + 12)), 256);
    uint32_t ordinal_base = r.u32(e + 16);
    uint32_t function_count = r.u32(e + 20);
    uint32_t name_count = r.u32(e + 24);
    size_t functions = offset_of(r.u32(e + 28));
    size_t names = offset_of(r.u32(e + 32));
    size_t ordinals = offset_of(r.u32(e + 36));
    // Bounds both counts before name_of is allocated and the loops run.
    if (function_count > 65536 || name_count > function_count) return bad("export directory is implausible");
    // Each name's function, in one pass over the names: a later name of
    // the same function wins.
    std::vector<int64_t> name_of(function_count, -1);
    for (uint32_t n = 0; n < name_count && r.ok; ++n) {
      const uint16_t index = r.u16(ordinals + 2 * n);
      if (index < function_count) name_of[index] = n;
    }
    for (uint32_t i = 0; i < function_count && r.ok; ++i) {
      // The position in the function table plus the base makes the ordinal: base 5 and i = 2 give
      // 7. A zero RVA marks an unused ordinal, which is skipped yet still takes up its number.
      PeExport x{.name = "", .ordinal = ordinal_base + i, .rva = r.u32(functions + 4 * i)};
      if (!x.rva) continue;
      if (name_of[i] >= 0) x.name = r.str(offset_of(r.u32(names + 4 * uint32_t(name_of[i]))), 256);
      pe->exports.push_back(x);
    }
    if (!r.ok) return bad("the export directory runs past the end of the file");
  }
  dir(DirImport, &rva, &size);
  if (rva && size) {
    pe->has_import_directory = true;
    size_t d = offset_of(rva);
    // Descriptors are 20 bytes with the DLL name's RVA at 12; a zero there ends the list. A failed
    // read also stops the loop and is reported by the last ok test.
    for (uint32_t i = 0; d && i < 4096; ++i, d += 20) {
      uint32_t name_rva = r.u32(d + 12);
      if (!name_rva || !r.ok) break;
      pe->imported_dlls.push_back(r.str(offset_of(name_rva), 256));
    }
  }
  dir(DirResource, &pe->resource_rva, &pe->resource_size);
  if (pe->resource_rva && pe->resource_size) {
    // The loader's resource functions trust the directory; every entry of
    // it must lie inside it, and every resource inside a section's data.
    const size_t root = offset_of(pe->resource_rva);
    const PeSection *section = pe->SectionAt(pe->resource_rva);
    if (!root || !section) return bad("resource directory lies outside the file");
    // The usable length is the smaller of the directory's stated size and what remains of its
    // section's raw data.
    const size_t span =
        std::min<size_t>(pe->resource_size, section->raw_size - (pe->resource_rva - section->virtual_address));
    if (root + span > bytes.size()) return bad("resource directory runs past the end of the file");
    constexpr int ResourceLevels = 3; // type, name, language
    constexpr uint32_t SubdirectoryBit = 0x80000000u, NameBit = 0x80000000u;
    constexpr size_t DirectoryBytes = 16, EntryBytes = 8, DataEntryBytes = 16, MaxResourceEntries = 4096;
    size_t entries_seen = 0;
    // Checks one directory and, through recursion, those below it. Positions are relative to root
    // and measured against span. Subdirectories are accepted at levels 0 and 1 alone, so one that
    // points back to itself can't recurse without end, and entries_seen limits the total work when
    // several entries share a subdirectory.
    std::function<bool(size_t, int)> walk = [&](size_t at, int level) {
      if (at + DirectoryBytes > span) return false;
      size_t count = size_t(r.u16(root + at + 12)) + r.u16(root + at + 14);
      if ((entries_seen += count) > MaxResourceEntries || at + DirectoryBytes + count * EntryBytes > span) return false;
      for (size_t i = 0; i < count; ++i) {
        size_t entry = root + at + DirectoryBytes + i * EntryBytes;
        uint32_t name = r.u32(entry), target = r.u32(entry + 4);
        if (name & NameBit) {
          size_t n = name & ~NameBit;
          // A name is a 16-bit length followed by that many UTF-16 units. At 0x40 with length 5 it
          // ends at 0x40 + 2 + 10 = 0x4C.
          if (n + 2 > span || n + 2 + 2 * size_t(r.u16(root + n)) > span) return false;
        }
        bool subdirectory = target & SubdirectoryBit;
        if (subdirectory != (level + 1 < ResourceLevels)) return false;
        size_t to = target & ~SubdirectoryBit;
        if (subdirectory) {
          if (!walk(to, level + 1)) return false;
          continue;
        }
        if (to + DataEntryBytes > span) return false;
        // Unlike the offsets inside the directory, a resource's data address is an RVA of the
        // image, hence the lookup through SectionAt.
        uint32_t data_rva = r.u32(root + to), data_size = r.u32(root + to + 4);
        const PeSection *holder = pe->SectionAt(data_rva);
        // The first comparison must precede the second, since it keeps the subtraction from
        // wrapping when the data starts beyond the raw bytes.
        if (!holder || data_rva - holder->virtual_address > holder->raw_size ||
            data_size > holder->raw_size - (data_rva - holder->virtual_address) || !offset_of(data_rva))
          return false;
      }
      return true;
    };
    if (!walk(0, 0) || !r.ok) return bad("the resource directory is damaged");
  }
  dir(DirBaseReloc, &rva, &size);
  if (rva && size) {
    size_t at = offset_of(rva), end = at + size;
    while (at && at + 8 <= end && r.ok) {
      uint32_t page = r.u32(at), block = r.u32(at + 4);
      // The block size includes its 8-byte header. Without the lower limit a block of size 0 would
      // leave `at` where it is and the loop would not advance.
      if (block < 8 || at + block > end) return bad("malformed base relocation block");
      for (uint32_t k = 8; k + 2 <= block; k += 2) {
        // The top four bits are the type and the low twelve the offset in the page: 0x3A10 on page
        // 0x5000 is type 3 at 0x5A10. Type 0 is padding and adds nothing.
        uint16_t entry = r.u16(at + k);
        uint16_t type = entry >> 12;
        if (type == RelocHighLow)
          pe->relocated_rvas.push_back(page + (entry & 0xFFF));
        else if (type != RelocAbsolute)
          return bad("unexpected base relocation type " + std::to_string(type));
      }
      at += block;
    }
    std::sort(pe->relocated_rvas.begin(), pe->relocated_rvas.end());
  }
  if (!r.ok) return bad("truncated PE file");
  return true;
}

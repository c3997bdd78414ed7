// gauge_pe_pack: folds a gauge module's export directory and base
// relocations into the end of its resource section, so that the module has
// three sections instead of five, its headers fit one 512-byte file block,
// and two more blocks of padding go. The loader sees the same image: every
// RVA that pointed into a moved part is moved with it, the data directories
// name the new places, and nothing else changes.
//
//   gauge_pe_pack MODULE.gau
//
// Writes the packed module to a temporary file beside it, reads it back to
// check it, and only then renames it over the module. Refuses (exit 1, with
// a message, the file untouched) anything not laid out as the gauge module
// build lays it out (.rsrc the last section but for .edata and .reloc, which
// may come anywhere after .data), and any damaged or inconsistent header.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr uint32_t DosHeaderNtOffset = 0x3C;
constexpr uint32_t CoffHeaderBytes = 20, SectionHeaderBytes = 40;
constexpr uint32_t ExportDirectory = 0, ResourceDirectory = 2, BaseRelocationDirectory = 5;
constexpr uint16_t OptionalMagicPe32 = 0x10B;
constexpr uint32_t ResourceSubdirectoryBit = 0x80000000u;
constexpr int ResourceLevels = 3;
constexpr uint32_t OptionalDirectoriesOffset = 96, DirectoryCount = 16, DirectoryBytes = 8;
// What a PE file may declare: alignments are powers of two, the file's
// from 512 bytes to 64 KiB and at most the section alignment.
constexpr uint32_t MinFileAlignment = 512, MaxFileAlignment = 1u << 16;

uint32_t Align(uint32_t v, uint32_t to) { return (v + to - 1) / to * to; }

struct Section {
  std::string name;
  uint32_t virtual_size, virtual_address, raw_size, raw_offset, characteristics;
  std::vector<uint8_t> data; // virtual_size bytes (or the raw bytes, if fewer)
};

class Image {
public:
  explicit Image(std::vector<uint8_t> bytes) : b_(std::move(bytes)) {}
  uint32_t U32(size_t at) const {
    Need(at, 4);
    return b_[at] | b_[at + 1] << 8 | b_[at + 2] << 16 | uint32_t(b_[at + 3]) << 24;
  }
  uint16_t U16(size_t at) const {
    Need(at, 2);
    return uint16_t(b_[at] | b_[at + 1] << 8);
  }
  void Need(size_t at, size_t n) const {
    if (at > b_.size() || n > b_.size() - at) throw std::runtime_error("the file ends early");
  }
  const std::vector<uint8_t> &bytes() const { return b_; }

private:
  std::vector<uint8_t> b_;
};

void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  if (at + 4 > b.size()) throw std::runtime_error("a moved table runs past its part");
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  if (at + 4 > b.size()) throw std::runtime_error("a moved table runs past its part");
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// Adds `delta` to an RVA that lies in [from, to).
void Shift(std::vector<uint8_t> &b, size_t at, uint32_t from, uint32_t to, int64_t delta) {
  uint32_t v = Get32(b, at);
  if (v < from || v >= to) throw std::runtime_error("a moved table points outside its part");
  Put32(b, at, uint32_t(int64_t(v) + delta));
}

// Every data entry of a resource directory holds an RVA into the section.
void ShiftResources(std::vector<uint8_t> &r, size_t dir, int level, uint32_t from, uint32_t to, int64_t delta,
                    int *budget) {
  if (dir + 16 > r.size()) throw std::runtime_error("damaged resource directory");
  size_t count = size_t(r[dir + 12] | r[dir + 13] << 8) + size_t(r[dir + 14] | r[dir + 15] << 8);
  for (size_t i = 0; i < count; ++i) {
    if (--*budget < 0) throw std::runtime_error("damaged resource directory");
    uint32_t target = Get32(r, dir + 16 + 8 * i + 4);
    bool sub = target & ResourceSubdirectoryBit;
    if (sub != (level + 1 < ResourceLevels)) throw std::runtime_error("damaged resource directory");
    if (sub)
      ShiftResources(r, target & ~ResourceSubdirectoryBit, level + 1, from, to, delta, budget);
    else
      Shift(r, target, from, to, delta);
  }
}

std::vector<uint8_t> Pack(const Image &in) {
  const uint32_t nt = in.U32(DosHeaderNtOffset);
  const uint32_t coff = nt + 4;
  const uint16_t section_count = in.U16(coff + 2), optional_size = in.U16(coff + 16);
  const uint32_t opt = coff + CoffHeaderBytes;
  if (in.U16(opt) != OptionalMagicPe32) throw std::runtime_error("not a 32-bit PE image");
  const uint32_t section_alignment = in.U32(opt + 32), file_alignment = in.U32(opt + 36);
  auto power_of_two = [](uint32_t v) { return v && !(v & (v - 1)); };
  if (!power_of_two(file_alignment) || file_alignment < MinFileAlignment || file_alignment > MaxFileAlignment ||
      !power_of_two(section_alignment) || section_alignment < file_alignment)
    throw std::runtime_error("bad alignments (file " + std::to_string(file_alignment) + ", section " +
                             std::to_string(section_alignment) + ")");
  const uint32_t directories = opt + OptionalDirectoriesOffset;
  if (optional_size < OptionalDirectoriesOffset + DirectoryCount * DirectoryBytes)
    throw std::runtime_error("the optional header is too short for its data directories");
  in.Need(directories, DirectoryCount * DirectoryBytes);
  std::vector<Section> sections;
  for (uint32_t i = 0; i < section_count; ++i) {
    const uint32_t h = opt + optional_size + i * SectionHeaderBytes;
    in.Need(h, SectionHeaderBytes);
    Section s;
    s.name.assign(reinterpret_cast<const char *>(&in.bytes()[h]),
                  strnlen(reinterpret_cast<const char *>(&in.bytes()[h]), 8));
    s.virtual_size = in.U32(h + 8), s.virtual_address = in.U32(h + 12), s.raw_size = in.U32(h + 16);
    s.raw_offset = in.U32(h + 20), s.characteristics = in.U32(h + 36);
    in.Need(s.raw_offset, s.raw_size);
    s.data.assign(in.bytes().begin() + s.raw_offset,
                  in.bytes().begin() + s.raw_offset + std::min(s.raw_size, s.virtual_size));
    s.data.resize(s.virtual_size, 0);
    sections.push_back(std::move(s));
  }
  auto take = [&](const char *name) {
    auto it = std::find_if(sections.begin(), sections.end(), [&](const Section &s) { return s.name == name; });
    if (it == sections.end()) return Section{};
    Section s = std::move(*it);
    sections.erase(it);
    return s;
  };
  Section exports = take(".edata"), relocations = take(".reloc");
  if (sections.empty() || sections.back().name != ".rsrc") throw std::runtime_error(".rsrc is not the last section");
  Section &rsrc = sections.back();

  // The sections that stay are laid out again from the first one's place.
  uint32_t rva = sections.front().virtual_address;
  std::vector<int64_t> moved_by;
  for (Section &s : sections) {
    moved_by.push_back(int64_t(rva) - s.virtual_address);
    s.virtual_address = rva;
    rva = Align(rva + s.virtual_size, section_alignment);
  }
  const int64_t rsrc_delta = moved_by.back();
  for (size_t i = 0; i + 1 < sections.size(); ++i)
    if (moved_by[i]) throw std::runtime_error("only .rsrc may move");
  const uint32_t rsrc_old = rsrc.virtual_address - uint32_t(rsrc_delta);
  int budget = 1 << 16;
  ShiftResources(rsrc.data, 0, 0, rsrc_old, rsrc_old + rsrc.virtual_size, rsrc_delta, &budget);

  // Appended to .rsrc, each on a 4-byte boundary.
  auto append = [&](Section &part) -> uint32_t {
    if (part.data.empty()) return 0;
    rsrc.data.resize(Align(uint32_t(rsrc.data.size()), 4), 0);
    uint32_t at = rsrc.virtual_address + uint32_t(rsrc.data.size());
    rsrc.data.insert(rsrc.data.end(), part.data.begin(), part.data.end());
    return at;
  };
  std::vector<uint8_t> out_dirs(in.bytes().begin() + directories,
                                in.bytes().begin() + directories + DirectoryCount * DirectoryBytes);
  const uint32_t export_size = Get32(out_dirs, 8 * ExportDirectory + 4);
  const uint32_t reloc_size = Get32(out_dirs, 8 * BaseRelocationDirectory + 4);
  if (!exports.data.empty()) {
    const int64_t d =
        int64_t(rsrc.virtual_address) + int64_t(Align(uint32_t(rsrc.data.size()), 4)) - exports.virtual_address;
    const uint32_t from = exports.virtual_address, to = from + exports.virtual_size;
    std::vector<uint8_t> &e = exports.data;
    const uint32_t names = Get32(e, 24);
    for (size_t field : {12, 28, 32, 36})
      Shift(e, field, from, to, d);
    const uint32_t name_table = Get32(e, 32) - uint32_t(from + d);
    for (uint32_t i = 0; i < names; ++i)
      Shift(e, name_table + 4 * i, from, to, d);
    Put32(out_dirs, 8 * ExportDirectory, append(exports));
    Put32(out_dirs, 8 * ExportDirectory + 4, export_size);
  }
  if (reloc_size > relocations.data.size()) throw std::runtime_error("the base relocations run past their section");
  if (!relocations.data.empty()) {
    // Nothing relocated may lie in, or point into, a part that moves.
    uint32_t moved_low = rsrc_old;
    for (const Section *part : {&exports, &relocations})
      if (!part->data.empty()) moved_low = std::min(moved_low, part->virtual_address);
    const uint32_t image_base = in.U32(opt + 28);
    for (size_t at = 0; at + 8 <= reloc_size;) {
      uint32_t page = Get32(relocations.data, at), block = Get32(relocations.data, at + 4);
      if (block < 8 || at + block > reloc_size) throw std::runtime_error("damaged base relocations");
      for (size_t k = 8; k + 2 <= block; k += 2) {
        const uint16_t entry = uint16_t(relocations.data[at + k] | relocations.data[at + k + 1] << 8);
        if (entry >> 12 == 0) continue; // padding
        const uint32_t where = page + (entry & 0xFFF);
        auto holder = std::find_if(sections.begin(), sections.end() - 1, [&](const Section &s) {
          return where >= s.virtual_address && where + 4 <= s.virtual_address + s.virtual_size;
        });
        if (holder == sections.end() - 1 || where >= moved_low)
          throw std::runtime_error("a relocation lies in a part that moves");
        if (Get32(holder->data, where - holder->virtual_address) - image_base >= moved_low)
          throw std::runtime_error("a relocated pointer points into a part that moves");
      }
      at += block;
    }
    Put32(out_dirs, 8 * BaseRelocationDirectory, append(relocations));
    Put32(out_dirs, 8 * BaseRelocationDirectory + 4, reloc_size);
  }
  Put32(out_dirs, 8 * ResourceDirectory, rsrc.virtual_address);
  rsrc.virtual_size = uint32_t(rsrc.data.size());

  // Headers, then each section's data padded to the file alignment.
  const uint32_t header_bytes =
      Align(opt + optional_size + uint32_t(sections.size()) * SectionHeaderBytes, file_alignment);
  std::vector<uint8_t> out(in.bytes().begin(), in.bytes().begin() + opt + optional_size);
  out.resize(header_bytes, 0);
  uint32_t raw = header_bytes, initialised = 0;
  for (size_t i = 0; i < sections.size(); ++i) {
    Section &s = sections[i];
    s.raw_offset = raw;
    s.raw_size = Align(uint32_t(s.data.size()), file_alignment);
    raw += s.raw_size;
    if (s.characteristics & 0x40) initialised += s.raw_size; // IMAGE_SCN_CNT_INITIALIZED_DATA
    const uint32_t h = opt + optional_size + uint32_t(i) * SectionHeaderBytes;
    memset(&out[h], 0, SectionHeaderBytes);
    memcpy(&out[h], s.name.data(), s.name.size());
    Put32(out, h + 8, s.virtual_size);
    Put32(out, h + 12, s.virtual_address);
    Put32(out, h + 16, s.raw_size);
    Put32(out, h + 20, s.raw_offset);
    Put32(out, h + 36, s.characteristics);
  }
  out[coff + 2] = uint8_t(sections.size()), out[coff + 3] = 0;
  Put32(out, opt + 8, initialised); // SizeOfInitializedData
  // SizeOfImage: through the end of .rsrc as it is now, with what was folded into it.
  Put32(out, opt + 56, Align(rsrc.virtual_address + rsrc.virtual_size, section_alignment));
  Put32(out, opt + 60, header_bytes); // SizeOfHeaders
  Put32(out, opt + 64, 0);            // CheckSum: not needed by the loader for a DLL
  std::copy(out_dirs.begin(), out_dirs.end(), out.begin() + directories);
  for (const Section &s : sections) {
    out.insert(out.end(), s.data.begin(), s.data.end());
    out.resize(s.raw_offset + s.raw_size, 0);
  }
  return out;
}

// Writes `bytes` to `path` by way of a temporary file beside it: written,
// read back and compared, then renamed over `path`. Throws, leaving `path`
// as it was and no temporary file, when any step fails.
void Replace(const std::string &path, const std::vector<uint8_t> &bytes) {
  const std::string temporary = path + ".pack-" + std::to_string(getpid());
  auto fail = [&](const std::string &what) {
    const int error = errno;
    std::remove(temporary.c_str());
    throw std::runtime_error(what + " " + temporary + (error ? std::string(": ") + std::strerror(error) : ""));
  };
  errno = 0;
  if (std::FILE *f = std::fopen(temporary.c_str(), "wb")) {
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // The module keeps its permissions.
    struct stat was;
    const bool kept = stat(path.c_str(), &was) != 0 || fchmod(fileno(f), was.st_mode & 07777) == 0;
    const bool flushed = kept && std::fflush(f) == 0 && fsync(fileno(f)) == 0;
    if (std::fclose(f) != 0 || !written || !flushed) fail("cannot write");
  } else {
    fail("cannot create");
  }
  std::ifstream back(temporary, std::ios::binary);
  const std::vector<uint8_t> read((std::istreambuf_iterator<char>(back)), std::istreambuf_iterator<char>());
  errno = 0;
  if (read != bytes) fail("did not read back what was written to");
  if (std::rename(temporary.c_str(), path.c_str()) != 0) fail("cannot rename");
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gauge_pe_pack MODULE.gau\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  if (!file) {
    std::fprintf(stderr, "gauge_pe_pack: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) {
    std::fprintf(stderr, "gauge_pe_pack: cannot read %s\n", argv[1]);
    return 1;
  }
  try {
    Replace(argv[1], Pack(Image(std::move(bytes))));
  } catch (const std::exception &e) {
    std::fprintf(stderr, "gauge_pe_pack: %s: %s\n", argv[1], e.what());
    return 1;
  }
  return 0;
}

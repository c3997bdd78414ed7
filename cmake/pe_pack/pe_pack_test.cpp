// gauge_pe_pack run as the build runs it, on small modules laid out as the
// build's linker lays them out: one it packs, and ones it must refuse with a
// message, leaving the file byte for byte as it was.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tool_run.h"

namespace {

constexpr uint32_t ImageBase = 0x10000000, NtAt = 0x80, FileAlign = 0x200, SectionAlign = 0x1000;
constexpr uint32_t OptionalBytes = 224, SectionHeaderBytes = 40;
// Where the module's parts lie, in the order the linker leaves them.
constexpr uint32_t TextRva = 0x1000, DataRva = 0x2000, RsrcRva = 0x3000, EdataRva = 0x4000, RelocRva = 0x5000;
constexpr uint32_t ExportDirectory = 0, ResourceDirectory = 2, BaseRelocationDirectory = 5;
constexpr uint16_t RelocHighLow = 3;

void Put16(std::vector<uint8_t> &b, size_t at, uint16_t v) { b[at] = uint8_t(v), b[at + 1] = uint8_t(v >> 8); }
void Put32(std::vector<uint8_t> &b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i)
    b[at + i] = uint8_t(v >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t> &b, size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24;
}

// What can be wrong with a module, one thing at a time.
struct Module {
  uint32_t data_pointer = ImageBase + TextRva; // the relocated word at the start of .data
  uint32_t file_alignment = FileAlign;
  uint32_t reloc_directory_size = 12; // the block: its page, its size and two entries
  uint32_t reloc_block_size = 12;     // what the block says of itself
  uint16_t optional_size = OptionalBytes;
};

struct Part {
  const char *name;
  uint32_t rva, characteristics;
  std::vector<uint8_t> data;
};

std::vector<Part> Parts(const Module &m) {
  std::vector<uint8_t> text = {0xC3}, data(8, 0), rsrc(16, 0), edata(64, 0), reloc(12, 0);
  Put32(data, 0, m.data_pointer);
  // The export directory: one name, one function, all within .edata.
  Put32(edata, 12, EdataRva + 40); // the module's name
  Put32(edata, 20, 1), Put32(edata, 24, 1);
  Put32(edata, 28, EdataRva + 48); // functions
  Put32(edata, 32, EdataRva + 52); // names
  Put32(edata, 36, EdataRva + 56); // ordinals
  memcpy(&edata[40], "T.gau", 6);
  Put32(edata, 48, DataRva);
  Put32(edata, 52, EdataRva + 58);
  memcpy(&edata[58], "Link", 5);
  // One block of base relocations: the word at the start of .data.
  Put32(reloc, 0, DataRva), Put32(reloc, 4, m.reloc_block_size);
  Put16(reloc, 8, uint16_t(RelocHighLow << 12));
  constexpr uint32_t Code = 0x60000020, Data = 0xC0000040, ReadOnly = 0x40000040;
  return {{".text", TextRva, Code, text},
          {".data", DataRva, Data, data},
          {".rsrc", RsrcRva, ReadOnly, rsrc},
          {".edata", EdataRva, ReadOnly, edata},
          {".reloc", RelocRva, ReadOnly | 0x02000000, reloc}};
}

std::vector<uint8_t> Build(const Module &m) {
  const std::vector<Part> parts = Parts(m);
  const uint32_t opt = NtAt + 24, headers = opt + m.optional_size + uint32_t(parts.size()) * SectionHeaderBytes;
  std::vector<uint8_t> b(FileAlign * ((headers + FileAlign - 1) / FileAlign), 0);
  b[0] = 'M', b[1] = 'Z';
  Put32(b, 0x3C, NtAt);
  memcpy(&b[NtAt], "PE\0\0", 4);
  Put16(b, NtAt + 4, 0x14C);
  Put16(b, NtAt + 6, uint16_t(parts.size()));
  Put16(b, NtAt + 20, m.optional_size);
  Put16(b, NtAt + 22, 0x2102); // executable, 32-bit, DLL
  Put16(b, opt, 0x10B);
  Put32(b, opt + 28, ImageBase);
  Put32(b, opt + 32, SectionAlign);
  Put32(b, opt + 36, m.file_alignment);
  Put32(b, opt + 56, RelocRva + SectionAlign);
  Put32(b, opt + 60, uint32_t(b.size()));
  if (m.optional_size >= OptionalBytes) {
    Put32(b, opt + 92, 16);
    Put32(b, opt + 96 + 8 * ExportDirectory, EdataRva), Put32(b, opt + 100 + 8 * ExportDirectory, 64);
    Put32(b, opt + 96 + 8 * ResourceDirectory, RsrcRva), Put32(b, opt + 100 + 8 * ResourceDirectory, 16);
    Put32(b, opt + 96 + 8 * BaseRelocationDirectory, RelocRva);
    Put32(b, opt + 100 + 8 * BaseRelocationDirectory, m.reloc_directory_size);
  }
  for (size_t i = 0; i < parts.size(); ++i) {
    const Part &p = parts[i];
    const size_t h = opt + m.optional_size + i * SectionHeaderBytes, raw = b.size();
    memcpy(&b[h], p.name, strlen(p.name));
    Put32(b, h + 8, uint32_t(p.data.size()));
    Put32(b, h + 12, p.rva);
    Put32(b, h + 16, FileAlign);
    Put32(b, h + 20, uint32_t(raw));
    Put32(b, h + 36, p.characteristics);
    b.insert(b.end(), p.data.begin(), p.data.end());
    b.resize(raw + FileAlign, 0);
  }
  return b;
}

std::string WorkDir() {
  static const std::string dir = [] {
    auto d = std::filesystem::temp_directory_path() / ("pe_pack_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(d);
    return d.string();
  }();
  return dir;
}

std::string Save(const std::string &name, const std::vector<uint8_t> &bytes) {
  const std::string path = WorkDir() + "/" + name + ".gau";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  return path;
}

std::vector<uint8_t> Load(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the tool on `path`; with `file_size_limit`, it may write no file
// larger than that.
ToolRun Pack(const std::string &path, rlim_t file_size_limit = RLIM_INFINITY) {
  return RunTool({PE_PACK_TOOL, path}, file_size_limit);
}

bool OnlyModulesIn(const std::string &dir) {
  for (const auto &entry : std::filesystem::directory_iterator(dir))
    if (entry.path().extension() != ".gau") return false;
  return true;
}

TEST(PePack, FoldsExportsAndRelocationsIntoTheResources) {
  const std::vector<uint8_t> before = Build({});
  const std::string path = Save("sound", before);
  ToolRun run = Pack(path);
  ASSERT_EQ(run.status, 0) << run.errors;
  const std::vector<uint8_t> after = Load(path);
  const uint32_t opt = NtAt + 24;
  EXPECT_EQ(after[NtAt + 6], 3) << "three sections";
  for (uint32_t directory : {ExportDirectory, BaseRelocationDirectory}) {
    const uint32_t rva = Get32(after, opt + 96 + 8 * directory);
    EXPECT_GE(rva, RsrcRva) << "directory " << directory;
    EXPECT_LT(rva, EdataRva) << "directory " << directory;
  }
  EXPECT_EQ(after.size() % FileAlign, 0u);
  EXPECT_LT(after.size(), before.size());
}

TEST(PePack, RefusesWhatItCannotPackAndLeavesTheFile) {
  const struct {
    const char *name;
    Module module;
    const char *says;
  } cases[] = {
      {"pointer_into_resources", {.data_pointer = ImageBase + RsrcRva + 8}, "a relocated pointer points into a part"},
      {"pointer_into_exports", {.data_pointer = ImageBase + EdataRva}, "a relocated pointer points into a part"},
      {"file_alignment_0", {.file_alignment = 0}, "bad alignments"},
      {"file_alignment_3", {.file_alignment = 3}, "bad alignments"},
      // A block that its directory covers but its section does not hold.
      {"relocations_past_their_section",
       {.reloc_directory_size = 0x100000, .reloc_block_size = 0x100},
       "run past their section"},
      {"no_data_directories", {.optional_size = 96}, "too short for its data directories"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> before = Build(c.module);
    const std::string path = Save(c.name, before);
    ToolRun run = Pack(path);
    EXPECT_EQ(run.status, 1) << run.errors;
    EXPECT_NE(run.errors.find(c.says), std::string::npos) << run.errors;
    EXPECT_TRUE(Load(path) == before) << "the file was changed";
  }
  EXPECT_TRUE(OnlyModulesIn(WorkDir())) << "a temporary file was left behind";
}

TEST(PePack, AWriteThatFailsLeavesTheModuleWhole) {
  // No file may grow past one block: the packed module cannot be written.
  const std::vector<uint8_t> before = Build({});
  const std::string path = Save("unwritable", before);
  ToolRun run = Pack(path, FileAlign);
  EXPECT_EQ(run.status, 1) << run.errors;
  EXPECT_NE(run.errors.find("cannot write"), std::string::npos) << run.errors;
  EXPECT_TRUE(Load(path) == before) << "the module was cut short";
  EXPECT_TRUE(OnlyModulesIn(WorkDir())) << "a temporary file was left behind";
}

} // namespace

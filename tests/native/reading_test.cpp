// The reading layer on a native 32-bit host: the shipped modules and the
// fuzz findings read as data, and what the reader must refuse.
#include <gtest/gtest.h>

#include <cstring>

#include "native_gauge.h"
#include "renderer.h"

namespace {

std::vector<uint8_t> Bytes(const std::string &path) {
  std::vector<uint8_t> bytes;
  std::string error;
  EXPECT_TRUE(ReadFileBytes(path, &bytes, &error)) << error;
  return bytes;
}

std::string DistModule(const char *stem) { return std::string(GAUGE_DIST_DIR) + "/" + stem + ".gau"; }

struct ShippedElement {
  uint32_t kind, bitmap_id;
  int parent, width, height;
};

struct Shipped {
  const char *stem, *name;
  std::vector<ShippedElement> elements;
};

const Shipped ShippedModules[] = {
    {.stem = "Brennox_Height",
     .name = "Brennox Radio Altimeter",
     .elements = {{ElementKindStaticImage, 100, -1, 80, 280}, {ElementKindMovingImage, 110, 0, 12, 483}}},
    {.stem = "Tessik_Incidence",
     .name = "Tessik AOA Gauge",
     .elements = {{ElementKindStaticImage, 100, -1, 278, 278}, {ElementKindNeedle, 110, 0, 154, 53}}},
};

TEST(NativeReading, ShippedModulesReadAsTheHostReadsThem) {
  for (const Shipped &m : ShippedModules) {
    SCOPED_TRACE(m.stem);
    NativeGauge g;
    std::string error;
    ASSERT_TRUE(ReadNativeGauge(Bytes(DistModule(m.stem)), &g, &error)) << error;
    EXPECT_EQ(g.tree.name, m.name);
    EXPECT_TRUE(g.tree.notes.empty());
    // Every pointer the tree followed was relocated into the mapped image.
    const uintptr_t base = g.image.base(), header = reinterpret_cast<uintptr_t>(g.tree.header);
    EXPECT_NE(base, uintptr_t(g.pe.image_base));
    EXPECT_TRUE(header > base && header - base < g.image.size());
    EXPECT_EQ(g.tree.header->element_list[0], g.tree.elements[0].record);
    ASSERT_EQ(g.tree.elements.size(), m.elements.size());
    for (size_t i = 0; i < m.elements.size(); ++i) {
      const TreeElement &e = g.tree.elements[i];
      EXPECT_EQ(e.record->kind, m.elements[i].kind) << i;
      EXPECT_EQ(e.record->bitmap_id, m.elements[i].bitmap_id) << i;
      EXPECT_EQ(e.record->gauge, g.tree.header) << i;
      EXPECT_EQ(e.parent, m.elements[i].parent) << i;
      EXPECT_EQ(g.bitmaps[i].width, m.elements[i].width) << i;
      EXPECT_EQ(g.bitmaps[i].height, m.elements[i].height) << i;
    }
  }
}

// `text` with every address inside the mapped image moved to where the
// loader puts the module, its preferred base.
std::string AtPreferredBase(const NativeGauge &g, std::string text) {
  for (size_t at = text.find("0x"); at != std::string::npos; at = text.find("0x", at + 2)) {
    const uint32_t address = uint32_t(std::stoul(text.substr(at + 2, 8), nullptr, 16));
    if (address >= g.image.base() && address - g.image.base() < g.image.size())
      text.replace(at, 10, Hex(uint32_t(address - g.image.base() + g.pe.image_base)));
  }
  return text;
}

// The mutants the fuzz tests once found wanting read here as gaugehost reads
// them; those that read whole are drawn too.
TEST(NativeReading, FuzzFindingsGiveTheirReasons) {
  const struct {
    const char *folder, *module;
    const char *reason; // null: reads whole
  } findings[] = {
      {"radar_resources_21", "Brennox_Height", "the resource directory is damaged"},
      {"radar_resources_69", "Brennox_Height", "the resource directory is damaged"},
      {"radar_code_176", "Brennox_Height", nullptr}, // its damage is in code
      // 65536 exports and as many names, once matched in 2^32 steps.
      {"native_pe_exports", "Brennox_Height", "the export directory runs past the end of the file"},
      // The bar and the needle placed at the ends of the 32-bit range, where
      // the renderer's coordinates once overflowed.
      {"native_radar_position", "Brennox_Height", nullptr},
      {"native_needle_position", "Tessik_Incidence", nullptr},
      // A next_list off the 4-byte boundary, once read as if it were on it.
      {"native_list_alignment", "Test_Break_handled_fault",
       "the top ElementList at 0x10002131 is not on a 4-byte boundary"},
  };
  for (const auto &f : findings) {
    NativeGauge g;
    std::string error;
    const std::string path = std::string(GAUGE_FUZZ_FOUND_DIR) + "/" + f.folder + "/" + f.module + ".gau";
    const bool read = ReadNativeGauge(Bytes(path), &g, &error);
    EXPECT_EQ(read, !f.reason) << f.folder << ": " << error;
    if (f.reason) {
      EXPECT_EQ(AtPreferredBase(g, error), f.reason) << f.folder;
      continue;
    }
    RgbImage image;
    EXPECT_TRUE(RenderGauge(g.tree, g.bitmaps, std::vector<ElementDrive>(g.tree.elements.size()), &image, &error))
        << f.folder << ": " << error;
  }
}

// The test gauges broken in their records are refused with the very line
// gaugehost gives under Wine (after its "gaugehost: PATH: ").
TEST(NativeReading, BrokenTestGaugesGiveGaugehostsReasons) {
  const struct {
    const char *module, *reason;
  } broken[] = {
      {"Test_Break_list_end", "the top ElementList at 0x1000244C has no end mark inside the module's data"},
      {"Test_Break_cycle", "element at 0x10002160 is reached twice: the next_lists form a cycle"},
      {"Test_Break_kind", "element at 0x100022E0 has unknown kind 7"},
      {"Test_Break_scale_count",
       "needle at 0x10002200: its scale table of 1000000 entries does not lie inside the module's data"},
      {"Test_Break_bitmap_id", "the module has no BITMAP resource 555"},
  };
  for (const auto &b : broken) {
    NativeGauge g;
    std::string error;
    EXPECT_FALSE(ReadNativeGauge(Bytes(std::string(GAUGE_TEST_MODULE_DIR) + "/" + b.module + ".gau"), &g, &error))
        << b.module;
    EXPECT_EQ(AtPreferredBase(g, error), b.reason) << b.module;
  }
  NativeGauge sound;
  std::string error;
  EXPECT_TRUE(ReadNativeGauge(Bytes(GAUGE_TEST_MODULE_DIR "/Test_Sound.gau"), &sound, &error)) << error;
}

// Each case damages the parsed description of a sound module in one way.
TEST(NativeMapping, RefusesWhatCannotBeMapped) {
  const std::vector<uint8_t> file = Bytes(DistModule("Brennox_Height"));
  PeFile sound;
  std::string error;
  ASSERT_TRUE(ParsePeFile(file, &sound, &error)) << error;
  const struct {
    const char *name;
    void (*damage)(PeFile &);
    const char *reason; // the start of it
  } cases[] = {
      {"no image size", [](PeFile &pe) { pe.image_size = 0; }, "the image's size of 0 bytes"},
      {"image too large", [](PeFile &pe) { pe.image_size = MappedImage::MaxImageBytes + 1; }, "the image's size of"},
      {"section past the image", [](PeFile &pe) { pe.sections.back().virtual_address = pe.image_size - 1; },
       "section .rsrc lies outside the image"},
      {"section wrapping round", [](PeFile &pe) { pe.sections[1].virtual_size = 0xFFFFF000u; },
       "section .data lies outside the image"},
      {"relocation past the image", [](PeFile &pe) { pe.relocated_rvas.push_back(pe.image_size - 2); },
       "a base relocation at"},
      {"no Linkage", [](PeFile &pe) { pe.exports.erase(pe.exports.begin() + 1); }, "exports no Linkage"},
      {"ImportTable past the image", [](PeFile &pe) { pe.exports[0].rva = pe.image_size - 4; },
       "exports no ImportTable"},
  };
  ASSERT_EQ(sound.exports.size(), 2u);
  ASSERT_EQ(sound.exports[1].name, "Linkage");
  for (const auto &c : cases) {
    PeFile pe = sound;
    c.damage(pe);
    MappedImage image;
    error.clear();
    EXPECT_FALSE(image.Map(file, pe, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.name << ": " << error;
  }
  MappedImage image;
  ASSERT_TRUE(image.Map(file, sound, &error)) << error;
}

TEST(NativeMapping, AnImageSmallerThanItsHeadersIsRefused) {
  // SizeOfImage patched in the file to one block of headers: nothing may be
  // copied past it (AddressSanitizer watches the mapping).
  constexpr uint32_t LfanewAt = 0x3C, OptionalHeaderAt = 4 + 20, SizeOfImageAt = 56, PatchedSize = 0x400;
  std::vector<uint8_t> file = Bytes(DistModule("Brennox_Height"));
  uint32_t pe_at;
  memcpy(&pe_at, &file[LfanewAt], sizeof pe_at);
  memcpy(&file[pe_at + OptionalHeaderAt + SizeOfImageAt], &PatchedSize, sizeof PatchedSize);
  NativeGauge g;
  std::string error;
  EXPECT_FALSE(ReadNativeGauge(file, &g, &error));
  EXPECT_EQ(error.rfind("section .text lies outside the image's 1024 bytes", 0), 0u) << error;
}

TEST(NativeMapping, ResourcesAreFoundOrRefused) {
  const std::vector<uint8_t> file = Bytes(DistModule("Tessik_Incidence"));
  PeFile pe;
  MappedImage image;
  std::string error;
  ASSERT_TRUE(ParsePeFile(file, &pe, &error) && image.Map(file, pe, &error)) << error;
  EXPECT_EQ(image.ResourceIds(ResourceTypeBitmap), (std::vector<uint32_t>{100, 110}));
  EXPECT_EQ(image.ResourceIds(ResourceTypeBitmap + 1), std::vector<uint32_t>{});
  Bitmap b;
  EXPECT_TRUE(LoadImageBitmap(image, 110, &b, &error)) << error;
  EXPECT_EQ(b.resource_bytes, 40u + 4 * 256 + 156u * 53);
  const struct {
    uint32_t id;
    const char *reason;
  } refused[] = {
      {111, "the module has no BITMAP resource 111"},
      {0x10000, "bitmap 65536 cannot be a resource id"},
  };
  for (const auto &r : refused) {
    EXPECT_FALSE(LoadImageBitmap(image, r.id, &b, &error));
    EXPECT_EQ(error, r.reason);
  }
  // A data entry whose size runs past the image.
  const uint8_t *data;
  uint32_t size;
  ASSERT_TRUE(image.FindResource(ResourceTypeBitmap, 110, &data, &size, &error));
  const uint32_t *entry = nullptr;
  for (uint32_t at = pe.resource_rva; at + 8 <= pe.resource_rva + pe.resource_size; at += 4) {
    auto word = reinterpret_cast<const uint32_t *>(image.base() + at);
    if (word[0] == uint32_t(data - reinterpret_cast<const uint8_t *>(image.base())) && word[1] == size) entry = word;
  }
  ASSERT_NE(entry, nullptr) << "the data entry of bitmap 110";
  const_cast<uint32_t *>(entry)[1] = image.size();
  EXPECT_FALSE(image.FindResource(ResourceTypeBitmap, 110, &data, &size, &error));
  EXPECT_EQ(error, "resource 110 runs past the image");
}

// A sound BITMAP resource, and the ways its header can be wrong.
TEST(NativeBitmap, RefusesWhatIsNotAnEightBitBitmap) {
  const std::vector<uint8_t> file = Bytes(DistModule("Brennox_Height"));
  NativeGauge g;
  std::string error;
  ASSERT_TRUE(ReadNativeGauge(file, &g, &error)) << error;
  const uint8_t *data;
  uint32_t size;
  ASSERT_TRUE(g.image.FindResource(ResourceTypeBitmap, 100, &data, &size, &error)) << error;
  const std::vector<uint8_t> sound(data, data + size);
  auto put = [](std::vector<uint8_t> &b, size_t at, uint32_t v, size_t bytes) { memcpy(&b[at], &v, bytes); };
  const struct {
    const char *name;
    size_t at, bytes; // where to write `value`, and how many of its bytes
    uint32_t value;
    uint32_t size; // bytes of the resource, 0 for all of it
    const char *reason;
  } cases[] = {
      {"too short", 0, 0, 0, 39, "bitmap 100 is too short to hold a bitmap header"},
      {"core header", 0, 4, 12, 0, "bitmap 100 has a 12-byte header, not a 40-byte BITMAPINFOHEADER"},
      {"four bits", 14, 2, 4, 0, "bitmap 100 is not an 8-bit bitmap (4 bits per pixel)"},
      {"compressed", 16, 4, 1, 0, "bitmap 100 is compressed, top-down or of an implausible size"},
      {"top-down", 8, 4, uint32_t(-280), 0, "bitmap 100 is compressed, top-down or of an implausible size"},
      {"too wide", 4, 4, 4097, 0, "bitmap 100 is compressed, top-down or of an implausible size"},
      {"rows missing", 0, 0, 0, 40 + 4 * 256 + 80 * 280 - 1, "bitmap 100 holds 23463 bytes, less than its 23464"},
      {"short palette", 32, 4, 16, 40 + 4 * 16 + 80 * 280, "bitmap 100 has a short palette: 16 colours, not 256"},
      {"long palette", 32, 4, 257, 0, "bitmap 100 has a palette of 257 colours, more than an 8-bit bitmap's 256"},
  };
  for (const auto &c : cases) {
    std::vector<uint8_t> bytes = sound;
    if (c.bytes) put(bytes, c.at, c.value, c.bytes);
    Bitmap b;
    EXPECT_FALSE(ParseBitmapResource(bytes.data(), c.size ? c.size : size, 100, &b, &error)) << c.name;
    EXPECT_EQ(error.rfind(c.reason, 0), 0u) << c.name << ": " << error;
  }
  Bitmap b;
  ASSERT_TRUE(ParseBitmapResource(sound.data(), size, 100, &b, &error)) << error;
  EXPECT_EQ(b.width, 80);
  EXPECT_EQ(b.opaque_runs.size(), 280u);
}

} // namespace

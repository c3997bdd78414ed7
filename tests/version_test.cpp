// The version record of each shipped module, read as Windows reads it.
#include <windows.h>

#include "resources.h"
#include "test_support.h"

namespace {

// The module name serves twice: it locates the built file through DistModulePath and becomes the
// test's name suffix, so it must stay unique and hold only letters, digits and underscores.
struct ExpectedVersion {
  const char *module;
  const char *file_description;
  const char *product_name;
};
const ExpectedVersion Shipped[] = {
    {.module = "Brennox_Height", .file_description = "Brennox Gauge", .product_name = "Radio Altimeter"},
    {.module = "Tessik_Incidence", .file_description = "Tessik Gauge", .product_name = "Angle of Attack"},
};

class VersionTest : public ::testing::TestWithParam<ExpectedVersion> {};

// The block must come from GetFileVersionInfoA. An absent string yields "<missing>", so the
// caller's comparison fails with readable text instead of reading through a null pointer.
std::string Query(const std::vector<char> &block, const std::string &path) {
  void *value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block.data(), path.c_str(), &value, &length) || !value) return "<missing>";
  return std::string(static_cast<const char *>(value));
}

// Offset of a UTF-16 key in the raw resource, or npos.
size_t FindKey(const std::vector<uint8_t> &raw, const std::string &key) {
  // Each character gains a zero high byte, little-endian, so "Fi" becomes 46 00 69 00. This holds
  // for ASCII keys only.
  std::vector<uint8_t> wide;
  for (char c : key) {
    wide.push_back(uint8_t(c));
    wide.push_back(0);
  }
  auto it = std::search(raw.begin(), raw.end(), wide.begin(), wide.end());
  return it == raw.end() ? std::string::npos : size_t(it - raw.begin());
}

TEST_P(VersionTest, FixedPartStringsAndTranslation) {
  const ExpectedVersion &want = GetParam();
  std::string path = DistModulePath(want.module);
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA(path.c_str(), 0, size, block.data()));

  // This will point into block, so it is not freed and is valid only while block lives.
  VS_FIXEDFILEINFO *fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void **>(&fixed), &length));
  EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
  // The major number is in the high word and the minor in the low, so 0x00010000 with a zero LS
  // half reads 1.0.0.0.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileFlagsMask, 0x3Fu);
  EXPECT_EQ(fixed->dwFileFlags, 0u);
  EXPECT_EQ(fixed->dwFileOS, 0x10004u);
  EXPECT_EQ(fixed->dwFileType, 1u);
  EXPECT_EQ(fixed->dwFileSubtype, 0u);
  EXPECT_EQ(fixed->dwFileDateMS, 0u);
  EXPECT_EQ(fixed->dwFileDateLS, 0u);

  WORD *translation = nullptr;
  ASSERT_TRUE(
      VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void **>(&translation), &length));
  // Four bytes are exactly one pair of WORDs, language then code page. Written in hex, 0409 and
  // 04B0 form the string table's name below.
  ASSERT_EQ(length, 4u);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  const std::string table = "\\StringFileInfo\\040904b0\\";
  EXPECT_EQ(Query(block, table + "FileDescription"), want.file_description);
  EXPECT_EQ(Query(block, table + "FileVersion"), "1.0.0");
  EXPECT_EQ(Query(block, table + "ProductName"), want.product_name);
  EXPECT_EQ(Query(block, table + "ProductVersion"), "1.0.0");

  // The strings stand in the stated order, and the record is US English.
  LoadedGauge g(path);
  // Lookup by name cannot reveal order, so the raw bytes are searched.
  std::vector<uint8_t> raw = VersionResourceBytes(g.module->handle());
  size_t last = 0;
  for (const char *key : {"FileDescription", "FileVersion", "ProductName", "ProductVersion"}) {
    size_t at = FindKey(raw, key);
    // Without this stop, npos, the largest size_t, would pass the order check.
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key << " out of order";
    last = at;
  }
  // Comparing whole vectors also rejects a second language beside US English.
  EXPECT_EQ(ResourceLanguages(g.module->handle(), reinterpret_cast<const char *>(RT_VERSION), 1),
            std::vector<uint16_t>{LanguageEnglishUs});
}

std::string Name(const ::testing::TestParamInfo<ExpectedVersion> &info) { return info.param.module; }

INSTANTIATE_TEST_SUITE_P(Shipped, VersionTest, ::testing::ValuesIn(Shipped), Name);

} // namespace

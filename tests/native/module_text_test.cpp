// Module text decoded from the modules' code page, checked against the C
// library's own table of that code page; what the UTF-8 checks make of
// text that is not well-formed; and the stems that tell modules apart.
#include <iconv.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_stems.h"
#include "module_text.h"

namespace {

// U+FFFD in UTF-8, three bytes. No byte that CP1252 defines decodes to it, so an answer equal to
// it can stand for "undefined" in the tests below.
constexpr const char *Replacement = "\xEF\xBF\xBD";

// What iconv makes of one byte in `code_page`, or U+FFFD where it defines none.
std::string IconvByte(iconv_t cd, unsigned char byte) {
  char in[1] = {char(byte)}, out[8];
  char *from = in, *to = out;
  // iconv lowers `room` by what it writes, so the result's length is sizeof out - room: byte 0x80
  // becomes E2 82 AC, room drops from 8 to 5, and 3 bytes are kept.
  size_t left = sizeof in, room = sizeof out;
  const bool defined = iconv(cd, &from, &left, &to, &room) != size_t(-1);
  // Puts the descriptor back in its initial state, since one descriptor serves the whole loop and
  // a byte that failed must not affect the next.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  return defined ? std::string(out, sizeof out - room) : Replacement;
}

} // namespace

TEST(ModuleText, EveryByteDecodesAsTheCodePageTableSays) {
  // The name given to iconv_open is fixed, so the comparison means something only while the module
  // code page is 1252.
  ASSERT_EQ(ModuleCodePage, 1252u);
  iconv_t cd = iconv_open("UTF-8", "CP1252");
  ASSERT_NE(cd, iconv_t(-1));
  std::vector<int> undefined;
  for (int byte = 1; byte < 256; ++byte) {
    const std::string expected = IconvByte(cd, static_cast<unsigned char>(byte));
    if (expected == Replacement) undefined.push_back(byte);
    EXPECT_EQ(DecodeModuleText(std::string(1, char(byte))), expected) << "byte " << byte;
  }
  iconv_close(cd);
  // Pins the reference as well as the decoder: an iconv whose table fills one of these five gaps,
  // or has others, fails here.
  EXPECT_EQ(undefined, (std::vector<int>{0x81, 0x8D, 0x8F, 0x90, 0x9D}));
  EXPECT_EQ(DecodeModuleText("Brennox Radi\xF6 Altimeter"), "Brennox Radi\xC3\xB6 Altimeter");
}

TEST(ModuleText, TextThatIsNotWellFormedIsReplacedByteByByte) {
  const struct {
    const char *what, *text, *valid, *shown;
  } cases[] = {
      {"plain", "Height", "Height", "Height"},
      {"letters of two, three and four bytes", "\xC3\xB6\xE2\x82\xAC\xF0\x9D\x94\x8A",
       "\xC3\xB6\xE2\x82\xAC\xF0\x9D\x94\x8A", "\xC3\xB6\xE2\x82\xAC\xF0\x9D\x94\x8A"},
      {"a stray continuation byte", "a\x80z", "a\xEF\xBF\xBDz", "a\xEF\xBF\xBDz"},
      {"a raw Windows-1252 byte", "Radi\xF6", "Radi\xEF\xBF\xBD", "Radi\xEF\xBF\xBD"},
      {"a sequence cut short", "a\xE2\x82", "a\xEF\xBF\xBD\xEF\xBF\xBD", "a\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an overlong form", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a lone low surrogate", "\xED\xBF\xBF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a no-break space, which is no control character",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b",
       "a\xC2\xA0"
       "b"},
      {"control characters", "\x1B[2J\tx\x7F\xC2\x85", "\x1B[2J\tx\x7F\xC2\x85", "\\u001b[2J\\u0009x\\u007f\\u0085"},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(ValidUtf8(c.text), c.valid) << c.what;
    EXPECT_EQ(ShownText(c.text), c.shown) << c.what;
  }
  // Kept out of the table because its `const char *` texts would end at the NUL; the explicit
  // length carries all three bytes.
  EXPECT_EQ(ValidUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

TEST(ModuleText, Utf16NamesReadAsUtf8) {
  const struct {
    const char *what;
    // Lone surrogates are spelled as numbers, since a string literal cannot name one. A pair joins
    // into one character (D834 DD1E is U+1D11E, four bytes of UTF-8), while a lone half becomes
    // one U+FFFD and its neighbour `x` survives.
    std::u16string text;
    const char *utf8;
  } cases[] = {
      {"ASCII", u"TAPE_1", "TAPE_1"},
      {"two and three bytes", u"\u00F6\u20AC", "\xC3\xB6\xE2\x82\xAC"},
      {"a surrogate pair", u"\U0001D11Ex", "\xF0\x9D\x84\x9Ex"},
      {"a lone high surrogate", std::u16string{0xD834, u'x'}, "\xEF\xBF\xBDx"},
      {"a lone low surrogate", std::u16string{u'x', 0xDD1E}, "x\xEF\xBF\xBD"},
      {"a high surrogate at the end", std::u16string{u'x', 0xD834}, "x\xEF\xBF\xBD"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Utf8FromUtf16(c.text), c.utf8) << c.what;
}

TEST(ModuleText, APrefixEndsBetweenCharacters) {
  const struct {
    const char *text;
    // A limit in bytes, not characters. With 4, `x` and three of the next character's four bytes
    // would fit, so the cut falls back to `x` alone; with 5 that character is whole and stays.
    size_t max_bytes;
    const char *prefix;
  } cases[] = {
      {"abc", 5, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xACx", 2, ""},
      {"x\xF0\x9D\x94\x8Ay", 4, "x"},
      {"x\xF0\x9D\x94\x8Ay", 5, "x\xF0\x9D\x94\x8A"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(Utf8Prefix(c.text, c.max_bytes), c.prefix) << c.text << " in " << c.max_bytes;
}

TEST(ModuleStems, ModulesOfOneFileNameAreToldApartByTheirFolders) {
  const struct {
    const char *what;
    // `stems` follows the order of `paths`. Each loses only its last extension and gains just the
    // folders needed to set it apart, joined by `/` even where the path had `\`. Names that differ
    // only in case, or in trailing dots and spaces, count as equal but keep their spelling. Where
    // folders cannot help, a number is added, skipping those taken: the second `X` passes over (2)
    // and, because of `x (3)`, also (3), and becomes `X (4)`.
    std::vector<std::string> paths, stems;
  } cases[] = {
      {"file names of their own",
       {"dist/Brennox_Height.gau", "Tessik_Incidence.gau"},
       {"Brennox_Height", "Tessik_Incidence"}},
      {"two builds side by side",
       {"old/Brennox_Height.gau", "new/Brennox_Height.gau"},
       {"old/Brennox_Height", "new/Brennox_Height"}},
      {"folders of one name, told apart further up",
       {"a/build/X.gau", "b\\build\\X.gau", "c/other/X.gau", "Y.gau"},
       {"a/build/X", "b/build/X", "other/X", "Y"}},
      {"one with no folder", {"X.gau", "old/X.gau"}, {"X", "old/X"}},
      {"the same path twice", {"Z:\\m\\X.gau", "Z:\\m\\X.gau", "n/X.gau"}, {"m/X", "m/X (2)", "n/X"}},
      {"a number that a file's own stem has",
       {"X.gau", "X.gau", "X (2).gau", "x (3).gau"},
       {"X", "X (4)", "X (2)", "x (3)"}},
      {"a dot in the stem", {"dist/Brennox.v2.gau"}, {"Brennox.v2"}},
      {"names alike but for case", {"a/Gauge.gau", "b/GAUGE.gau"}, {"a/Gauge", "b/GAUGE"}},
      {"names alike but for trailing dots and spaces", {"a/X..gau", "b/X .gau", "c/Y.gau"}, {"a/X.", "b/X ", "Y"}},
      {"folders alike but for case",
       {"Old/x/M.gau", "old/x/M.gau", "new/x/M.gau"},
       {"Old/x/M", "old/x/M (2)", "new/x/M"}},
      {"capitals beyond ASCII",
       {"a/\xC3\x96l.gau", "b/\xC3\xB6l.gau", "c/\xCE\xA3.gau", "d/\xCF\x83.gau"},
       {"a/\xC3\x96l", "b/\xC3\xB6l", "c/\xCE\xA3", "d/\xCF\x83"}},
  };
  for (const auto &c : cases)
    EXPECT_EQ(DistinctStems(c.paths), c.stems) << c.what;
}

/*
 * Turns text of several encodings into UTF-8 by way of code points. Windows-1252 bytes and UTF-16
 * units are mapped directly, while text that should already be UTF-8 is read back by Next; Append
 * then writes each code point out. Broken input is no error: it becomes U+FFFD and reading goes
 * on. Append checks nothing, so its callers have to keep surrogates and values past U+10FFFF away
 * from it.
 */
#include "module_text.h"

#include <stdint.h>
#include <stdio.h>

namespace {

constexpr char32_t Replacement = 0xFFFD;
constexpr char32_t MaxCodePoint = 0x10FFFF;
constexpr char32_t FirstSurrogate = 0xD800, LastSurrogate = 0xDFFF;
constexpr unsigned char FirstHighByte = 0x80, FirstLatin1Byte = 0xA0;

// Windows-1252's characters for 0x80 to 0x9F; 0 where it defines none.
constexpr char16_t HighBytes[FirstLatin1Byte - FirstHighByte] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

// The lead byte tells the length and each later byte carries six bits: U+20AC takes the three-byte
// branch and gives E2 82 AC.
void Append(char32_t c, std::string &out) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// The code point of the well-formed sequence at text[*at], moving *at past
// it; Replacement, moving past one byte, where none starts there.
char32_t Next(std::string_view text, size_t *at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(*at);
  // C0 and C1 could only start overlong forms, and F5 and up only values past U+10FFFF, so they
  // get length 0 like a stray continuation byte.
  size_t length = lead < 0x80                   ? 1
                  : lead >= 0xC2 && lead < 0xE0 ? 2
                  : lead >= 0xE0 && lead < 0xF0 ? 3
                  : lead >= 0xF0 && lead < 0xF5 ? 4
                                                : 0;
  if (length == 1) return ++*at, lead;
  // Moving past one byte alone lets a good character right after a broken sequence still be read.
  if (!length || *at + length > text.size()) return ++*at, Replacement;
  char32_t c = lead & (0x3F >> (length - 1));
  for (size_t i = 1; i < length; ++i) {
    if ((byte(*at + i) & 0xC0) != 0x80) return ++*at, Replacement;
    c = c << 6 | (byte(*at + i) & 0x3F);
  }
  // Indexed by length, the least value that needs that many bytes: E0 80 80 decodes to 0, below
  // 0x800, and is refused as overlong.
  const char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < least[length] || c > MaxCodePoint || (c >= FirstSurrogate && c <= LastSurrogate)) return ++*at, Replacement;
  *at += length;
  return c;
}

bool IsControl(char32_t c) { return c < 0x20 || (c >= 0x7F && c < FirstLatin1Byte); }

} // namespace

std::string DecodeModuleText(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char b : bytes) {
    const unsigned char c = static_cast<unsigned char>(b);
    if (c < FirstHighByte || c >= FirstLatin1Byte)
      Append(c, out);
    else
      Append(HighBytes[c - FirstHighByte] ? HighBytes[c - FirstHighByte] : Replacement, out);
  }
  return out;
}

std::string ValidUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();)
    Append(Next(text, &at), out);
  return out;
}

std::string ShownText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t at = 0; at < text.size();) {
    const char32_t c = Next(text, &at);
    if (!IsControl(c)) {
      Append(c, out);
      continue;
    }
    // Room for six characters and the NUL; control characters end at 0x9F, so four hex digits
    // suffice.
    char escaped[sizeof "\\u0000"];
    snprintf(escaped, sizeof escaped, "\\u%04x", unsigned(c));
    out += escaped;
  }
  return out;
}

std::string_view Utf8Prefix(std::string_view text, size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // The text is longer than max_bytes here, so text[cut] exists. C3 A9 with a limit of 1 backs up
  // to 0 and gives an empty view.
  size_t cut = max_bytes;
  // Back over the continuation bytes (10xxxxxx) of the character cut short.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
    --cut;
  return text.substr(0, cut);
}

std::string Utf8FromUtf16(std::u16string_view text) {
  constexpr char32_t HighFirst = 0xD800, LowFirst = 0xDC00, LowEnd = 0xE000, Replacement = 0xFFFD;
  constexpr char32_t PairBase = 0x10000;
  constexpr int PairShift = 10;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    const char32_t c = text[i];
    if (c < HighFirst || c >= LowEnd) {
      Append(c, out);
    } else if (c < LowFirst && i + 1 < text.size() && text[i + 1] >= LowFirst && text[i + 1] < LowEnd) {
      // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600; the ++i consumes the low half, so the
      // loop does not meet it again.
      Append(PairBase + ((c - HighFirst) << PairShift) + (char32_t(text[++i]) - LowFirst), out);
    } else {
      Append(Replacement, out);
    }
  }
  return out;
}

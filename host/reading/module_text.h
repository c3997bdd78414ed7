// Text a module holds (its gauges' names, its export and import names) and
// text gaugehost shows: a module's bytes are 8-bit characters in one code
// page, decoded here once, into UTF-8, as they are read; every output then
// carries UTF-8 and makes control characters harmless.
#pragma once

#include <string>
#include <string_view>

// The code page modules are written in: Windows-1252 (Western European).
constexpr unsigned ModuleCodePage = 1252;

// The bytes of a module's string as UTF-8: each byte the character it
// stands for in ModuleCodePage, the five bytes it leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) U+FFFD.
std::string DecodeModuleText(std::string_view bytes);

// UTF-16 text a module holds (a resource's name) as UTF-8, a lone
// surrogate U+FFFD.
std::string Utf8FromUtf16(std::u16string_view text);

// `text` with every byte that is not part of well-formed UTF-8 (a stray
// continuation byte, a sequence cut short, an overlong form, a surrogate,
// beyond U+10FFFF) replaced by U+FFFD; well-formed text comes back as it was.
std::string ValidUtf8(std::string_view text);

// ValidUtf8(text) with every control character (U+0000 to U+001F, U+007F,
// U+0080 to U+009F) written as "\u001b": for a terminal, a line of a
// report or an XML document, which take no control characters.
std::string ShownText(std::string_view text);

// The longest start of `text` of at most `max_bytes` bytes that does not
// end inside a UTF-8 character: what a message quotes of a long value.
std::string_view Utf8Prefix(std::string_view text, size_t max_bytes);

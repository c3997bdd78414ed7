// Windows' side of gaugehost's text: the system speaks UTF-16, gaugehost
// holds UTF-8 (command line, paths, messages), and converts only here.
#pragma once

#include <string>
#include <string_view>

// UTF-8 as UTF-16; bytes that are not well-formed UTF-8 become U+FFFD.
std::wstring WideFromUtf8(std::string_view text);
// UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
std::string Utf8FromWide(std::wstring_view text);

// A UTF-8 path as the wide API takes it: in full, with the prefix that lifts
// MAX_PATH and makes a file named like a device ("COM1.gau", "nul.png") the
// file it names. A path given with that prefix, or as a device ("\\.\..."),
// is kept as it is.
std::wstring WidePath(const std::string &path);

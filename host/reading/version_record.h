// A module's version record as Windows reads it (GetFileVersionInfo).
#pragma once

#include <stdint.h>

#include <map>
#include <string>

struct VersionRecord {
  // Fixed part.
  uint32_t file_version_ms = 0, file_version_ls = 0;
  uint32_t product_version_ms = 0, product_version_ls = 0;
  uint32_t flags_mask = 0, flags = 0, os = 0, type = 0, subtype = 0;
  // Variable part: the first translation entry, if there is one.
  bool has_translation = false;
  uint16_t language = 0, code_page = 0;
  // The strings of table "040904b0" that VersionStringKeys names, where
  // present, in UTF-8.
  std::map<std::string, std::string> strings;
};

// The keys every module's string table holds, in their order.
constexpr const char *VersionStringKeys[] = {"FileDescription", "FileVersion", "ProductName", "ProductVersion"};

// Reads the record; false with a one-line reason when there is none or it
// has no fixed part.
bool ReadVersionRecord(const std::string &path, VersionRecord *out, std::string *error);

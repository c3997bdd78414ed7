// Reads what the host and the validator need from a PE file on disk:
// headers, sections, exports, imports and base relocations. Every offset is
// bounds-checked; a malformed file gives an error, never a bad read.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

struct PeSection {
  std::string name;
  uint32_t virtual_address;
  uint32_t virtual_size;
  uint32_t raw_offset;
  uint32_t raw_size;
  uint32_t characteristics; // IMAGE_SCN_* bits
};

struct PeExport {
  std::string name; // empty when exported by ordinal only
  uint32_t ordinal;
  uint32_t rva;
};

struct PeFile {
  uint16_t machine = 0;         // 0x14C for 32-bit x86
  uint16_t characteristics = 0; // IMAGE_FILE_* bits
  uint16_t optional_magic = 0;  // 0x10B for PE32
  uint32_t timestamp = 0;
  uint32_t image_base = 0;
  uint32_t image_size = 0;
  uint32_t entry_rva = 0;
  uint16_t dll_characteristics = 0;
  std::vector<PeSection> sections;
  std::string export_name; // the export directory's own name
  std::vector<PeExport> exports;
  std::vector<std::string> imported_dlls;
  bool has_import_directory = false;
  std::vector<uint32_t> relocated_rvas; // HIGHLOW fix-ups, ascending
  uint32_t resource_rva = 0;
  uint32_t resource_size = 0;

  const PeSection *SectionAt(uint32_t rva) const;
};

// Parses `bytes`; on failure returns false and says why in `error`.
bool ParsePeFile(const std::vector<uint8_t> &bytes, PeFile *out, std::string *error);
bool ReadFileBytes(const std::string &path, std::vector<uint8_t> *out, std::string *error);

constexpr uint16_t PeMachineI386 = 0x14C;
constexpr uint16_t PeOptionalMagic32 = 0x10B;
constexpr uint16_t PeFileDll = 0x2000;
constexpr uint32_t PeScnCode = 0x00000020;
constexpr uint32_t PeScnInitialisedData = 0x00000040;
constexpr uint32_t PeScnUninitialisedData = 0x00000080;
constexpr uint32_t PeScnExecute = 0x20000000;
constexpr uint32_t PeScnRead = 0x40000000;
constexpr uint32_t PeScnWrite = 0x80000000;

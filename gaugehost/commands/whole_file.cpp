#include "whole_file.h"

#include <windows.h>

#include <cstdio>

namespace {

constexpr const char *PartSuffix = ".part";
constexpr size_t ReadChunk = 1 << 16;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

bool IsFolder(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string JoinPath(const std::string &folder, const std::string &name) {
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (backslashes ? "\\" : "/") + name;
}

bool FileExists(const std::string &path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadWholeFile(const std::string &path, std::string *out, std::string *error) {
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) return *error = "cannot read " + path, false;
  out->clear();
  char chunk[ReadChunk];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    out->append(chunk, n);
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *error = "cannot read " + path;
  return ok;
}

bool WriteWholeFile(const std::string &path, const std::string &bytes, std::string *error) {
  const std::string part = path + PartSuffix;
  FILE *f = std::fopen(part.c_str(), "wb");
  bool written = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (f && std::fclose(f) != 0) written = false;
  if (written && MoveFileExA(part.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  DeleteFileA(part.c_str());
  *error = "cannot write " + path;
  return false;
}

bool RemoveFileIfThere(const std::string &path, std::string *error) {
  if (DeleteFileA(path.c_str()) || !FileExists(path)) return true;
  *error = "cannot remove " + path;
  return false;
}

bool MakeFolders(const std::string &path, std::string *error) {
  if (IsFolder(path)) return true;
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1]))
    --end;
  const size_t parent_end = path.find_last_of("/\\", end ? end - 1 : 0);
  if (parent_end != std::string::npos && parent_end > 0 && path[parent_end - 1] != ':' &&
      !MakeFolders(path.substr(0, parent_end), error))
    return false;
  if (CreateDirectoryA(path.c_str(), nullptr) || IsFolder(path)) return true;
  *error = "cannot make the folder " + path + (FileExists(path) ? ": a file is in its place" : "");
  return false;
}

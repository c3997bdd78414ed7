/*
 * Reads, writes, renames and removes files and folders by UTF-8 paths, which are widened for the
 * Windows calls. New content goes to a ".part" file beside the target and is moved over it only
 * when complete, so a failed write leaves the old file as it was. PartFile does this piece by
 * piece: Write as often as needed, then Keep; without a successful Keep the destructor deletes the
 * part.
 */
#include "whole_file.h"

#include <windows.h>

#include <cstdio>

#include "file_path.h"
#include "wide_text.h"

namespace {

constexpr const char *PartSuffix = ".part";
constexpr size_t ReadChunk = 1 << 16;

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

DWORD Attributes(const std::string &path) { return GetFileAttributesW(WidePath(path).c_str()); }

bool IsFolder(const std::string &path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

} // namespace

std::string JoinPath(const std::string &folder, const std::string &name) {
  // An empty folder adds no separator, which would turn a relative name into one at the root.
  if (folder.empty()) return name;
  if (IsSeparator(folder.back())) return folder + name;
  // Follows the folder's own style: "C:\a" and "b" give "C:\a\b", while a mixed "C:\a/b" or a bare
  // "a" is joined with '/'.
  const bool backslashes = folder.find('\\') != std::string::npos && folder.find('/') == std::string::npos;
  return folder + (backslashes ? "\\" : "/") + name;
}

bool FileExists(const std::string &path) {
  const DWORD attributes = Attributes(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool ReadWholeFile(const std::string &path, std::string *out, std::string *error) {
  FILE *f = OpenFile(path, "rb");
  if (!f) return *error = "cannot read " + path, false;
  out->clear();
  char chunk[ReadChunk];
  for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
    out->append(chunk, n);
  // fread returns 0 both at the end and on an error; only ferror tells them apart.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  if (!ok) *error = "cannot read " + path;
  return ok;
}

bool WriteFileThenRename(const std::string &path, const std::string &bytes, std::string *error) {
  const std::string part = path + PartSuffix;
  if (WriteWholeFile(part, bytes) &&
      MoveFileExW(WidePath(part).c_str(), WidePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return true;
  // Clears away the part whether the write or the move failed.
  DeleteFileW(WidePath(part).c_str());
  *error = "cannot write " + path;
  return false;
}

// Each initialiser uses the member before it, and members are initialised in the order the class
// declares them, so that order must match this one.
PartFile::PartFile(std::string path)
    : path_(std::move(path)), part_(path_ + PartSuffix), file_(OpenFile(part_, "wb")), ok_(file_ != nullptr) {}

PartFile::~PartFile() {
  if (file_) std::fclose(file_);
  // Keep empties part_ once the move is done, so only a part that was not kept is deleted. The
  // file is closed first because Windows would refuse to delete it while open here.
  if (!part_.empty()) DeleteFileW(WidePath(part_).c_str());
}

bool PartFile::Write(std::string_view bytes) {
  // One failure sticks: later writes are skipped, and a file that did not open is never passed to
  // fwrite.
  ok_ = ok_ && std::fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size();
  return ok_;
}

bool PartFile::Keep(std::string *error) {
  // fclose stands first so the file is closed even after a failed write. Its result counts because
  // buffered bytes may reach the disk only now.
  if (file_) ok_ = std::fclose(file_) == 0 && ok_;
  file_ = nullptr;
  if (ok_ && MoveFileExW(WidePath(part_).c_str(), WidePath(path_).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    part_.clear();
    return true;
  }
  *error = "cannot write " + path_;
  return false;
}

bool RemoveFileIfThere(const std::string &path, std::string *error) {
  // A failed delete is still a success when there was no such file.
  if (DeleteFileW(WidePath(path).c_str()) || !FileExists(path)) return true;
  *error = "cannot remove " + path;
  return false;
}

bool MakeFolders(const std::string &path, std::string *error) {
  if (IsFolder(path)) return true;
  size_t end = path.size();
  while (end > 0 && IsSeparator(path[end - 1]))
    --end;
  const size_t parent_end = path.find_last_of("/\\", end ? end - 1 : 0);
  // Parents are made first: for "a/b/" end becomes 3, parent_end is 1 and the parent is "a". The
  // recursion stops at a leading separator and at a drive, so "C:/x" does not try to make "C:".
  if (parent_end != std::string::npos && parent_end > 0 && path[parent_end - 1] != ':' &&
      !MakeFolders(path.substr(0, parent_end), error))
    return false;
  // The second look accepts a folder that another program made in the meantime.
  if (CreateDirectoryW(WidePath(path).c_str(), nullptr) || IsFolder(path)) return true;
  *error = "cannot make the folder " + path + (FileExists(path) ? ": a file is in its place" : "");
  return false;
}

bool FolderExists(const std::string &path) { return IsFolder(path); }

namespace {

// Calls `each` with the name and attributes of every entry of `folder`
// but "." and "..".
template <typename Each> void ForEachEntry(const std::string &folder, Each each) {
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(WidePath(JoinPath(folder, "*")).c_str(), &found);
  // A folder that cannot be listed counts as having no entries, so FoldersIn returns an empty list
  // for it.
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = Utf8FromWide(found.cFileName);
    if (name != "." && name != "..") each(name, found.dwFileAttributes);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

} // namespace

std::vector<std::string> FoldersIn(const std::string &folder) {
  std::vector<std::string> folders;
  ForEachEntry(folder, [&](const std::string &name, DWORD attributes) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(name);
  });
  return folders;
}

bool RenamePath(const std::string &from, const std::string &to, std::string *error) {
  // Without MOVEFILE_REPLACE_EXISTING, a file already at `to` makes this fail instead of being
  // overwritten.
  if (MoveFileExW(WidePath(from).c_str(), WidePath(to).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
  *error = "cannot rename " + from + " to " + to;
  return false;
}

bool RemoveFolderOfFiles(const std::string &folder, std::string *error) {
  bool removed = true;
  ForEachEntry(folder, [&](const std::string &name, DWORD attributes) {
    // `&=` still makes the call after a failure, so every file is tried. Subfolders are left
    // alone, and one of them makes the removal of the folder below fail, with the files beside it
    // already gone.
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) removed &= RemoveFileIfThere(JoinPath(folder, name), error);
  });
  if (removed && RemoveDirectoryW(WidePath(folder).c_str())) return true;
  *error = "cannot remove the folder " + folder;
  return false;
}

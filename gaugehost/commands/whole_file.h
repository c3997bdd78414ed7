// Files a command reads or writes whole, and the folders they lie in, by
// UTF-8 paths through the wide-character API (file_path.h, wide_text.h). A
// file written here is never seen half-written: it goes to a temporary
// file beside it, which is renamed into place once it is complete.
#pragma once

#include <stdio.h>

#include <string>
#include <string_view>
#include <vector>

// `folder` joined with `name`, by the separator the folder already uses
// ('/' unless it holds only '\\').
std::string JoinPath(const std::string &folder, const std::string &name);

// Whether `path` names a file (not a folder) that exists.
bool FileExists(const std::string &path);

// Reads the whole file; false with a one-line reason naming it.
bool ReadWholeFile(const std::string &path, std::string *out, std::string *error);

// Writes `bytes` to PATH.part beside it, then renames that over `path`;
// false with a one-line reason naming it, `path` left as it was.
bool WriteFileThenRename(const std::string &path, const std::string &bytes, std::string *error);

// A file too large to hold written piece by piece: to PATH.part beside
// it, renamed over `path` by Keep once whole; one never kept is removed,
// `path` left as it was.
class PartFile {
public:
  explicit PartFile(std::string path);
  ~PartFile();
  PartFile(const PartFile &) = delete;
  PartFile &operator=(const PartFile &) = delete;
  // Appends `bytes`; false once any write has failed.
  bool Write(std::string_view bytes);
  // Closes the file and renames it into place; false with a one-line
  // reason naming `path` when any step failed.
  bool Keep(std::string *error);

private:
  std::string path_, part_;
  FILE *file_;
  bool ok_;
};

// Removes the file if it is there; false with a reason when it stays.
bool RemoveFileIfThere(const std::string &path, std::string *error);

// Makes the folder and any missing folder above it; false with a one-line
// reason naming it when that cannot be done or a file is in its place.
bool MakeFolders(const std::string &path, std::string *error);

// Whether `path` names a folder that exists.
bool FolderExists(const std::string &path);

// The names of the folders directly in `folder` (none when it cannot be read).
std::vector<std::string> FoldersIn(const std::string &folder);

// Renames a file or folder; false with a one-line reason naming both.
bool RenamePath(const std::string &from, const std::string &to, std::string *error);

// Removes a folder and the files in it; false with a one-line reason when
// it stays (a folder inside it is never removed).
bool RemoveFolderOfFiles(const std::string &folder, std::string *error);

#include "output_file.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {
// Read and write for all, less what the umask takes, as a file made by open.
constexpr mode_t NewFileMode = 0666;
} // namespace

bool WriteWholeFile(const std::string &path, const std::vector<uint8_t> &bytes, std::string *error) {
  std::string temporary = path + ".XXXXXX";
  const int fd = mkstemp(temporary.data());
  auto fail = [&](const char *what) {
    *error = std::string(what) + " " + temporary + ": " + std::strerror(errno);
    if (fd >= 0) {
      close(fd);
      unlink(temporary.c_str());
    }
    return false;
  };
  if (fd < 0) return fail("cannot create");
  const mode_t mask = umask(0);
  umask(mask);
  if (fchmod(fd, NewFileMode & ~mask) != 0) return fail("cannot set the permissions of");
  for (size_t done = 0; done < bytes.size();) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("cannot write");
    done += size_t(n);
  }
  if (fsync(fd) != 0) return fail("cannot flush");
  if (close(fd) != 0) {
    *error = std::string("cannot close ") + temporary + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    *error = "cannot rename " + temporary + " to " + path + ": " + std::strerror(errno);
    unlink(temporary.c_str());
    return false;
  }
  return true;
}

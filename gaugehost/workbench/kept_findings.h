// What the workers found of a build of a module's file, kept by the file's
// contents: a gauge's ranges and its checks' verdicts. A worker started
// again for the same build, or a file of the same bytes under another
// name, has them without running the search or the checks again.
#pragma once

#include <stdint.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gauge_tasks.h"

// Names a build by its bytes: their 64-bit FNV-1a hash and their number.
struct ContentKey {
  uint64_t hash = 0, size = 0;
  auto operator<=>(const ContentKey &) const = default;
};
ContentKey KeyOf(const std::vector<uint8_t> &bytes);

// A gauge's ranges as its worker's search ended.
struct FoundRanges {
  GaugeSummary summary;
  std::string load_error; // the module cannot be used
  std::string fault;      // the search crashed or hung the module
};

class KeptFindings {
public:
  // Of gauge `gauge` (from 1) of the build `key`; nothing when not kept.
  std::optional<FoundRanges> Ranges(const ContentKey &key, uint32_t gauge);
  void KeepRanges(const ContentKey &key, uint32_t gauge, const FoundRanges &found);
  // The checks of `gauge` (0: of every gauge).
  std::optional<std::vector<CheckVerdict>> Checks(const ContentKey &key, uint32_t gauge);
  void KeepChecks(const ContentKey &key, uint32_t gauge, const std::vector<CheckVerdict> &verdicts);

private:
  using Key = std::pair<ContentKey, uint32_t>;
  std::mutex mutex_;
  std::map<Key, FoundRanges> ranges_;
  std::map<Key, std::vector<CheckVerdict>> checks_;
};

/*
 * Remembers results in two maps under one mutex, keyed by a build's content key and a gauge
 * number. Lookups hand out copies made under the lock, so a result stays valid after its entry is
 * replaced or dropped.
 */
#include "kept_findings.h"

namespace {
constexpr uint64_t FnvOffset = 14695981039346656037ull, FnvPrime = 1099511628211ull;
// Builds kept at most, of each kind: past that one is dropped to make room
// (it is found again if asked for).
constexpr size_t MostKept = 4096;

template <typename Map> void Keep(Map &map, const typename Map::key_type &key, const typename Map::mapped_type &value) {
  // Replacing a key already held drops nothing, even at the limit. A new one pushes out the map's
  // first entry: the lowest hash, not the oldest.
  if (map.size() >= MostKept && !map.count(key)) map.erase(map.begin());
  map[key] = value;
}
} // namespace

ContentKey KeyOf(const std::vector<uint8_t> &bytes) {
  uint64_t hash = FnvOffset;
  // The product wraps modulo 2^64, as unsigned arithmetic does; no bytes at all give FnvOffset
  // with size 0.
  for (uint8_t b : bytes)
    hash = (hash ^ b) * FnvPrime;
  return {.hash = hash, .size = bytes.size()};
}

std::optional<FoundRanges> KeptFindings::Ranges(const ContentKey &key, uint32_t gauge) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = ranges_.find({key, gauge});
  if (it == ranges_.end()) return std::nullopt;
  return it->second;
}

void KeptFindings::KeepRanges(const ContentKey &key, uint32_t gauge, const FoundRanges &found) {
  std::lock_guard<std::mutex> lock(mutex_);
  Keep(ranges_, {key, gauge}, found);
}

std::optional<std::vector<CheckVerdict>> KeptFindings::Checks(const ContentKey &key, uint32_t gauge) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = checks_.find({key, gauge});
  if (it == checks_.end()) return std::nullopt;
  return it->second;
}

void KeptFindings::KeepChecks(const ContentKey &key, uint32_t gauge, const std::vector<CheckVerdict> &verdicts) {
  std::lock_guard<std::mutex> lock(mutex_);
  Keep(checks_, {key, gauge}, verdicts);
}

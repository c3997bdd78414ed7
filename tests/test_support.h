// Helpers shared by the tests that load modules under Wine.
#pragma once

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "gauge_module.h"
#include "gauge_session.h"
#include "pe_file.h"
#include "service_host.h"

// Every module the build makes (the frame's fixture and the shipped gauges).
std::vector<std::string> AllModulePaths();
std::string FixtureModulePath();
std::string DistModulePath(const std::string &name); // "Brennox_Height" -> its dist/ path
std::string BaseName(const std::string &path);       // file name without directory
// A folder of this test process's own under the temporary folder: PREFIX_PID.
std::string TestTempDir(const std::string &prefix);

// Runs dist/gaugehost.exe with `args`, each quoted, waiting at most
// `deadline_ms` (a command still running then is ended and timed_out set).
ChildResult RunGaugehost(const std::vector<std::string> &args, uint32_t deadline_ms);

// Raw little-endian reads at a byte offset from an address: the tests read
// records this way, not through the frame's structs, so that a wrong layout
// in frame/ cannot test itself.
inline uint32_t U32(const void *base, size_t offset) {
  uint32_t v;
  memcpy(&v, static_cast<const uint8_t *>(base) + offset, 4);
  return v;
}
inline double F64(const void *base, size_t offset) {
  double v;
  memcpy(&v, static_cast<const uint8_t *>(base) + offset, 8);
  return v;
}
inline const uint8_t *Ptr(const void *base, size_t offset) {
  return reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(U32(base, offset)));
}
inline uint32_t Addr(const void *p) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)); }
inline bool AllZero(const void *base, size_t offset, size_t bytes) {
  for (size_t i = 0; i < bytes; ++i)
    if (static_cast<const uint8_t *>(base)[offset + i]) return false;
  return true;
}

// A module loaded and attached to its own services table.
struct LoadedGauge {
  explicit LoadedGauge(const std::string &path);
  std::unique_ptr<GaugeModule> module;
  std::unique_ptr<ServiceHost> host;
  std::unique_ptr<GaugeSession> session;
  const uint8_t *header() const { return reinterpret_cast<const uint8_t *>(module->gauge()); }
  const uint8_t *root() const { return Ptr(Ptr(header(), 8), 0); }
};

// Bit-exact comparison of doubles, NaN equal to NaN of the same bits.
inline uint64_t Bits(double d) {
  uint64_t b;
  memcpy(&b, &d, 8);
  return b;
}
#define EXPECT_SAME_DOUBLE(expected, actual) EXPECT_EQ(Bits(expected), Bits(actual)) << (expected) << " vs " << (actual)

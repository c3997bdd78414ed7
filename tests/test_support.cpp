/*
 * Turns paths fixed at build time into module lists and names, and loads a gauge in this process
 * or runs the host program as a child.
 */
#include "test_support.h"

#include <windows.h>

#include <sstream>

#include "test_modules.h"

std::vector<std::string> AllModulePaths() {
  std::vector<std::string> out;
  std::stringstream list(GAUGE_TEST_MODULES);
  // Empty pieces are dropped, so "a;;b;" gives a and b.
  for (std::string path; std::getline(list, path, ';');)
    if (!path.empty()) out.push_back(path);
  return out;
}

std::string FixtureModulePath() { return GAUGE_FIXTURE_MODULE; }
std::string DistModulePath(const std::string &name) { return std::string(GAUGE_DIST_DIR) + "/" + name + ".gau"; }

std::string BaseName(const std::string &path) {
  // Either separator counts, whichever comes last: "C:\x/y.gau" gives "y.gau".
  size_t slash = path.find_last_of("/\\");
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TestTempDir(const std::string &prefix) {
  char temp[MAX_PATH];
  GetTempPathA(sizeof temp, temp);
  // GetTempPathA ends its result with a backslash, so the prefix follows directly.
  std::string dir = std::string(temp) + prefix + "_" + std::to_string(GetCurrentProcessId());
  CreateDirectoryA(dir.c_str(), nullptr);
  return dir;
}

ChildResult RunGaugehost(const std::vector<std::string> &args, uint32_t deadline_ms) {
  std::string command = "\"" GAUGEHOST_EXE "\"";
  for (const std::string &a : args)
    command += " \"" + a + "\"";
  return RunChild(command, deadline_ms, -1);
}

LoadedGauge::LoadedGauge(const std::string &path) {
  std::string error;
  module = GaugeModule::Load(path, &error);
  // Throwing here means a constructed LoadedGauge has a module; the session, declared last, is
  // destroyed before the module and host it was given.
  if (!module) throw std::runtime_error(error);
  host = std::make_unique<ServiceHost>();
  session = std::make_unique<GaugeSession>(*module, *host);
}

// `gaugehost new`: a starter project of a gauge module on the kit, written
// from the templates built into gaugehost (gaugehost/starter/, one bundle
// resource). Text templates (NAME.in) have their @WORD@ placeholders filled;
// the art and the recorded snapshot frames are written as they are.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// The most gauges a starter module holds: the most a module's gauge_table
// lists that gaugehost reads.
constexpr uint32_t MaxStarterGauges = 256;

struct StarterOptions {
  std::string dir;     // the folder to write into: missing, or empty
  uint32_t gauges = 1; // how many gauges the module holds
  std::string name;    // the gauge's name; empty: from the folder's name
};

struct StarterFile {
  std::string path; // relative, '/' between folders
  std::string bytes;
};

// One file of the bundle as the build packed it.
struct BundleFile {
  std::string path;
  std::string bytes;
};

// Reads the bundle (starter/bundle.py writes it); false with a reason when
// it is not one.
bool ParseStarterBundle(const std::string &bytes, std::vector<BundleFile> *out, std::string *error);

// The name the starter's gauge gets from `text`: --name as it is, or the
// folder's last part (`from_folder`) in words ("my_gauge" gives "My
// Gauge"), spaces trimmed. False with a reason when it holds a character
// other than ASCII letters, digits, spaces and - _ . ( ), or no letter or
// digit.
bool StarterGaugeName(const std::string &text, bool from_folder, std::string *name, std::string *error);
// The module's file name (no .gau) for a gauge name: "My Gauge" gives
// "My_Gauge"; one that would start with a digit starts with "Gauge_".
std::string StarterModuleName(const std::string &gauge_name);

// Every file of the starter project for `options` (its name already
// checked by StarterGaugeName), from the bundle's files.
bool StarterProject(const StarterOptions &options, const std::string &gauge_name, const std::vector<BundleFile> &bundle,
                    std::vector<StarterFile> *out, std::string *error);

enum class StarterFolder { Missing, Empty, NotEmpty, NotAFolder };
// What is at `dir` now.
StarterFolder ExamineStarterFolder(const std::string &dir);

// Writes every file under `dir`, making the folders they need; false with a
// one-line reason naming the file that could not be written.
bool WriteStarter(const std::string &dir, const std::vector<StarterFile> &files, std::string *error);

// The bundle built into this program, empty when there is none.
std::string StarterBundleResource();

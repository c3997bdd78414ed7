// gaugehost against mutants of the shipped modules: deterministic damage to
// their headers, records, code, resources and pointers, and truncation.
// Every command on every mutant must end within its deadline with status
// 0, 1 or 3 and say why in gaugehost's own words; a mutant that validate
// passes must also render and describe. A mutant that breaks this is kept
// (its path is in the failure) to become a fixture of the bad-input corpus.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>

#include "child_process.h"
#include "pe_file.h"
#include "test_modules.h"
#include "test_support.h"

namespace {

constexpr int MutantsPerModule = 300;
constexpr uint32_t FuzzSeed = 0x6A7E610;
// Commands run with a short timeout; one that is still running past the
// deadline has hung. The slowest honest command, a validate that meets two
// hangs, takes about 6 s on a quiet machine; a minute is far past it on a
// busy one, and no hang ends by itself.
constexpr const char *TimeoutArg = "2";
constexpr uint32_t CommandDeadlineMs = 60000;
// Bitmap resources start with a 40-byte BITMAPINFOHEADER; damage reaches
// into the header and its palette.
constexpr uint32_t BitmapInfoHeaderBytes = 40, BitmapHeaderSpan = 40 + 64;
constexpr uint32_t ResourceDirectorySpan = 0x200;

enum Mutation { HeaderBytes, RecordWords, CodeWords, ResourceWords, Pointers, Truncation, MutationCount };
const char *const MutationNames[MutationCount] = {"header bytes",   "record words", "code words",
                                                  "resource words", "pointers",     "truncation"};

struct Mutant {
  std::string module; // the shipped module's name
  int index;
  Mutation mutation;
  std::string path;
};

class Mutator {
public:
  explicit Mutator(const std::string &name) {
    std::string error;
    EXPECT_TRUE(ReadFileBytes(DistModulePath(name), &base_, &error)) << error;
    EXPECT_TRUE(ParsePeFile(base_, &pe_, &error)) << error;
    for (const PeSection &s : pe_.sections) {
      if (s.characteristics & PeScnExecute)
        code_ = &s;
      else if (s.characteristics & PeScnWrite)
        data_ = &s;
      if (s.virtual_address == pe_.resource_rva) resources_ = &s;
    }
    uint32_t nt = U32(base_.data(), 0x3C);
    headers_ = U32(base_.data(), nt + 24 + 60); // SizeOfHeaders
    // Bitmap headers inside the resources: 40, one plane, 8 bits.
    for (uint32_t at = resources_->raw_offset; at + BitmapHeaderSpan < resources_->raw_offset + resources_->raw_size;
         at += 4)
      if (U32(base_.data(), at) == BitmapInfoHeaderBytes && U16(base_.data(), at + 12) == 1 &&
          U16(base_.data(), at + 14) == 8)
        bitmaps_.push_back(at);
    EXPECT_FALSE(bitmaps_.empty());
  }

  std::vector<uint8_t> Make(Mutation m, std::mt19937 &rng) const {
    std::vector<uint8_t> b = base_;
    auto pick = [&](uint32_t from, uint32_t span) { return from + rng() % span; };
    auto word = [&](uint32_t at, uint32_t v) { memcpy(&b[at & ~3u], &v, 4); };
    int count = 1 + int(rng() % 4);
    for (int i = 0; i < count; ++i) {
      switch (m) {
      case HeaderBytes: b[pick(0, headers_)] = uint8_t(rng()); break;
      case RecordWords: word(pick(data_->raw_offset, data_->raw_size), rng()); break;
      case CodeWords: word(pick(code_->raw_offset, code_->raw_size), rng()); break;
      case ResourceWords:
        if (rng() % 2)
          word(pick(resources_->raw_offset, std::min(resources_->raw_size, ResourceDirectorySpan)), rng());
        else
          word(pick(bitmaps_[rng() % bitmaps_.size()], BitmapHeaderSpan), rng() % 2 ? rng() : rng() % 1024);
        break;
      case Pointers: {
        // A word of the records that points into the image, pointed elsewhere.
        std::vector<uint32_t> pointers;
        for (uint32_t at = data_->raw_offset; at + 4 <= data_->raw_offset + data_->raw_size; at += 4) {
          uint32_t v = U32(b.data(), at);
          if (v >= pe_.image_base && v < pe_.image_base + pe_.image_size) pointers.push_back(at);
        }
        uint32_t to = rng() % 2 ? pe_.image_base + rng() % pe_.image_size : uint32_t(rng());
        if (!pointers.empty()) word(pointers[rng() % pointers.size()], to);
        break;
      }
      case Truncation: b.resize(rng() % b.size()); return b;
      case MutationCount: break;
      }
    }
    return b;
  }

private:
  static uint16_t U16(const uint8_t *p, size_t at) { return uint16_t(p[at] | p[at + 1] << 8); }
  std::vector<uint8_t> base_;
  PeFile pe_;
  const PeSection *code_ = nullptr, *data_ = nullptr, *resources_ = nullptr;
  uint32_t headers_ = 0;
  std::vector<uint32_t> bitmaps_;
};

// Each mutant under the module's own file name, which the exports check
// requires, in a folder of its own.
std::vector<Mutant> MakeMutants() {
  std::vector<Mutant> out;
  const std::string dir = TestTempDir("gaugehost_fuzz");
  for (const std::string name : {"Brennox_Height", "Tessik_Incidence"}) {
    Mutator mutator(name);
    for (int i = 0; i < MutantsPerModule; ++i) {
      std::mt19937 rng(FuzzSeed + uint32_t(i) * 7919u + (name[0] == 'T'));
      Mutation m = Mutation(i % MutationCount);
      std::vector<uint8_t> bytes = mutator.Make(m, rng);
      std::string folder = dir + "\\" + name + "_" + std::to_string(i);
      CreateDirectoryA(folder.c_str(), nullptr);
      std::string path = folder + "\\" + name + ".gau";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
      out.push_back({name, i, m, path});
    }
  }
  return out;
}

struct Outcome {
  int status;
  std::string output;
};

Outcome Gaugehost(std::vector<std::string> args) {
  args.insert(args.end(), {"--timeout", TimeoutArg});
  ChildResult child = RunGaugehost(args, CommandDeadlineMs);
  if (child.timed_out) return {-1, "(still running after " + std::to_string(CommandDeadlineMs / 1000) + " s)"};
  return {child.status, child.output};
}

// What is wrong with one command's outcome, or "".
std::string Judge(const std::string &command, const Outcome &run) {
  if (run.status != 0 && run.status != 1 && run.status != 3)
    return command + " exited " + std::to_string(run.status) + ": " + run.output;
  for (const char *dump : {"wine:", "Unhandled", "Backtrace", "err:"})
    if (run.output.find(dump) != std::string::npos) return command + " let Wine speak: " + run.output;
  if (run.status == 0) return "";
  std::stringstream lines(run.output);
  int count = 0;
  for (std::string l; std::getline(lines, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (l.empty()) continue;
    ++count;
    bool ours = l.rfind("gaugehost: ", 0) == 0 ||
                (command == "validate" && (l.rfind("PASS ", 0) == 0 || l.rfind("FAIL ", 0) == 0 ||
                                           l.find(" checks failed") != std::string::npos));
    if (!ours) return command + " printed a line not its own: " + l;
  }
  if (count == 0) return command + " failed without a word";
  if (command != "validate" && count != 1) return command + " printed " + std::to_string(count) + " lines";
  return "";
}

TEST(Fuzz, EveryCommandSurvivesEveryMutant) {
  const std::vector<Mutant> mutants = MakeMutants();
  std::atomic<size_t> next{0};
  std::mutex mutex;
  std::vector<std::string> findings;
  int validated = 0, faulted = 0; // mutants validate passed; commands that ended with status 3
  auto work = [&] {
    for (size_t i; (i = next++) < mutants.size();) {
      const Mutant &m = mutants[i];
      const std::string png = m.path + ".png";
      const bool radar = m.module == "Brennox_Height";
      std::vector<std::string> problems;
      Outcome render = Gaugehost({"render", m.path, "--var", radar ? "73=152.4" : "349=14965", "-o", png});
      Outcome info = Gaugehost({"info", m.path, "--json"});
      Outcome validate = Gaugehost({"validate", m.path});
      Outcome sheet =
          Gaugehost({"sheet", m.path, "--var", radar ? "73=0,152.4" : "349=8000,14965", "-o", m.path + ".sheet.png"});
      for (const auto &[name, run] : {std::pair<const char *, const Outcome &>{"render", render},
                                      {"info", info},
                                      {"validate", validate},
                                      {"sheet", sheet}})
        if (std::string why = Judge(name, run); !why.empty()) problems.push_back(why);
      // The validator is no weaker than the viewer.
      if (validate.status == 0 && (render.status != 0 || info.status != 0))
        problems.push_back("validate passed it, but render exited " + std::to_string(render.status) + " and info " +
                           std::to_string(info.status) + ": " + render.output + info.output);
      std::lock_guard<std::mutex> lock(mutex);
      validated += validate.status == 0;
      faulted += (render.status == 3) + (info.status == 3) + (validate.status == 3) + (sheet.status == 3);
      for (const std::string &p : problems)
        findings.push_back(m.path + " (" + MutationNames[m.mutation] + "): " + p);
    }
  };
  std::vector<std::thread> threads(std::max(2u, std::thread::hardware_concurrency()));
  for (auto &t : threads)
    t = std::thread(work);
  for (auto &t : threads)
    t.join();
  for (const std::string &f : findings)
    ADD_FAILURE() << f;
  // Some damage leaves a module sound (a changed palette entry, a spare
  // word): those mutants exercise the viewer-versus-validator rule.
  EXPECT_GT(validated, 0);
  std::printf("%zu mutants, %d of them passed validate, %d commands saw the module crash or hang, %zu findings\n",
              mutants.size(), validated, faulted, findings.size());
}

} // namespace

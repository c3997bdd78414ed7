// gaugehost as a panel builder runs it: each command as a process, on the
// shipped modules and on a corpus of broken ones (built with the frame, or
// patched from a shipped module here).
#include <windows.h>

#include <tlhelp32.h>

#include <cmath>
#include <fstream>
#include <sstream>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb_image.h>
#include <zlib.h>

#include "child_process.h"
#include "dial_measure.h"
#include "gauge_loader.h"
#include "number_texts.h"
#include "resources.h"
#include "test_modules.h"
#include "test_support.h"
#include "version_record.h"

namespace {

struct Outcome {
  int status;
  std::string output; // stdout and stderr together
  uint32_t pid;       // gaugehost's process id
};

// Long enough for any command; a command still running then has hung.
constexpr uint32_t CommandDeadlineMs = 120000;

Outcome Gaugehost(const std::vector<std::string> &args) {
  ChildResult child = RunGaugehost(args, CommandDeadlineMs);
  return {child.status, child.output, child.pid};
}

std::vector<std::string> Lines(const std::string &text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty() && l.back() == '\r')
      l.pop_back(), lines.push_back(l);
    else if (!l.empty())
      lines.push_back(l);
  return lines;
}

struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  BitmapResource::Colour at(int x, int y) const {
    const uint8_t *p = &rgb[(size_t(y) * width + x) * 3];
    return {p[0], p[1], p[2], 0};
  }
};

bool ReadPng(const std::string &path, Png *out) {
  int channels = 0;
  unsigned char *data = stbi_load(path.c_str(), &out->width, &out->height, &channels, 3);
  if (!data) return false;
  out->rgb.assign(data, data + size_t(out->width) * out->height * 3);
  stbi_image_free(data);
  return true;
}

std::string TempDir() { return TestTempDir("gaugehost_test"); }

std::string Render(const std::string &module, const std::vector<std::pair<int, double>> &vars, Png *png) {
  static const std::string dir = TempDir();
  static int count = 0;
  std::string out = dir + "\\render_" + std::to_string(++count) + ".png";
  std::vector<std::string> args = {"render", module};
  for (const auto &[id, value] : vars) {
    std::ostringstream v;
    v.precision(17);
    v << id << "=" << value;
    args.push_back("--var");
    args.push_back(v.str());
  }
  args.push_back("-o");
  args.push_back(out);
  Outcome run = Gaugehost(args);
  if (run.status != 0) return "exit " + std::to_string(run.status) + ": " + run.output;
  if (!ReadPng(out, png)) return "no PNG written";
  return "";
}

constexpr BitmapResource::Colour BarGrey{128, 128, 128, 0};

TEST(Render, RadarBarMeetsEveryTick) {
  const struct {
    double feet;
    int middle_row;
  } ticks[] = {{0, 260},   {20, 252},  {40, 244},  {60, 236},  {80, 228},   {100, 220}, {120, 212},
               {140, 204}, {160, 196}, {180, 188}, {200, 180}, {300, 163},  {400, 150}, {500, 140},
               {600, 130}, {700, 121}, {800, 113}, {900, 106}, {1000, 100}, {1200, 90}, {1400, 81},
               {1600, 73}, {1800, 66}, {2000, 60}, {3000, 43}, {4000, 30},  {5000, 20}};
  for (const auto &t : ticks) {
    SCOPED_TRACE(std::to_string(int(t.feet)) + " ft");
    Png png;
    ASSERT_EQ(Render(DistModulePath("Brennox_Height"), {{73, t.feet / 3.2808}, {2, 0}}, &png), "");
    ASSERT_EQ(png.width, 80);
    ASSERT_EQ(png.height, 280);
    for (int x = 60; x <= 71; ++x)
      for (int y = 20; y <= 262; ++y)
        EXPECT_EQ(png.at(x, y) == BarGrey, y >= t.middle_row) << x << "," << y;
    EXPECT_FALSE(png.at(59, 262) == BarGrey || png.at(72, 262) == BarGrey) << "the bar stays in its window";
  }
  for (double feet : {6000.0, 1e6}) {
    Png png;
    ASSERT_EQ(Render(DistModulePath("Brennox_Height"), {{73, feet / 3.2808}, {2, 0}}, &png), "");
    for (int y = 20; y <= 262; ++y)
      EXPECT_EQ(png.at(65, y), BarGrey) << feet << " ft, row " << y;
  }
  // Below the ground the travel is negative, and a height that is not a
  // number gives not a number: the host holds both at the low end.
  for (auto vars : {std::vector<std::pair<int, double>>{{73, 10}, {2, 5120}}, {{73, NAN}, {2, 0}}}) {
    Png png;
    ASSERT_EQ(Render(DistModulePath("Brennox_Height"), vars, &png), "");
    for (int y = 20; y <= 262; ++y)
      EXPECT_EQ(png.at(65, y) == BarGrey, y >= 260) << "row " << y;
  }
}

TEST(Render, EveryThirtyTwoBitVariableIdIsTaken) {
  for (const char *var : {"0=1", "4294967295=1", "0004294967295=1"}) {
    Outcome run = Gaugehost({"render", FixtureModulePath(), "--var", var, "-o", TempDir() + "\\largest_id.png"});
    EXPECT_EQ(run.status, 0) << var << ": " << run.output;
  }
}

TEST(Render, FractionalShiftsRoundToTheNearestPixel) {
  // The test gauge's bar shifts by variable 73 itself.
  auto bar_at = [](double shift) {
    Png png;
    EXPECT_EQ(Render(FixtureModulePath(), {{73, shift}}, &png), "");
    return png.rgb;
  };
  const auto at88 = bar_at(88), at89 = bar_at(89);
  ASSERT_NE(at88, at89);
  for (double below : {88.49, 88.4999})
    EXPECT_EQ(bar_at(below), at88) << below;
  for (double above : {88.51, 88.95, 89.49})
    EXPECT_EQ(bar_at(above), at89) << above;
}

class RenderAoa : public ::testing::Test {
protected:
  void SetUp() override {
    std::string error;
    module = GaugeModule::Load(DistModulePath("Tessik_Incidence"), &error);
    ASSERT_TRUE(module) << error;
    ASSERT_TRUE(LoadBitmapResource(module->handle(), 100, &dial));
  }
  // The changed pixel farthest from the pivot: the needle's tip as drawn.
  void Tip(const Png &png, double *angle, double *radius) {
    *radius = 0;
    for (int y = 0; y < 278; ++y)
      for (int x = 0; x < 278; ++x) {
        auto c = png.at(x, y);
        if (c.r == dial.at(x, y) && c.g == dial.at(x, y) && c.b == dial.at(x, y)) continue;
        double r = std::hypot(x - 139.0, y - 139.0);
        if (r > *radius) *radius = r, *angle = AngleOf(x, y);
      }
  }
  std::unique_ptr<GaugeModule> module;
  BitmapResource dial;
};

double Mark(int d) { return std::fmod(260.0 - 7.5 * d + 360.0, 360.0); }

TEST_F(RenderAoa, NeedleTipLiesOnItsMark) {
  const struct {
    double drive, gate;
    int mark;
  } cases[] = {{8000, 60, 40}, {14965, 60, 21}, {26400, 60, 0}, {12000, 0, 45}, {3000, 60, 40}, {1e9, 60, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE("drive " + std::to_string(c.drive) + ", gate " + std::to_string(c.gate));
    Png png;
    ASSERT_EQ(Render(DistModulePath("Tessik_Incidence"), {{349, c.drive}, {61, c.gate}}, &png), "");
    ASSERT_EQ(png.width, 278);
    double angle = 0, radius = 0;
    Tip(png, &angle, &radius);
    MeasuredMark mark = MeasureMark(dial, Mark(c.mark), 131.0);
    EXPECT_LE(AngleBetween(angle, mark.angle), 1.0) << "tip at " << angle << ", mark at " << mark.angle;
    EXPECT_NEAR(radius, 127.0, 2.0);
    // The needle's body is drawn at its grey along its axis.
    double a = mark.angle * 3.14159265358979 / 180.0;
    auto body = png.at(int(std::lround(139 + 80 * std::sin(a))), int(std::lround(139 - 80 * std::cos(a))));
    EXPECT_NEAR(body.r, 170, 12);
    // Marks beside the needle lie in its black surround and must show through.
    for (int beside : {c.mark - 1, c.mark + 1}) {
      if (beside < 0 || beside > 45) continue;
      for (int p : MeasureMark(dial, Mark(beside), 131.0).pixels) {
        int x = p % 278, y = p / 278;
        ASSERT_EQ(png.at(x, y).r, dial.at(x, y)) << "mark " << beside << " hidden at " << x << "," << y;
      }
    }
  }
}

TEST_F(RenderAoa, NeedleEdgesAreSmooth) {
  Png png;
  ASSERT_EQ(Render(DistModulePath("Tessik_Incidence"), {{349, 11000}, {61, 60}}, &png), "");
  // Across the turned shaft, the grey steps through intermediate levels
  // rather than jumping from face to needle.
  int intermediate = 0;
  for (int y = 0; y < 278; ++y)
    for (int x = 0; x < 278; ++x) {
      int v = png.at(x, y).r, d = dial.at(x, y);
      if (v != d && v > 40 && v < 150 && std::hypot(x - 139.0, y - 139.0) > 40) ++intermediate;
    }
  EXPECT_GT(intermediate, 40);
  // No holes: along the shaft's axis every pixel is needle, not face.
  double angle = 0, radius = 0;
  Tip(png, &angle, &radius);
  double a = angle * 3.14159265358979 / 180.0;
  for (int r = 30; r < 100; ++r) {
    auto c = png.at(int(std::lround(139 + r * std::sin(a))), int(std::lround(139 - r * std::cos(a))));
    EXPECT_GT(c.r, 150) << "radius " << r;
  }
}

// How a copy of the shipped radar module is broken.
enum class Patch {
  None, // a test-gauge variant, built broken
  MissingFile,
  NotPe,
  SixtyFourBit,
  NoLinkage,
  HeaderVersion611,
  WildPointer,
  Bitmap24,
  Timestamp,
  LinkageSpare,
  VersionFixedPart,
  FuzzFinding, // a mutant the fuzz test once found wanting, kept under tests/fuzz_found/
  EmptyImportDirectory,
  DesignWidthIsHeight,
};

// A module broken in one way: what every command must make of it, and the
// check that must name it.
struct Broken {
  const char *id;    // the case's name
  const char *built; // a variant of the test gauge: its name after Test_Break_; or the fuzz finding's folder
  Patch patch;       // or how the shipped radar module is patched
  const char *check; // the check validate must fail; none: every check passes
  int status;        // what render, info and sheet exit with: 0 usable, 1 unusable, 3 crashed or hung
  const char *says;  // for status 3: what the one line must say
};

// Exit statuses of gaugehost.
constexpr int Usable = 0, Unusable = 1, Crashed = 3;

const Broken Corpus[] = {
    {"MissingFile", nullptr, Patch::MissingFile, "file-format", Unusable, ""},
    {"NotPe", nullptr, Patch::NotPe, "file-format", Unusable, ""},
    {"SixtyFourBit", nullptr, Patch::SixtyFourBit, "file-format", Unusable, ""},
    {"Timestamp", nullptr, Patch::Timestamp, "file-format", Usable, ""},
    {"NoLinkage", nullptr, Patch::NoLinkage, "exports", Unusable, ""},
    {"Imports", "imports", Patch::None, "no-imports", Usable, ""},
    {"EntryReturns0", "entry", Patch::None, "library-entry", Usable, ""},
    {"LinkageSpare", nullptr, Patch::LinkageSpare, "linkage", Usable, ""},
    {"Version611", nullptr, Patch::HeaderVersion611, "record-tree", Unusable, ""},
    {"WildPointer", nullptr, Patch::WildPointer, "record-tree", Unusable, ""},
    {"ListNoEnd", "list_end", Patch::None, "record-tree", Unusable, ""},
    {"Cycle", "cycle", Patch::None, "record-tree", Unusable, ""},
    {"UnknownKind", "kind", Patch::None, "record-tree", Unusable, ""},
    {"MillionScale", "scale_count", Patch::None, "record-tree", Unusable, ""},
    {"MouseNoEnd", "mouse_end", Patch::None, "mouse-list", Unusable, ""},
    {"WrongRoutine", "routine", Patch::None, "routines", Usable, ""},
    {"NanCallback", "nan", Patch::None, "callbacks", Unusable, ""},
    {"WritesItsRecords", "writes", Patch::None, "host-writes", Usable, ""},
    {"Bitmap24", nullptr, Patch::Bitmap24, "bitmaps", Unusable, ""},
    {"NoSuchBitmap", "bitmap_id", Patch::None, "bitmaps", Unusable, ""},
    {"VersionFixedPart", nullptr, Patch::VersionFixedPart, "version", Usable, ""},
    // A resource directory whose entries lead outside it: the loader's
    // resource functions would read wild.
    {"ResourceDirectory21", "radar_resources_21", Patch::FuzzFinding, "file-format", Unusable, "damaged"},
    {"ResourceDirectory69", "radar_resources_69", Patch::FuzzFinding, "file-format", Unusable, "damaged"},
    // 65536 exports and as many names, once matched name by export: gaugehost
    // itself spent 2^32 steps reading the file.
    {"ExportNames", "native_pe_exports", Patch::FuzzFinding, "file-format", Unusable, "export directory"},
    // What a module's code may do when run; gaugehost must outlive each.
    {"NullRead", "crash", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC0000005 at 0x1000"},
    {"HangInInstall", "hang_install", Patch::None, "mouse-list", Crashed,
     "did not return from GaugeInstall within 2 s"},
    {"HangInCallback", "hang_callback", Patch::None, "callbacks", Crashed,
     "did not return from the callbacks of element 1 within 2 s"},
    {"SmashesStack", "smash_stack", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC0000005 at 0xDEADBEEF)"},
    {"WritesAboveItsFrame", "scribble", Patch::None, "callbacks", Crashed,
     "wrote over its caller's stack while running the callbacks of element 1"},
    {"EndsProcess", "exit_process", Patch::None, "routines", Crashed, "ended the process while running GaugeTeardown"},
    {"JumpsOutside", "jump_outside", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC0000005 at 0x00001000)"},
    {"FloatTrap", "fp_trap", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC00002B5"},
    {"IllegalInstruction", "illegal", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC000001D"},
    {"UnassignedSlot", "unassigned", Patch::None, "mouse-list", Crashed,
     "call through unassigned services slot 50 while running GaugeInstall"},
    // Reported at once, not as a hang: the report needs no room on the
    // stack that overflowed.
    {"RecursesForEver", "recurse", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC00000FD at 0x1000"},
    // The handlers it wrote over never run: the fault it raised is named.
    {"SmashesHandlerRecords", "smash_handlers", Patch::None, "callbacks", Crashed,
     "crashed while running the callbacks of element 1 (exception 0xC0000005 at 0x1000"},
    // A fault that its own handler deals with is no crash.
    {"HandlesItsOwnFault", "handled_fault", Patch::None, nullptr, Usable, ""},
};
constexpr size_t CorpusSize = sizeof Corpus / sizeof Corpus[0];

// The timeout the corpus runs with, and what a command may take beyond it.
constexpr const char *CorpusTimeout = "2";
constexpr uint64_t CorpusTimeoutMs = 2000, SlackMs = 5000;

// Patches a copy of the shipped radar module.
class Patcher {
public:
  explicit Patcher(const std::string &dir) : dir_(dir) {
    std::string error;
    EXPECT_TRUE(ReadFileBytes(DistModulePath("Brennox_Height"), &base_, &error)) << error;
    EXPECT_TRUE(ParsePeFile(base_, &pe_, &error)) << error;
  }
  size_t Offset(uint32_t rva) const {
    const PeSection *s = pe_.SectionAt(rva);
    return s->raw_offset + (rva - s->virtual_address);
  }
  uint32_t Read(const std::vector<uint8_t> &b, size_t at) const { return U32(b.data(), at); }
  void Write(std::vector<uint8_t> &b, size_t at, uint32_t v) const { memcpy(&b[at], &v, 4); }
  size_t LinkageOffset() const {
    uint32_t linkage_rva = 0;
    for (const auto &e : pe_.exports)
      if (e.name == "Linkage") linkage_rva = e.rva;
    return Offset(linkage_rva);
  }
  size_t HeaderOffset() const { return Offset(Read(base_, LinkageOffset() + 24) - pe_.image_base); }
  // File offset of the data of resource (type, id), found through the resource directory.
  size_t ResourceData(uint32_t type, uint32_t id) const {
    const size_t root = Offset(pe_.resource_rva);
    auto find = [&](size_t dir, uint32_t want) -> uint32_t {
      uint16_t named = uint16_t(Read(base_, dir + 12)), ids = uint16_t(Read(base_, dir + 12) >> 16);
      for (uint32_t i = 0; i < uint32_t(named + ids); ++i) {
        size_t entry = dir + 16 + 8 * i;
        if (Read(base_, entry) == want || want == ~0u) return Read(base_, entry + 4);
      }
      return 0;
    };
    uint32_t t = find(root, type) & 0x7FFFFFFF;
    uint32_t n = find(root + t, id) & 0x7FFFFFFF;
    uint32_t data = find(root + n, ~0u);
    return Offset(Read(base_, root + data));
  }
  std::string Save(const std::string &name, const std::vector<uint8_t> &bytes) const {
    std::string path = dir_ + "\\" + name + ".gau";
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return path;
  }
  std::vector<uint8_t> base_;
  PeFile pe_;

private:
  std::string dir_;
};

// The module file of a case: built by the build, or patched here.
std::string CorpusPath(const Broken &b) {
  if (b.patch == Patch::FuzzFinding) return std::string(GAUGE_FUZZ_FOUND_DIR) + "/" + b.built + "/Brennox_Height.gau";
  if (b.built) return std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Break_" + b.built + ".gau";
  static const std::string dir = TempDir();
  Patcher p(dir);
  auto bytes = p.base_;
  size_t nt = p.Read(bytes, 0x3C);
  switch (b.patch) {
  case Patch::None:
  case Patch::FuzzFinding: break;
  case Patch::MissingFile: return dir + "\\no_such_module.gau";
  case Patch::NotPe: std::ofstream(dir + "\\not_pe.gau") << "this is not a module\n"; return dir + "\\not_pe.gau";
  case Patch::SixtyFourBit:
    bytes[nt + 4] = 0x64, bytes[nt + 5] = 0x86;   // machine: x86-64
    bytes[nt + 24] = 0x0B, bytes[nt + 25] = 0x02; // optional header: PE32+
    break;
  case Patch::NoLinkage: {
    const uint8_t name[] = "Linkage"; // with its NUL: the export's name string
    auto at = std::search(bytes.begin(), bytes.end(), name, name + sizeof name);
    EXPECT_NE(at, bytes.end());
    at[6] = 'x';
    break;
  }
  case Patch::HeaderVersion611: p.Write(bytes, p.HeaderOffset(), 611); break;
  case Patch::WildPointer: p.Write(bytes, p.HeaderOffset() + 8, 0x7FFE0000); break;
  case Patch::Bitmap24: bytes[p.ResourceData(2, 110) + 14] = 24; break; // biBitCount
  case Patch::Timestamp: p.Write(bytes, nt + 8, 0x5F5E1000); break;     // TimeDateStamp
  case Patch::LinkageSpare: p.Write(bytes, p.LinkageOffset() + 12, 1); break;
  case Patch::EmptyImportDirectory: {
    // The import directory: one descriptor, all zero, which ends the list
    // at once. Twenty zero bytes of .data serve.
    constexpr size_t OptionalHeader = 24, ImportDirectoryEntry = 96 + 8, DescriptorBytes = 20;
    const PeSection *data = nullptr;
    for (const PeSection &sec : p.pe_.sections)
      if (sec.name == ".data") data = &sec;
    EXPECT_TRUE(data);
    size_t at = data->raw_offset;
    while (!AllZero(bytes.data(), at, DescriptorBytes))
      at += 4;
    p.Write(bytes, nt + OptionalHeader + ImportDirectoryEntry, uint32_t(at - data->raw_offset + data->virtual_address));
    p.Write(bytes, nt + OptionalHeader + ImportDirectoryEntry + 4, DescriptorBytes);
    break;
  }
  case Patch::DesignWidthIsHeight: p.Write(bytes, p.HeaderOffset() + 44, 280); break;
  case Patch::VersionFixedPart: {
    constexpr uint32_t FixedFileInfoSignature = 0xFEEF04BD;
    size_t fixed = p.ResourceData(16, 1);
    while (p.Read(bytes, fixed) != FixedFileInfoSignature)
      fixed += 4;
    p.Write(bytes, fixed + 8, 0x00020000); // dwFileVersionMS: 2.0
    break;
  }
  }
  return p.Save(b.id, bytes);
}

// The worker of a running gaugehost, as a handle to its process: found by
// its parent's id while both run, then followed by the handle alone, since
// Wine hands a process id out again as soon as its process has ended.
// Null when none appears within `within_ms`.
HANDLE WorkerOf(ChildProcess &gaugehost, uint32_t within_ms) {
  constexpr uint32_t PollMs = 50;
  for (uint32_t waited = 0; waited < within_ms && !gaugehost.Wait(0); waited += PollMs, Sleep(PollMs)) {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    uint32_t worker = 0;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
      if (entry.th32ParentProcessID == gaugehost.pid() && _stricmp(entry.szExeFile, "gaugehost.exe") == 0)
        worker = entry.th32ProcessID;
    CloseHandle(snapshot);
    if (!worker) continue;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, worker);
    // Still its parent's child once the handle is held: the id was not
    // handed out again in between.
    if (h && !gaugehost.Wait(0) && WaitForSingleObject(h, 0) == WAIT_TIMEOUT) return h;
    if (h) CloseHandle(h);
  }
  return nullptr;
}

class BadInput : public ::testing::TestWithParam<size_t> {};

TEST_P(BadInput, EveryCommandGivesOneLine) {
  const Broken &b = Corpus[GetParam()];
  const std::string path = CorpusPath(b), png = TempDir() + "\\bad_" + b.id + ".png";
  for (const auto &args :
       std::vector<std::vector<std::string>>{{"render", path, "-o", png},
                                             {"info", path},
                                             {"info", path, "--json"},
                                             {"sheet", path, DistModulePath("Tessik_Incidence"), "-o", png}}) {
    SCOPED_TRACE(args[0] + (args.back() == "--json" ? " --json" : ""));
    std::vector<std::string> timed = args;
    timed.insert(timed.end(), {"--timeout", CorpusTimeout});
    uint64_t start = GetTickCount64();
    Outcome run = Gaugehost(timed);
    EXPECT_LT(GetTickCount64() - start, CorpusTimeoutMs + SlackMs);
    EXPECT_EQ(run.status, b.status) << run.output;
    if (b.status == Usable) continue;
    auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_EQ(lines[0].rfind("gaugehost: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(b.says), std::string::npos) << lines[0];
  }
  // Every check in a child of its own: one that hangs costs one timeout,
  // and the checks that need the same code again are not run.
  uint64_t start = GetTickCount64();
  Outcome run = Gaugehost({"validate", "--only-failed", "--timeout", CorpusTimeout, path});
  EXPECT_LT(GetTickCount64() - start, 2 * CorpusTimeoutMs + SlackMs);
  EXPECT_EQ(run.status, b.check ? 1 : 0) << run.output;
  if (b.check) EXPECT_NE(run.output.find(std::string("FAIL ") + b.check + " "), std::string::npos) << run.output;
  EXPECT_EQ(run.output.find("PASS"), std::string::npos) << "--only-failed shows failures alone";
}

std::string CaseName(const ::testing::TestParamInfo<size_t> &info) { return Corpus[info.param].id; }

INSTANTIATE_TEST_SUITE_P(Corpus, BadInput, ::testing::Range(size_t(0), CorpusSize), CaseName);

std::string HangingRender(const char *timeout) {
  return std::string("\"") + GAUGEHOST_EXE + "\" render \"" + GAUGE_TEST_MODULE_DIR +
         "/Test_Break_hang_callback.gau\" --timeout " + timeout + " -o \"" + TempDir() + "\\hang.png\"";
}

// How long a worker may take to appear.
constexpr uint32_t WorkerStartMs = 10000;

TEST(Isolation, NothingIsLeftRunning) {
  // While the module hangs, its worker runs; once gaugehost has given its
  // verdict, neither is left.
  ChildProcess gaugehost;
  ASSERT_TRUE(gaugehost.Start(HangingRender("3")));
  HANDLE worker = WorkerOf(gaugehost, WorkerStartMs);
  ASSERT_TRUE(worker) << "the worker runs the module";
  ASSERT_TRUE(gaugehost.Wait(CorpusTimeoutMs + SlackMs));
  EXPECT_EQ(gaugehost.ExitStatus(), uint32_t(Crashed));
  EXPECT_EQ(WaitForSingleObject(worker, 0), WAIT_OBJECT_0) << "its worker is left running";
  CloseHandle(worker);
}

TEST(Isolation, AWorkerDoesNotOutliveAnAbruptEnd) {
  // gaugehost ended from outside while its worker hangs: the worker must go
  // with it, long before its own timeout.
  constexpr uint32_t GoneWithinMs = 2000;
  ChildProcess gaugehost;
  ASSERT_TRUE(gaugehost.Start(HangingRender("60")));
  HANDLE worker = WorkerOf(gaugehost, WorkerStartMs);
  ASSERT_TRUE(worker);
  // The process alone, not the test's job around it.
  ASSERT_TRUE(TerminateProcess(gaugehost.handle(), 1));
  EXPECT_EQ(WaitForSingleObject(worker, GoneWithinMs), WAIT_OBJECT_0) << "the worker outlived gaugehost";
  CloseHandle(worker);
}

TEST(Isolation, AWorkerWithNoParentToFollowEndsAtOnce) {
  // A worker follows gaugehost by a handle it inherited. Given none, the
  // handle of its own process, or a value no handle has, it does not run.
  for (const char *handle : {"0", "4294967295", "65536"}) {
    SCOPED_TRACE(handle);
    ChildResult run = RunGaugehost({"worker", handle}, WorkerStartMs);
    EXPECT_FALSE(run.timed_out);
    EXPECT_EQ(run.status, Unusable);
    EXPECT_EQ(run.output, "") << "nothing but frames goes on its channel, and none before it runs";
  }
}

TEST(Isolation, TheTimeoutIsForTheWholeRequest) {
  // Three elements whose callbacks take 1.5 s each: each names itself to
  // gaugehost well within 2 s of the one before, but the render as a whole
  // does not return within 2 s, so it fails then, as a hang, and is not
  // drawn after 4.5 s.
  const std::string png = TempDir() + "\\slow.png";
  Outcome run = Gaugehost({"render", std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Break_slow_callbacks.gau", "--timeout",
                           CorpusTimeout, "-o", png});
  EXPECT_EQ(run.status, Crashed) << run.output;
  EXPECT_NE(run.output.find("did not return from the callbacks of element "), std::string::npos) << run.output;
  EXPECT_NE(run.output.find(" within 2 s"), std::string::npos) << run.output;
}

TEST(Isolation, AHangCostsOneTimeout) {
  // Against the same command on the sound gauge, so that the machine's own
  // pace is not counted: a hang adds one timeout, never two.
  constexpr uint64_t TimeoutMs = 3000;
  auto elapsed = [](const std::vector<std::string> &args) {
    uint64_t start = GetTickCount64();
    Outcome run = Gaugehost(args);
    return std::make_pair(GetTickCount64() - start, run.status);
  };
  const std::string dir = GAUGE_TEST_MODULE_DIR, png = TempDir() + "\\hang_cost.png";
  for (const char *command : {"render", "validate"}) {
    auto args = [&](const std::string &module) {
      std::vector<std::string> a = {command, "--timeout", "3", dir + "/" + module + ".gau"};
      if (std::string(command) == "render") a.insert(a.end(), {"-o", png});
      return a;
    };
    const uint64_t sound = elapsed(args("Test_Sound")).first;
    for (const char *hang : {"Test_Break_hang_install", "Test_Break_hang_callback"}) {
      SCOPED_TRACE(std::string(command) + " " + hang);
      auto [ms, status] = elapsed(args(hang));
      EXPECT_EQ(status, std::string(command) == "render" ? Crashed : Unusable);
      EXPECT_GE(ms, TimeoutMs);
      // A second timeout would add all of TimeoutMs again.
      EXPECT_LT(ms, sound + 2 * TimeoutMs) << "the sound gauge took " << sound << " ms";
    }
  }
}

// A folder whose path runs past MAX_PATH, made through the wide API; and a
// file copied into it. Both as the narrow paths gaugehost is given.
std::string LongFolder() {
  constexpr int Levels = 5, NameChars = 60;
  std::string dir = TempDir();
  for (int level = 0; level < Levels; ++level) {
    dir += "\\" + std::string(NameChars, char('a' + level));
    std::wstring wide = L"\\\\?\\" + std::wstring(dir.begin(), dir.end());
    CreateDirectoryW(wide.c_str(), nullptr);
  }
  EXPECT_GT(dir.size(), size_t(MAX_PATH));
  return dir;
}
std::string CopyInto(const std::string &dir, const std::string &from) {
  const std::string to = dir + "\\" + BaseName(from);
  const std::wstring wide_from(from.begin(), from.end()), wide_to = L"\\\\?\\" + std::wstring(to.begin(), to.end());
  EXPECT_TRUE(CopyFileW(wide_from.c_str(), wide_to.c_str(), FALSE)) << GetLastError();
  return to;
}

TEST(Isolation, ModulesOnLongPathsWork) {
  const std::string module = CopyInto(LongFolder(), std::string(GAUGE_TEST_MODULE_DIR) + "\\Test_Sound.gau");
  Png short_path, long_path;
  ASSERT_EQ(Render(FixtureModulePath(), {{73, 50}}, &short_path), "");
  ASSERT_EQ(Render(module, {{73, 50}}, &long_path), "");
  EXPECT_EQ(short_path.rgb, long_path.rgb);
  Outcome info = Gaugehost({"info", module});
  EXPECT_EQ(info.status, Usable) << info.output;
}

// Mutants the fuzz test once found wanting that need more than one line of
// the corpus: each must fail the check named, and render must not pass it.
// What the host accepts but is likely a mistake: the check warns, validate
// passes, and --strict fails it.
TEST(Validate, WarningsPassUnlessStrict) {
  const Broken warned[] = {
      {"OpaqueOverlay", "opaque_overlay", Patch::None, "record-tree", Usable, "without render flag 0x0002"},
      {"EmptyImportDirectory", nullptr, Patch::EmptyImportDirectory, "no-imports", Usable, "names no library"},
      {"DesignWidthIsHeight", nullptr, Patch::DesignWidthIsHeight, "bitmaps", Usable, "design_width is 280"},
  };
  for (const Broken &w : warned) {
    SCOPED_TRACE(w.id);
    std::string path = CorpusPath(w);
    if (w.patch != Patch::None) {
      // A patched copy keeps the radar's file name, which its exports name.
      const std::string dir = TempDir() + "\\" + w.id;
      CreateDirectoryA(dir.c_str(), nullptr);
      ASSERT_TRUE(CopyFileA(path.c_str(), (dir + "\\Brennox_Height.gau").c_str(), FALSE));
      path = dir + "\\Brennox_Height.gau";
    }
    const std::string line = std::string(" ") + w.check + " ";
    Outcome run = Gaugehost({"validate", path});
    EXPECT_EQ(run.status, 0) << run.output;
    size_t at = run.output.find("WARN" + line);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_NE(run.output.find(w.says, at), std::string::npos) << run.output;
    EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
    Outcome strict = Gaugehost({"validate", "--strict", "--only-failed", path});
    EXPECT_EQ(strict.status, 1) << strict.output;
    EXPECT_NE(strict.output.find("FAIL" + line), std::string::npos) << strict.output;
    EXPECT_EQ(strict.output.find("WARN"), std::string::npos) << strict.output;
    Outcome render = Gaugehost({"render", path, "-o", TempDir() + "\\warned.png"});
    EXPECT_EQ(render.status, 0) << "the host accepts it: " << render.output;
  }
}

TEST(Validate, FuzzFindingsFailTheirCheck) {
  const struct {
    const char *folder, *check;
  } findings[] = {
      // A damaged instruction in the radar callback's scale rows that only
      // heights of a few hundred feet reach.
      {"radar_code_176", "callbacks"},
  };
  for (const auto &f : findings) {
    const std::string path = std::string(GAUGE_FUZZ_FOUND_DIR) + "/" + f.folder + "/Brennox_Height.gau";
    Outcome validate = Gaugehost({"validate", "--only-failed", path});
    EXPECT_EQ(validate.status, 1) << f.folder;
    EXPECT_NE(validate.output.find(std::string("FAIL ") + f.check + " "), std::string::npos) << validate.output;
    Outcome render = Gaugehost({"render", path, "--var", "73=152.4", "-o", TempDir() + "\\finding.png"});
    EXPECT_EQ(render.status, 3) << render.output;
  }
}

TEST(Validate, EveryCheckIsSeenFailing) {
  Outcome list = Gaugehost({"validate", "--list"});
  ASSERT_EQ(list.status, 0);
  for (const std::string &line : Lines(list.output)) {
    std::string check = line.substr(0, line.find(' '));
    bool broken_for_it = std::any_of(std::begin(Corpus), std::end(Corpus), [&](const Broken &b) {
      return b.check && check == b.check && b.status != Crashed;
    });
    EXPECT_TRUE(broken_for_it) << "no module in the corpus is broken in the way " << check << " looks for";
  }
}

TEST(Validate, AModuleThatCrashesInOneCheckHasAVerdictForEveryCheck) {
  // Each check runs in a fresh worker: one that crashes in module code
  // fails its own check, and every check after it still runs (only a hang
  // spares the checks that would run the same code again).
  Outcome list = Gaugehost({"validate", "--list"});
  ASSERT_EQ(list.status, 0);
  std::vector<std::string> names;
  for (const std::string &line : Lines(list.output))
    names.push_back(line.substr(0, line.find(' ')));
  for (const char *crash : {"crash", "recurse", "exit_process"}) {
    SCOPED_TRACE(crash);
    const std::string path = std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Break_" + crash + ".gau";
    Outcome run = Gaugehost({"validate", "--timeout", CorpusTimeout, path});
    EXPECT_EQ(run.status, 1) << run.output;
    std::vector<std::string> verdicts = Lines(run.output);
    ASSERT_EQ(verdicts.size(), names.size() + 1) << run.output; // and the summary
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string &v = verdicts[i];
      EXPECT_TRUE(v.rfind("PASS " + names[i] + " ", 0) == 0 || v.rfind("FAIL " + names[i] + " ", 0) == 0) << v;
      EXPECT_EQ(v.find("not run"), std::string::npos) << v;
    }
    EXPECT_NE(verdicts.back().find(" of " + std::to_string(names.size()) + " checks failed"), std::string::npos)
        << verdicts.back();
    EXPECT_EQ(verdicts[names.size() - 1].rfind("PASS version ", 0), 0u) << "the last check, after the crash";
  }
}

TEST(Validate, EachCheckMeetsTheModuleLoadedAfresh) {
  // Its GaugeInstall keeps it loaded in the worker when it is freed, and
  // from a second install in one load on its bar's callback gives not a
  // number. Each check installs it once at most: the callbacks pass unless
  // a check meets the module as an earlier check left it.
  const std::string path = std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Break_stays_loaded.gau";
  Outcome run = Gaugehost({"validate", path});
  for (const char *check : {"mouse-list", "routines", "callbacks"})
    EXPECT_NE(run.output.find(std::string("PASS ") + check + " "), std::string::npos) << run.output;
}

TEST(Validate, ShippedModulesPassEveryCheck) {
  Outcome list = Gaugehost({"validate", "--list"});
  ASSERT_EQ(list.status, 0);
  auto names = Lines(list.output);
  EXPECT_GE(names.size(), 10u);
  Outcome run = Gaugehost({"validate", "--strict", DistModulePath("Brennox_Height"), DistModulePath("Tessik_Incidence"),
                           std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Sound.gau"});
  EXPECT_EQ(run.status, 0) << run.output;
  size_t passes = 0;
  for (const std::string &l : Lines(run.output))
    passes += l.rfind("PASS ", 0) == 0;
  EXPECT_EQ(passes, 3 * names.size());
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
}

TEST(Info, PrintsTheTreeAsTextAndJson) {
  Outcome text = Gaugehost({"info", DistModulePath("Brennox_Height")});
  ASSERT_EQ(text.status, 0) << text.output;
  for (const char *want :
       {"Brennox Radio Altimeter", "design_width      80", "bitmap 113", "named_by_elements []", "moving image",
        "y_var", "var_id            73", "mouse list", "ProductName       Radio Altimeter"})
    EXPECT_NE(text.output.find(want), std::string::npos) << want;
  Outcome json = Gaugehost({"info", DistModulePath("Tessik_Incidence"), "--json"});
  ASSERT_EQ(json.status, 0) << json.output;
  for (const char *want :
       {"\"name\": \"Tessik AOA Gauge\"", "\"scale_count\": 4", "\"value\": 14965", "\"step_limit\": 6"})
    EXPECT_NE(json.output.find(want), std::string::npos) << want;
  int depth = 0;
  for (char c : json.output)
    depth += (c == '{' || c == '[') - (c == '}' || c == ']');
  EXPECT_EQ(depth, 0) << "brackets balance";
}

// The test panel: three gauges in one module.
std::string PanelPath() { return std::string(GAUGE_TEST_MODULE_DIR) + "/Test_Panel.gau"; }
const char *const PanelChoices = "(1 \"Panel Bar\", 2 \"Panel Needle\", 3 \"panel bar\")";

TEST(SeveralGauges, DrawingOneWithoutChoosingListsEach) {
  const std::string png = TempDir() + "\\panel.png";
  for (const std::vector<std::string> &args :
       std::vector<std::vector<std::string>>{{"render", PanelPath(), "-o", png},
                                             {"animate", PanelPath(), "--sweep", "73=0:10:3", "-o", png},
                                             {"render", PanelPath(), "--gauge", "4", "-o", png},
                                             {"render", PanelPath(), "--gauge", "0", "-o", png},
                                             {"render", PanelPath(), "--gauge", "Panel", "-o", png},
                                             {"render", PanelPath(), "--gauge", "PANEL BAR", "-o", png},
                                             {"info", PanelPath(), "--gauge", "Panel Bar "}}) {
    SCOPED_TRACE(args[0] + " " + (args[2] == "--gauge" ? args[3] : "without --gauge"));
    Outcome run = Gaugehost(args);
    EXPECT_EQ(run.status, 2);
    auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u) << run.output;
    EXPECT_NE(lines[0].find(PanelChoices), std::string::npos) << lines[0];
  }
}

TEST(SeveralGauges, EachIsReachedByPositionAndByName) {
  const std::string dir = TempDir();
  auto render = [&](const std::string &selector, Png *png) {
    const std::string out = dir + "\\panel_" + std::to_string(GetTickCount64()) + ".png";
    Outcome run = Gaugehost({"render", PanelPath(), "--gauge", selector, "--var", "73=100", "--var", "74=100", "--var",
                             "349=50", "--var", "61=60", "-o", out});
    if (run.status != 0) return run.output;
    return std::string(ReadPng(out, png) ? "" : "no PNG");
  };
  const char *names[] = {"Panel Bar", "Panel Needle", "panel bar"};
  std::vector<Png> drawn(3);
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(names[k]);
    Png by_name;
    ASSERT_EQ(render(std::to_string(k + 1), &drawn[k]), "");
    ASSERT_EQ(render(names[k], &by_name), "");
    EXPECT_EQ(by_name.rgb, drawn[k].rgb);
  }
  EXPECT_NE(drawn[0].rgb, drawn[1].rgb);
  EXPECT_NE(drawn[0].rgb, drawn[2].rgb) << "names that differ in case name different gauges";
  // A one-gauge module takes its own position and name too.
  Png one, plain;
  ASSERT_EQ(Render(DistModulePath("Brennox_Height"), {{73, 30}}, &plain), "");
  for (const char *selector : {"1", "Brennox Radio Altimeter"}) {
    const std::string out = dir + "\\radar_" + std::to_string(GetTickCount64()) + ".png";
    Outcome run =
        Gaugehost({"render", DistModulePath("Brennox_Height"), "--gauge", selector, "--var", "73=30", "-o", out});
    ASSERT_EQ(run.status, 0) << run.output;
    ASSERT_TRUE(ReadPng(out, &one));
    EXPECT_EQ(one.rgb, plain.rgb) << selector;
  }
}

TEST(SeveralGauges, SheetDrawsRowsForEveryGauge) {
  auto sheet = [](const std::vector<std::string> &options, Png *png) {
    const std::string out = TempDir() + "\\panel_sheet_" + std::to_string(GetTickCount64()) + ".png";
    std::vector<std::string> args = {"sheet", PanelPath(), "--var", "61=60", "-o", out};
    args.insert(args.end(), options.begin(), options.end());
    Outcome run = Gaugehost(args);
    return run.status == 0 && ReadPng(out, png) ? std::string() : run.output;
  };
  Png all, first, second;
  ASSERT_EQ(sheet({}, &all), "");
  ASSERT_EQ(sheet({"--gauge", "1"}, &first), "");
  ASSERT_EQ(sheet({"--gauge", "Panel Needle"}, &second), "");
  // Gauge 1 reads neither 61 nor anything given: a row for each of its two
  // variables; gauges 2 and 3 read 61: a row each.
  EXPECT_GT(all.height, first.height + second.height);
  EXPECT_GT(first.height, second.height);
}

TEST(SeveralGauges, InfoAndValidateCoverEveryGauge) {
  Outcome info = Gaugehost({"info", PanelPath()});
  ASSERT_EQ(info.status, 0) << info.output;
  std::vector<std::string> records;
  for (const std::string &l : Lines(info.output))
    if (l == "gauge" || l.rfind("  position ", 0) == 0 || l.rfind("  name ", 0) == 0 || l == "mouse list" ||
        l.rfind("  gauges ", 0) == 0)
      records.push_back(l);
  const std::vector<std::string> want = {"  gauges            3",
                                         "gauge",
                                         "  position          1",
                                         "  name              Panel Bar",
                                         "mouse list",
                                         "gauge",
                                         "  position          2",
                                         "  name              Panel Needle",
                                         "mouse list",
                                         "gauge",
                                         "  position          3",
                                         "  name              panel bar",
                                         "mouse list"};
  EXPECT_EQ(records, want) << info.output;
  Outcome one = Gaugehost({"info", PanelPath(), "--gauge", "Panel Needle", "--json"});
  ASSERT_EQ(one.status, 0) << one.output;
  EXPECT_NE(one.output.find("\"name\": \"Panel Needle\""), std::string::npos);
  EXPECT_EQ(one.output.find("\"name\": \"Panel Bar\""), std::string::npos) << "the other gauges are left out";

  Outcome run = Gaugehost({"validate", "--strict", PanelPath()});
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output.find("FAIL"), std::string::npos) << run.output;
  for (const char *label : {"PASS linkage ", "PASS record-tree (gauge 1 \"Panel Bar\") ",
                            "PASS callbacks (gauge 2 \"Panel Needle\") ", "PASS bitmaps (gauge 3 \"panel bar\") "})
    EXPECT_NE(run.output.find(label), std::string::npos) << label;
}

TEST(Usage, WrongArgumentsGiveOneLineNamingThem) {
  const struct {
    std::vector<std::string> args;
    const char *names; // what the line must name
  } cases[] = {
      {{}, "no command"},
      {{"draw"}, "\"draw\""},
      {{"render", DistModulePath("Brennox_Height")}, "-o"},
      {{"render", "x.gau", "--var", "73", "-o", "o.png"}, "\"73\""},
      // Ids that wrapped to 4294967295 on 32 bits, and ids with a sign or space.
      {{"render", "x.gau", "--var", "-1=1", "-o", "o.png"}, "\"-1=1\""},
      {{"render", "x.gau", "--var", "4294967296=1", "-o", "o.png"}, "\"4294967296=1\""},
      {{"render", "x.gau", "--var", "99999999999999=1", "-o", "o.png"}, "\"99999999999999=1\""},
      {{"render", "x.gau", "--var", "+5=1", "-o", "o.png"}, "\"+5=1\""},
      {{"render", "x.gau", "--var", " 5=1", "-o", "o.png"}, "\" 5=1\""},
      {{"render", "x.gau", "--bogus", "-o", "o.png"}, "--bogus"},
      {{"info"}, "module"},
      {{"info", "x.gau", "--timeout", "0"}, "--timeout"},
      {{"info", "x.gau", "--timeout"}, "--timeout"},
      {{"validate"}, "module"},
      {{"validate", "x.gau", "--format", "yaml"}, "yaml"},
      {{"validate", "x.gau", "--junit"}, "--junit"},
      {{"serve", "--port", "65536"}, "--port"},
      {{"sheet", "x.gau", "--var", "73=1,,2"}, "73=1,,2"},
      {{"sheet", "x.gau", "--var", "0=1"}, "0=1"},
      {{"sheet", "x.gau", "--var", "73=0,152.4,"}, "73=0,152.4,"},
      // Ids past 2^64, which a sum that wrapped would read as 0 or 1.
      {{"render", "x.gau", "--var", "18446744073709551616=5", "-o", "o.png"}, "\"18446744073709551616=5\""},
      {{"render", "x.gau", "--var", "18446744073709551617=5", "-o", "o.png"}, "\"18446744073709551617=5\""},
      // Numbers as requests and flight files read them: no other base, no spaces.
      {{"render", "x.gau", "--var", "73=0x10", "-o", "o.png"}, "\"73=0x10\""},
      {{"render", "x.gau", "--var", "73= 5", "-o", "o.png"}, "\"73= 5\""},
      {{"render", "x.gau", "--var", "73=1e", "-o", "o.png"}, "\"73=1e\""},
      {{"animate", "x.gau", "--sweep", "73=0x10:100:5", "-o", "o.png"}, "\"73=0x10:100:5\""},
      {{"animate", "x.gau", "--replay", "f.csv", "--from", "0x10", "-o", "o.png"}, "\"0x10\""},
      {{"animate", "x.gau", "--replay", "f.csv", "--to", " 1", "-o", "o.png"}, "\" 1\""},
      {{"animate", "x.gau", "--sweep", "73=0:1:2", "--fps", "0x10", "-o", "o.png"}, "\"0x10\""},
      {{"info", "x.gau", "--timeout", "0x10"}, "\"0x10\""},
      {{"info", "x.gau", "--timeout", "nan"}, "\"nan\""},
      {{"serve", "--port", "0x1F90"}, "\"0x1F90\""},
      {{"validate", "x.gau", "--jobs", "0"}, "--jobs"},
      {{"validate", "x.gau", "--jobs", "65"}, "--jobs"},
      {{"validate", "x.gau", "--jobs", "0x4"}, "\"0x4\""},
      {{"validate", "x.gau", "--jobs", " 4"}, "\" 4\""},
      {{"serve", "--workers", "0"}, "--workers"},
      {{"serve", "--workers", "257"}, "--workers"},
      {{"serve", "--idle", "0"}, "--idle"},
      // An option's "=" with nothing after it takes no value from the next word.
      {{"render", "x.gau", "--timeout=", "5", "-o", "o.png"}, "--timeout: takes a value after"},
      {{"animate", "x.gau", "--sweep", "73=0:1:2", "--fps=", "5", "-o", "o.png"}, "--fps: takes a value after"},
      {{"info", "x.gau", "--timeout", "1e300"}, "at most 86400"},
      // A selector given empty, as an unset variable gives it, names no gauge.
      {{"render", "x.gau", "--gauge", "", "-o", "o.png"}, "--gauge: takes a gauge's position or name"},
      {{"info", "x.gau", "--gauge", ""}, "--gauge: takes a gauge's position or name"},
  };
  for (const auto &c : cases) {
    Outcome run = Gaugehost(c.args);
    SCOPED_TRACE(run.output);
    EXPECT_EQ(run.status, 2);
    auto lines = Lines(run.output);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("gaugehost: ", 0), 0u);
    EXPECT_NE(lines[0].find(c.names), std::string::npos);
  }
}

TEST(Usage, VariableValuesReadAsEveryNumberIs) {
  for (const NumberText &c : NumberTexts) {
    SCOPED_TRACE(c.text);
    uint32_t id = 0;
    double value = 0;
    ASSERT_EQ(ParseVar("73=" + std::string(c.text), &id, &value), c.number);
    if (c.number) EXPECT_TRUE(SameNumber(value, c.value)) << value;
  }
  // End to end, a long decimal and a value in capitals draw.
  const std::string out = TempDir() + "\\long_decimal.png";
  for (const char *var : {"73=152.400000000000000000000000000000000000000000000000000000000001", "2=-INF"}) {
    Outcome run = Gaugehost({"render", DistModulePath("Brennox_Height"), "--var", var, "-o", out});
    EXPECT_EQ(run.status, 0) << var << ": " << run.output;
  }
}

// The lines of a help text that name `option`, each with the lines that
// continue it (indented past the option column), joined.
std::string HelpLinesOf(const std::string &help, const std::string &option) {
  constexpr size_t ContinuationIndent = 10;
  std::string found;
  bool in_entry = false;
  for (const std::string &line : Lines(help)) {
    if (in_entry && line.find_first_not_of(' ') >= ContinuationIndent) {
      found += line + "\n";
      continue;
    }
    in_entry = false;
    std::stringstream words(line);
    for (std::string w; words >> w && !in_entry;)
      in_entry = w == option || w.rfind(option + ",", 0) == 0 || w.find("," + option) != std::string::npos;
    if (in_entry) found += line + "\n";
  }
  return found;
}

TEST(Usage, HelpListsEveryOptionWithItsMeaning) {
  const struct {
    const char *command; // "" for gaugehost itself
    const char *option, *meaning;
  } table[] = {
      {"", "--version", "version"},
      {"", "render", "PNG"},
      {"", "sheet", "labelled"},
      {"", "info", "record tree"},
      {"", "validate", "conformance check"},
      {"", "serve", "workbench"},
      {"render", "--var", "host variable"},
      {"render", "-o", "PNG"},
      {"sheet", "--var", "values of host variable"},
      {"sheet", "-o", "PNG"},
      {"info", "--json", "JSON"},
      {"validate", "--only-failed", "failed"},
      {"validate", "--list", "list the checks"},
      {"validate", "--strict", "warning fails"},
      {"validate", "--format", "json"},
      {"validate", "--junit", "JUnit XML"},
      {"", "animate", "animated PNG"},
      {"animate", "--sweep", "frames of variable"},
      {"animate", "--replay", "flight file"},
      {"animate", "--from", "start the replay"},
      {"animate", "--to", "end the replay"},
      {"animate", "--var", "host variable"},
      {"animate", "--fps", "frames a second"},
      {"animate", "-o", "animated PNG"},
      {"serve", "--port", "port"},
      {"serve", "--workers", "workers alive"},
      {"serve", "--idle", "unused"},
  };
  for (const char *command : {"", "render", "animate", "sheet", "info", "validate", "serve"}) {
    std::vector<std::string> args = {"--help"};
    if (*command) args.insert(args.begin(), command);
    Outcome run = Gaugehost(args);
    SCOPED_TRACE(std::string("gaugehost ") + command + " --help\n" + run.output);
    EXPECT_EQ(run.status, 0);
    for (const auto &row : table)
      if (std::string(row.command) == command)
        EXPECT_NE(HelpLinesOf(run.output, row.option).find(row.meaning), std::string::npos) << row.option;
    if (*command)
      EXPECT_NE(HelpLinesOf(run.output, "--timeout").find("seconds"), std::string::npos);
    else
      EXPECT_EQ(HelpLinesOf(run.output, "worker"), "") << "the worker child is not for people";
  }
}

TEST(Usage, VersionIsTheProgramsVersionResource) {
  VersionRecord v;
  std::string error;
  ASSERT_TRUE(ReadVersionRecord(GAUGEHOST_EXE, &v, &error)) << error;
  char fixed[32];
  std::snprintf(fixed, sizeof fixed, "%u.%u.%u", unsigned(v.product_version_ms >> 16),
                unsigned(v.product_version_ms & 0xFFFF), unsigned(v.product_version_ls >> 16));
  EXPECT_EQ(v.strings["ProductVersion"], fixed) << "the string and the fixed part agree";
  Outcome run = Gaugehost({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"gaugehost " + v.strings["ProductVersion"]});
}

// The sheet's layout: margins of 16 pixels, 12 between frames, under each
// frame its label, 6 pixels down, in lines of 18 (one, where it fits);
// gauges narrower than 100 pixels twice as large.
constexpr int SheetMargin = 16, SheetGap = 12, SheetLabelTop = 6, SheetLabelLine = 18;

// Whether the frame at (x0, y0) of the sheet, `zoom` times as large, is
// `frame` pixel for pixel; the first difference otherwise.
std::string SheetShows(const Png &sheet, int x0, int y0, int zoom, const Png &frame) {
  for (int y = 0; y < frame.height * zoom; ++y)
    for (int x = 0; x < frame.width * zoom; ++x)
      if (x0 + x >= sheet.width || y0 + y >= sheet.height ||
          !(sheet.at(x0 + x, y0 + y) == frame.at(x / zoom, y / zoom)))
        return "differs at (" + std::to_string(x) + ", " + std::to_string(y) + ")";
  return "";
}

TEST(Sheet, DrawsTheGivenValuesOrEachVariableAcrossItsRange) {
  const std::string radar = DistModulePath("Brennox_Height"), aoa = DistModulePath("Tessik_Incidence");
  // Given: one row per module, a shorter list holding its last value.
  std::string out = TempDir() + "\\sheet_given.png";
  Outcome run = Gaugehost({"sheet", radar, aoa, "--var", "73=0,152.4,1524", "--var", "2=0", "--var", "349=12000,20000",
                           "--var", "61=0,60", "-o", out});
  ASSERT_EQ(run.status, 0) << run.output;
  Png sheet, frame;
  ASSERT_TRUE(ReadPng(out, &sheet));
  constexpr int RadarWidth = 80, RadarHeight = 280, Dial = 278, Zoom = 2, Lines = 1;
  const int second_row = SheetMargin + Zoom * RadarHeight + SheetLabelTop + Lines * SheetLabelLine + SheetMargin;
  const struct {
    const std::string &module;
    std::vector<std::pair<int, double>> vars;
    int x, y, zoom;
  } given[] = {
      {radar, {{73, 0}, {2, 0}}, SheetMargin, SheetMargin, Zoom},
      {radar, {{73, 152.4}, {2, 0}}, SheetMargin + Zoom * RadarWidth + SheetGap, SheetMargin, Zoom},
      {radar, {{73, 1524}, {2, 0}}, SheetMargin + 2 * (Zoom * RadarWidth + SheetGap), SheetMargin, Zoom},
      {aoa, {{349, 12000}, {61, 0}}, SheetMargin, second_row, 1},
      {aoa, {{349, 20000}, {61, 60}}, SheetMargin + Dial + SheetGap, second_row, 1},
      {aoa, {{349, 20000}, {61, 60}}, SheetMargin + 2 * (Dial + SheetGap), second_row, 1},
  };
  for (size_t k = 0; k < std::size(given); ++k) {
    ASSERT_EQ(Render(given[k].module, given[k].vars, &frame), "");
    if (k + 1 == std::size(given)) {
      // The angle-of-attack row is two frames long: nothing drawn past them.
      EXPECT_NE(SheetShows(sheet, given[k].x, given[k].y, 1, frame), "") << "a third angle-of-attack frame";
      continue;
    }
    EXPECT_EQ(SheetShows(sheet, given[k].x, given[k].y, given[k].zoom, frame), "") << "frame " << k;
  }
  // By default: a row per variable across its range in six steps; 349's
  // row holds 61 past the switch that lets 349 move the needle.
  out = TempDir() + "\\sheet_default.png";
  run = Gaugehost({"sheet", aoa, "-o", out});
  ASSERT_EQ(run.status, 0) << run.output;
  ASSERT_TRUE(ReadPng(out, &sheet));
  const int row_height = Dial + SheetLabelTop + Lines * SheetLabelLine + SheetMargin;
  EXPECT_EQ(sheet.height, SheetMargin + 2 * row_height);
  EXPECT_EQ(sheet.width, 2 * SheetMargin + 6 * Dial + 5 * SheetGap);
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(Render(aoa, {{61, 100.0 * k / 5}, {349, 0}}, &frame), "");
    EXPECT_EQ(SheetShows(sheet, SheetMargin + k * (Dial + SheetGap), SheetMargin, 1, frame), "") << "61, step " << k;
    ASSERT_EQ(Render(aoa, {{61, 75}, {349, 8000 + 18400.0 * k / 5}}, &frame), "");
    EXPECT_EQ(SheetShows(sheet, SheetMargin + k * (Dial + SheetGap), SheetMargin + row_height, 1, frame), "")
        << "349, step " << k;
  }
}

// A PNG too large to decode here, read chunk by chunk: its size, and
// whether its rows inflate to exactly that many, each after a filter byte.
std::string WholePngRows(const std::string &path, int *width, int *height) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> head(8 + 8 + 13 + 4);
  if (!in.read(head.data(), std::streamsize(head.size())) || std::string(head.data() + 12, 4) != "IHDR")
    return "no PNG header";
  auto be32 = [](const char *p) {
    return uint32_t(uint8_t(p[0])) << 24 | uint32_t(uint8_t(p[1])) << 16 | uint32_t(uint8_t(p[2])) << 8 | uint8_t(p[3]);
  };
  *width = int(be32(&head[16])), *height = int(be32(&head[20]));
  const uint64_t stride = 1 + 3 * uint64_t(*width), want = stride * uint64_t(*height);
  z_stream z{};
  inflateInit(&z);
  uint64_t inflated = 0;
  int status = Z_OK;
  std::vector<char> chunk, out(1 << 16);
  for (char length[8]; in.read(length, 8);) {
    chunk.resize(be32(length) + 4);
    if (!in.read(chunk.data(), std::streamsize(chunk.size()))) break;
    if (std::string(length + 4, 4) == "IEND") {
      inflateEnd(&z);
      if (status != Z_STREAM_END || inflated != want) return "rows inflate to " + std::to_string(inflated) + " bytes";
      return "";
    }
    if (std::string(length + 4, 4) != "IDAT") continue;
    z.next_in = reinterpret_cast<Bytef *>(chunk.data()), z.avail_in = uInt(chunk.size() - 4);
    while (z.avail_in && status == Z_OK) {
      z.next_out = reinterpret_cast<Bytef *>(out.data()), z.avail_out = uInt(out.size());
      status = inflate(&z, Z_NO_FLUSH);
      for (size_t i = 0; i < out.size() - z.avail_out; ++i, ++inflated)
        if (inflated % stride == 0 && uint8_t(out[i]) > 4) return "a row without its filter byte";
    }
  }
  inflateEnd(&z);
  return "no IEND";
}

TEST(Sheet, AModuleOfManyGaugesIsDrawnWhole) {
  // Hundreds of frames: drawn a band at a time, the picture never held whole.
  for (const char *module : {"Random_7x64", "Random_7x256"}) {
    const std::string out = TempDir() + "\\many_" + module + ".png";
    Outcome run = Gaugehost({"sheet", std::string(GAUGE_MANY_GAUGES_DIR) + "\\" + module + ".gau", "-o", out});
    ASSERT_EQ(run.status, 0) << module << ": " << run.output;
    EXPECT_EQ(run.output, "") << module;
    int width = 0, height = 0;
    EXPECT_EQ(WholePngRows(out, &width, &height), "") << module;
    EXPECT_GT(height, 64 * SheetLabelLine) << module;
    DeleteFileA(out.c_str());
  }
}

TEST(Sheet, ASheetWiderThanViewersOpenIsRefusedInOneLine) {
  // 251 frames of the radar in a row, 172 pixels each: past 32768 pixels.
  std::string values = "73=0";
  for (int k = 1; k <= 250; ++k)
    values += "," + std::to_string(k);
  const std::string out = TempDir() + "\\too_wide.png";
  Outcome run = Gaugehost({"sheet", DistModulePath("Brennox_Height"), "--var", values, "--var", "2=0", "-o", out});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(Lines(run.output), std::vector<std::string>{"gaugehost: the sheet would be 43192 x 616 pixels, wider "
                                                        "than 32768: give fewer values with --var"});
  EXPECT_EQ(GetFileAttributesA(out.c_str()), INVALID_FILE_ATTRIBUTES) << "nothing written";
}

// The sheet's rows, each as the band of its label lines and the centres of
// its frames, found in the picture: a frame is a run of what is neither
// paper nor ink on its row's first line, every frame of a row as tall.
struct SheetRow {
  int labels_top, labels_bottom;
  std::vector<int> centres;
};
std::vector<SheetRow> SheetRows(const Png &sheet) {
  const BitmapResource::Colour paper{236, 236, 232, 0}, ink{20, 20, 20, 0};
  auto drawn = [&](int x, int y) { return !(sheet.at(x, y) == paper) && !(sheet.at(x, y) == ink); };
  std::vector<SheetRow> rows;
  for (int y = SheetMargin; y < sheet.height;) {
    SheetRow row{0, 0, {}};
    int first = -1;
    for (int x = 0; x <= sheet.width; ++x) {
      const bool in = x < sheet.width && drawn(x, y);
      if (in && first < 0) first = x;
      if (!in && first >= 0) row.centres.push_back((first + x) / 2), first = -1;
    }
    if (row.centres.empty()) break;
    int bottom = y, left = SheetMargin;
    while (left < sheet.width && !drawn(left, y))
      ++left;
    while (bottom < sheet.height && drawn(left, bottom))
      ++bottom;
    int next = bottom;
    while (next < sheet.height && [&] {
      for (int x = 0; x < sheet.width; ++x)
        if (drawn(x, next)) return false;
      return true;
    }())
      ++next;
    rows.push_back({bottom, next, row.centres});
    y = next;
  }
  return rows;
}

// Label ink where no label may be: in the margins, or in the gap of
// SheetGap pixels midway between two frames of a row (its frames, of one
// gauge, have columns of one width).
std::string Overprinted(const Png &sheet) {
  const BitmapResource::Colour ink{20, 20, 20, 0};
  const std::vector<SheetRow> rows = SheetRows(sheet);
  if (rows.empty()) return "no rows";
  for (size_t r = 0; r < rows.size(); ++r) {
    std::vector<std::pair<int, int>> gaps = {{0, SheetMargin}, {sheet.width - SheetMargin, sheet.width}};
    for (size_t i = 0; i + 1 < rows[r].centres.size(); ++i) {
      const int middle = (rows[r].centres[i] + rows[r].centres[i + 1] + 1) / 2;
      gaps.push_back({middle - SheetGap / 2 + 1, middle + SheetGap / 2 - 1});
    }
    int inked = 0;
    for (int y = rows[r].labels_top; y < rows[r].labels_bottom; ++y)
      for (int x = 0; x < sheet.width; ++x) {
        if (!(sheet.at(x, y) == ink)) continue;
        ++inked;
        for (auto [from, to] : gaps)
          if (x >= from && x < to)
            return "row " + std::to_string(r + 1) + ": a label reaches (" + std::to_string(x) + ", " +
                   std::to_string(y) + ")";
      }
    if (!inked) return "row " + std::to_string(r + 1) + " has no labels";
  }
  return "";
}

TEST(Sheet, LabelsNeverReachTheirNeighbours) {
  // Long gauge names over narrow frames (every label of a module of
  // several starts with its gauge's name), and an entry far wider than its
  // frame: each wrapped or shortened within its own column.
  const std::string long_value = "152.4" + std::string(60, '0') + "1";
  const std::vector<std::vector<std::string>> sheets = {
      {std::string(GAUGE_MANY_GAUGES_DIR) + "\\Random_7x12.gau"},
      {DistModulePath("Brennox_Height"), "--var", "73=0," + long_value + ",1524", "--var", "2=0"},
  };
  for (size_t k = 0; k < sheets.size(); ++k) {
    const std::string out = TempDir() + "\\labels_" + std::to_string(k) + ".png";
    std::vector<std::string> args = {"sheet", "-o", out};
    args.insert(args.end(), sheets[k].begin(), sheets[k].end());
    Outcome run = Gaugehost(args);
    ASSERT_EQ(run.status, 0) << run.output;
    Png sheet;
    ASSERT_TRUE(ReadPng(out, &sheet));
    EXPECT_EQ(Overprinted(sheet), "") << sheets[k][0];
  }
}

} // namespace

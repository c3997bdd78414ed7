// Tests of what every gauge module shares: the file the loader sees, the
// exported records, the record tree, and the seven gauge routines. They run
// over every module the build makes.
#include <windows.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "checked_call.h"
#include "test_modules.h"
#include "test_support.h"

namespace {

// Byte offsets of the record layouts the host reads.
constexpr size_t LinkageSize = 32;
constexpr size_t GaugeHeaderSize = 88;
constexpr size_t ElementHeaderSize = 60;
// A slot is 28 bytes and its callback address follows directly: a slot at 60 has its value, a
// double, at 72 and its callback at 88.
constexpr size_t SlotSize = 28;
constexpr size_t SlotValue = 12;
constexpr size_t MouseRectSize = 44;
// In a static element this word follows the 60-byte element header; in the other two kinds a slot
// begins at the same offset.
constexpr size_t HostImage = 60;

constexpr uint32_t KindStatic = 0, KindNeedle = 1, KindMoving = 5;

size_t ElementSize(uint32_t kind) {
  switch (kind) {
  case KindStatic: return 80;
  case KindNeedle: return 224;
  case KindMoving: return 248;
  default: return 0;
  }
}

// Offsets of the slots inside each kind of element.
std::vector<size_t> SlotOffsets(uint32_t kind) {
  // The first slot takes bytes 60 to 87 with its callback at 88, the second 112 to 139 with its
  // callback at 140.
  if (kind == KindMoving) return {60, 112};
  if (kind == KindNeedle) return {60};
  return {};
}

// Every element reachable from the header, root first, depth first.
void CollectElements(const uint8_t *element, std::vector<const uint8_t *> &out) {
  // Adding the element before its children gives the root index 0, which the record tree test
  // relies on. Byte 40 holds a pointer to a list of element addresses ended by a zero word, or
  // null when there are no children.
  out.push_back(element);
  const uint8_t *next = Ptr(element, 40);
  for (size_t i = 0; next && U32(next, 4 * i); ++i)
    CollectElements(Ptr(next, 4 * i), out);
}

class FrameTest : public ::testing::TestWithParam<std::string> {
protected:
  void SetUp() override {
    std::string error;
    // A failed ASSERT in SetUp makes GoogleTest skip the test body, so the tests can use file_ and
    // pe_ without checking them.
    ASSERT_TRUE(ReadFileBytes(GetParam(), &file_, &error)) << error;
    ASSERT_TRUE(ParsePeFile(file_, &pe_, &error)) << error;
  }
  std::vector<uint8_t> file_;
  PeFile pe_;
};

std::string ModuleName(const ::testing::TestParamInfo<std::string> &info) {
  // GoogleTest wants parameter names of letters, digits and underscores, so the folder and
  // whatever follows the first dot are cut: Brennox_Height.gau becomes Brennox_Height.
  std::string name = BaseName(info.param);
  return name.substr(0, name.find('.'));
}

TEST_P(FrameTest, FileIsA32BitDllWithTwoDataExportsAndNoImports) {
  EXPECT_EQ(pe_.machine, PeMachineI386);
  EXPECT_EQ(pe_.optional_magic, PeOptionalMagic32);
  EXPECT_TRUE(pe_.characteristics & PeFileDll);
  EXPECT_EQ(pe_.timestamp, 0u) << "a rebuild must give the same bytes";
  EXPECT_EQ(pe_.export_name, BaseName(GetParam()));

  ASSERT_EQ(pe_.exports.size(), 2u);
  std::map<std::string, uint32_t> ordinals;
  for (const auto &e : pe_.exports) {
    ordinals[e.name] = e.ordinal;
    const PeSection *s = pe_.SectionAt(e.rva);
    ASSERT_NE(s, nullptr) << e.name;
    EXPECT_TRUE(s->characteristics & PeScnWrite) << e.name << " must be writable data";
    EXPECT_FALSE(s->characteristics & (PeScnExecute | PeScnCode)) << e.name << " must not be a routine";
  }
  EXPECT_EQ(ordinals["ImportTable"], 1u);
  EXPECT_EQ(ordinals["Linkage"], 2u);

  EXPECT_FALSE(pe_.has_import_directory);
  EXPECT_TRUE(pe_.imported_dlls.empty());

  for (const auto &s : pe_.sections) {
    EXPECT_FALSE(s.characteristics & PeScnUninitialisedData) << s.name << " is zero-fill space";
    // The loader fills the part of a section beyond its raw data with zeros, so raw data at least
    // as long as the virtual size means the file supplies the whole section.
    EXPECT_GE(s.raw_size, s.virtual_size) << s.name << " is partly zero-filled at load";
    EXPECT_FALSE((s.characteristics & PeScnWrite) && (s.characteristics & PeScnExecute)) << s.name;
  }
  const PeSection *entry = pe_.SectionAt(pe_.entry_rva);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(entry->characteristics & PeScnExecute);
}

TEST_P(FrameTest, LibraryEntryReturnsOneForEveryReason) {
  LoadedGauge g(GetParam());
  const void *entry = reinterpret_cast<const uint8_t *>(g.module->handle()) + pe_.entry_rva;
  // 1 is process attach, 2 and 3 are thread attach and detach, and 0 is process detach.
  for (uint32_t reason : {1u, 2u, 3u, 0u}) {
    CheckedCallResult r = CallChecked(entry, {Addr(g.module->handle()), reason, 0});
    EXPECT_EQ(r.eax, 1u) << "reason " << reason;
    EXPECT_EQ(r.stack_delta, 0) << "reason " << reason;
  }
}

// Writable sections of a loaded module, copied.
std::vector<std::pair<const uint8_t *, std::vector<uint8_t>>> WritableData(const GaugeModule &m, const PeFile &pe) {
  std::vector<std::pair<const uint8_t *, std::vector<uint8_t>>> out;
  for (const auto &s : pe.sections)
    if (s.characteristics & PeScnWrite) {
      const uint8_t *at = reinterpret_cast<const uint8_t *>(m.image_base()) + s.virtual_address;
      // Copying the live bytes next to their address lets a test compare two snapshots as a whole
      // or byte by byte.
      out.push_back({at, std::vector<uint8_t>(at, at + s.virtual_size)});
    }
  return out;
}

TEST_P(FrameTest, InitAndDeinitAreOneRoutineThatChangesNothing) {
  LoadedGauge g(GetParam());
  const uint8_t *linkage = reinterpret_cast<const uint8_t *>(g.module->linkage());
  ASSERT_NE(U32(linkage, 4), 0u);
  EXPECT_EQ(U32(linkage, 4), U32(linkage, 8));
  // The services are attached before this snapshot, so their pointer is the same in both and does
  // not count as a change. The two fields are called in turn three times, so repeated calls must
  // leave the data alone too.
  auto before = WritableData(*g.module, pe_);
  for (int i = 0; i < 3; ++i)
    for (size_t field : {8u, 4u})
      EXPECT_EQ(CallChecked(Ptr(linkage, field), {}).stack_delta, 0);
  EXPECT_EQ(WritableData(*g.module, pe_), before);
  EXPECT_TRUE(g.host->calls().empty());
}

TEST_P(FrameTest, ExportedRecordsHoldTheirFileValues) {
  LoadedGauge g(GetParam()); // attached, but no routine run yet
  const uint8_t *linkage = reinterpret_cast<const uint8_t *>(g.module->linkage());
  EXPECT_EQ(U32(linkage, 0), 0x13u);
  EXPECT_TRUE(AllZero(linkage, 12, 12)) << "spare words";
  EXPECT_EQ(U32(linkage, 24), Addr(g.module->gauge()));
  EXPECT_TRUE(g.module->Contains(Ptr(linkage, 24), GaugeHeaderSize));
  // gauge_table starts at byte 24, so the zero word at 28 ends it.
  EXPECT_EQ(U32(linkage, LinkageSize - 4), 0u) << "gauge_table ends after one gauge";

  // ImportTable as the file holds it: id 15, null; id 0, null.
  const PeExport *it = nullptr;
  for (const auto &e : pe_.exports)
    if (e.name == "ImportTable") it = &e;
  ASSERT_NE(it, nullptr);
  const PeSection *s = pe_.SectionAt(it->rva);
  // The words come from the file because attaching the services writes the word at byte 4 of the
  // loaded table. The RVA becomes a file offset through the section: its distance from the
  // section's start is added to the section's raw offset.
  const uint8_t *raw = file_.data() + s->raw_offset + (it->rva - s->virtual_address);
  EXPECT_EQ(U32(raw, 0), 15u);
  EXPECT_EQ(U32(raw, 4), 0u);
  EXPECT_EQ(U32(raw, 8), 0u);
  EXPECT_EQ(U32(raw, 12), 0u);
}

TEST_P(FrameTest, RecordTreeReadsAsTheHostReadsIt) {
  LoadedGauge g(GetParam());
  const uint8_t *h = g.header();
  std::set<uint32_t> relocs(pe_.relocated_rvas.begin(), pe_.relocated_rvas.end());
  // An address stored without a base relocation is right only at the preferred base; with the
  // module loaded elsewhere, the field would still point to the old place.
  auto expect_relocated = [&](const uint8_t *record, size_t field, const char *what) {
    EXPECT_TRUE(relocs.count(static_cast<uint32_t>(g.module->Rva(record + field))))
        << what << " has no base relocation";
  };
  auto in_code = [&](uint32_t address) {
    const PeSection *sec = pe_.SectionAt(address - static_cast<uint32_t>(g.module->image_base()));
    return sec && (sec->characteristics & PeScnExecute);
  };

  EXPECT_EQ(U32(h, 0), 610u);
  ASSERT_TRUE(g.module->Contains(Ptr(h, 4), 1));
  EXPECT_GT(strlen(reinterpret_cast<const char *>(Ptr(h, 4))), 0u);
  for (size_t field = 12; field <= 36; field += 4) {
    EXPECT_TRUE(in_code(U32(h, field))) << "routine field at byte " << field;
    expect_relocated(h, field, "routine field");
  }
  expect_relocated(h, 4, "name");
  expect_relocated(h, 8, "element_list");
  expect_relocated(reinterpret_cast<const uint8_t *>(g.module->linkage()), 24, "gauge_table");
  EXPECT_EQ(U32(h, 40), 0u);
  EXPECT_GT(U32(h, 44), 0u) << "design_width";
  EXPECT_TRUE(AllZero(h, 48, 40)) << "header host_area";

  std::vector<const uint8_t *> elements;
  CollectElements(g.root(), elements);
  for (size_t i = 0; i < elements.size(); ++i) {
    const uint8_t *e = elements[i];
    SCOPED_TRACE("element " + std::to_string(i));
    uint32_t kind = U32(e, 0);
    ASSERT_GT(ElementSize(kind), 0u) << "kind " << kind;
    ASSERT_TRUE(g.module->Contains(e, ElementSize(kind)));
    EXPECT_EQ(U32(e, 32), Addr(h)) << "gauge points back to the header";
    expect_relocated(e, 32, "gauge");
    EXPECT_TRUE(AllZero(e, 16, 8) && AllZero(e, 36, 4) && AllZero(e, 52, 8)) << "spares";
    uint32_t flags = U32(e, 48);
    // Index 0 is the root, since CollectElements adds it first; elements below it must also have
    // the bit of value 2 set.
    EXPECT_EQ(flags, i == 0 ? 0x4001u : 0x4003u) << "render_flags";
    // The pointer may be null; when present it must lead to 16 zero bytes inside the module.
    if (const uint8_t *failures = Ptr(e, 44)) {
      ASSERT_TRUE(g.module->Contains(failures, 16));
      EXPECT_TRUE(AllZero(failures, 0, 16));
      expect_relocated(e, 44, "failures");
    }
    // Within a slot, bytes 4 to 11 and 20 to 27 are spares and 12 to 19 are the value. Static
    // elements have no slots, so the loop does nothing for them.
    for (size_t slot : SlotOffsets(kind)) {
      EXPECT_TRUE(AllZero(e, slot + 4, 8) && AllZero(e, slot + 20, 8)) << "slot spares";
      EXPECT_EQ(F64(e, slot + SlotValue), 0.0);
      EXPECT_TRUE(in_code(U32(e, slot + SlotSize))) << "callback after the slot";
      expect_relocated(e, slot + SlotSize, "callback");
    }
    if (kind == KindStatic) {
      EXPECT_EQ(U32(e, HostImage), 0u);
      EXPECT_TRUE(AllZero(e, 64, 16));
    } else if (kind == KindMoving) {
      EXPECT_TRUE(AllZero(e, 108, 4) && AllZero(e, 160, 4) && AllZero(e, 164, 84));
      EXPECT_LE(F64(e, 92), F64(e, 100));
      EXPECT_LE(F64(e, 144), F64(e, 152));
    } else {
      EXPECT_TRUE(AllZero(e, 92, 12) && AllZero(e, 124, 100));
      uint32_t count = U32(e, 116);
      // The scale is an array of 24-byte entries, with their count at byte 116 of the element. The
      // double at byte 8 of each entry must rise strictly, so two equal neighbours fail; the first
      // entry has none before it to compare with.
      const uint8_t *scale = Ptr(e, 112);
      ASSERT_TRUE(g.module->Contains(scale, 24 * count));
      for (uint32_t k = 0; k < count; ++k) {
        EXPECT_TRUE(AllZero(scale, 24 * k + 16, 8));
        if (k) {
          EXPECT_LT(F64(scale, 24 * (k - 1) + 8), F64(scale, 24 * k + 8)) << "scale ascends";
        }
      }
    }
  }
  ASSERT_GE(elements.size(), 2u);
  EXPECT_EQ(Ptr(elements.back(), 40), nullptr) << "the last overlay has nothing over it";
}

TEST_P(FrameTest, RoutinesCallTheirServicesInOrder) {
  LoadedGauge g(GetParam());
  const uint32_t root = Addr(g.root()), header = Addr(g.header());
  // The host may move its record while binding: the routine must use the
  // address standing in host_image once ElementInstall and HostVarBind return.
  constexpr uint32_t MovedHostImage = 0x0BADF00C;
  uint32_t level_slot = 0;
  // The hook runs during HostVarBind, after ElementInstall and before the mouse list calls. It
  // overwrites host_image there, so a routine that had kept the earlier address would pass the
  // wrong one on.
  g.host->on_bind = [&](HostVarSlot *slot) {
    level_slot = Addr(slot);
    *reinterpret_cast<uint32_t *>(const_cast<uint8_t *>(g.root()) + HostImage) = MovedHostImage;
  };

  struct Step {
    const char *name;
    std::function<uint32_t()> run;
  };
  // Zero, a value with just the top and bottom bits set, and all ones show that the argument is
  // passed on with its full 32 bits.
  for (uint32_t value : {0u, 0x80000001u, 0xFFFFFFFFu}) {
    SCOPED_TRACE("host value " + std::to_string(value));
    g.host->ClearLog();
    uint32_t result = g.session->Install(value);
    auto calls = g.host->calls();
    ASSERT_EQ(calls.size(), 4u);
    EXPECT_EQ(calls[0].slot, SlotElementInstall);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{root, value}));
    EXPECT_EQ(calls[1].slot, SlotHostVarBind);
    ASSERT_EQ(calls[1].args.size(), 1u);
    EXPECT_EQ(calls[2].slot, SlotMouseListSetUp);
    ASSERT_EQ(calls[2].args.size(), 3u);
    EXPECT_EQ(calls[2].args[1], header);
    EXPECT_EQ(calls[2].args[2], MovedHostImage + 4);
    EXPECT_EQ(calls[3].slot, SlotMouseListRegister);
    // Registration must get the same list that was set up before it, and Install returns what this
    // last call returned.
    EXPECT_EQ(calls[3].args, (std::vector<uint32_t>{calls[2].args[0], header}));
    EXPECT_EQ(result, calls[3].result);
    EXPECT_EQ(calls[1].args[0], level_slot);

    g.host->ClearLog();
    result = g.session->Routine5(value);
    calls = g.host->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, SlotElementService28);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{root, value}));
    EXPECT_EQ(result, calls[0].result);
  }

  // These four take no argument: each makes one call with the root alone and returns its result.
  // The lambdas hold g by reference, so the table must not outlive it.
  const std::vector<std::pair<Step, uint32_t>> forwarding = {
      {{"routine_1", [&] { return g.session->Routine1(); }}, SlotElementService24},
      {{"routine_3", [&] { return g.session->Routine3(); }}, SlotElementService26},
      {{"routine_4", [&] { return g.session->Routine4(); }}, SlotElementService27},
      {{"routine_6", [&] { return g.session->Routine6(); }}, SlotElementService29},
  };
  for (const auto &[step, slot] : forwarding) {
    SCOPED_TRACE(step.name);
    g.host->ClearLog();
    uint32_t result = step.run();
    auto calls = g.host->calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].slot, slot);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{root}));
    EXPECT_EQ(result, calls[0].result);
  }

  uint32_t mouse_list = 0;
  {
    g.host->ClearLog();
    g.session->Install(1);
    // The list address is taken from the register call before the log is cleared. Teardown must
    // then unregister that same list first and remove the element afterwards, returning the result
    // of the removal.
    mouse_list = g.host->calls()[3].args[0];
    g.host->ClearLog();
    uint32_t result = g.session->Teardown();
    auto calls = g.host->calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].slot, SlotMouseListUnregister);
    EXPECT_EQ(calls[0].args, (std::vector<uint32_t>{mouse_list, header}));
    EXPECT_EQ(calls[1].slot, SlotElementRemove);
    EXPECT_EQ(calls[1].args, (std::vector<uint32_t>{root}));
    EXPECT_EQ(result, calls[1].result);
  }
  // The message is evaluated only when the check fails, so errors()[0] is not read from an empty
  // list.
  EXPECT_TRUE(g.session->errors().empty()) << g.session->errors()[0];

  // The mouse list the routines hand over: kinds 1, 3, then the end entry.
  const uint8_t *list = reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(mouse_list));
  ASSERT_TRUE(g.module->Contains(list, 3 * MouseRectSize));
  const uint32_t kinds[] = {1, 3, 0};
  for (int k = 0; k < 3; ++k) {
    const uint8_t *entry = list + k * MouseRectSize;
    EXPECT_EQ(U32(entry, 0), kinds[k]);
    EXPECT_TRUE(AllZero(entry, 4, 16));
    EXPECT_EQ(U32(entry, 20), 0xFFFFFFFFu);
    EXPECT_TRUE(AllZero(entry, 24, 20));
  }
}

TEST_P(FrameTest, ServicesTableIsReadAfreshAtEveryCall) {
  LoadedGauge g(GetParam());
  ServiceHost other;
  g.session->Routine1();
  // The tables are swapped between calls. A module that kept the first table's address would send
  // Routine3's call to g.host, giving that log three entries and the other none.
  g.module->AttachServices(other.table());
  g.session->Routine3();
  g.module->AttachServices(g.host->table());
  g.session->Routine4();
  auto first = g.host->calls(), second = other.calls();
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first[0].slot, SlotElementService24);
  EXPECT_EQ(second[0].slot, SlotElementService26);
  EXPECT_EQ(first[1].slot, SlotElementService27);
}

TEST_P(FrameTest, OnlyHostFieldsChangeOverAGaugesLife) {
  LoadedGauge g(GetParam());
  auto fresh = WritableData(*g.module, pe_);
  // Fields the host writes: the services pointer, host_image, slot values.
  std::set<const uint8_t *> host_bytes;
  auto allow = [&](const uint8_t *at, size_t n) {
    for (size_t i = 0; i < n; ++i)
      host_bytes.insert(at + i);
  };
  allow(reinterpret_cast<const uint8_t *>(g.module->import_table()) + 4, 4);
  allow(g.root() + HostImage, 4);
  std::vector<const uint8_t *> elements;
  CollectElements(g.root(), elements);
  for (const uint8_t *e : elements)
    for (size_t slot : SlotOffsets(U32(e, 0)))
      allow(e + slot + SlotValue, 8);

  // The values are nonzero, 173 for variable 73 for instance, while the elements' slots hold 0.0
  // in the file, so a refresh changes bytes that the last check can count.
  for (uint32_t var : {2u, 7u, 9u, 61u, 73u, 349u})
    g.host->SetVar(var, 100.0 + var);
  g.session->Install(3);
  auto calls = g.host->calls();
  ASSERT_GE(calls.size(), 2u);
  // CollectElements does not yield the gauge-level slot, so its address is learnt from the
  // HostVarBind call, the second in Install's log.
  allow(reinterpret_cast<const uint8_t *>(static_cast<uintptr_t>(calls[1].args[0])) + SlotValue, 8);
  g.session->Routine1();
  for (int frame = 0; frame < 3; ++frame)
    g.session->UpdateElements();
  g.session->Routine3();
  g.session->Routine4();
  g.session->Routine5(5);
  g.session->Routine6();
  g.session->Teardown();
  EXPECT_TRUE(g.session->errors().empty());

  auto after = WritableData(*g.module, pe_);
  ASSERT_EQ(after.size(), fresh.size());
  size_t changed_host_bytes = 0;
  for (size_t s = 0; s < fresh.size(); ++s)
    for (size_t i = 0; i < fresh[s].second.size(); ++i) {
      const uint8_t *at = fresh[s].first + i;
      if (fresh[s].second[i] == after[s].second[i]) continue;
      if (host_bytes.count(at))
        ++changed_host_bytes;
      else
        ADD_FAILURE() << "byte at RVA 0x" << std::hex << g.module->Rva(at) << " changed";
    }
  // Without this the test would also pass if the host had written nothing.
  EXPECT_GT(changed_host_bytes, 0u) << "the host's own writes must show";
}

TEST_P(FrameTest, TwoCopiesLoadedAtOnceKeepTheirOwnRecords) {
  char temp[MAX_PATH];
  ASSERT_GT(GetTempPathA(sizeof temp, temp), 0u);
  // Windows hands back the module already loaded when the same path is loaded again, so the second
  // copy needs a file of its own.
  std::string copy = std::string(temp) + "copy_of_" + BaseName(GetParam());
  ASSERT_TRUE(CopyFileA(GetParam().c_str(), copy.c_str(), FALSE));
  {
    LoadedGauge a(GetParam()), b(copy);
    ASSERT_NE(a.module->image_base(), b.module->image_base());
    for (LoadedGauge *g : {&a, &b}) {
      EXPECT_TRUE(g->module->Contains(g->header(), GaugeHeaderSize)) << "Linkage relocated";
      EXPECT_TRUE(g->module->Contains(g->root(), ElementHeaderSize));
    }
    a.host->SetVar(0, 1.0);
    a.session->Install(11);
    b.session->Install(22);
    for (LoadedGauge *g : {&a, &b}) {
      auto calls = g->host->calls();
      ASSERT_EQ(calls.size(), 4u);
      // The first argument of each of Install's four calls is the address of a record. It must lie
      // in the copy that made the call, so a pointer into the other copy fails here.
      for (const auto &c : calls)
        for (uint32_t arg : {c.args[0]})
          EXPECT_TRUE(g->module->Contains(reinterpret_cast<void *>(arg), 4));
      EXPECT_EQ(U32(g->root(), HostImage),
                Addr(g->host->host_image_for(reinterpret_cast<const ElementHeader *>(g->root()))));
    }
    EXPECT_EQ(a.host->calls()[0].args[1], 11u);
    EXPECT_EQ(b.host->calls()[0].args[1], 22u);
    a.session->Teardown();
    b.session->Teardown();
    EXPECT_TRUE(a.session->errors().empty());
    EXPECT_TRUE(b.session->errors().empty());
  }
  // The inner block has ended by now, and with it both LoadedGauge objects; Windows does not
  // delete a DLL that is still loaded.
  DeleteFileA(copy.c_str());
}

INSTANTIATE_TEST_SUITE_P(EveryModule, FrameTest, ::testing::ValuesIn(AllModulePaths()), ModuleName);

// The test gauge's top list holds a second element: the routines must hand
// only the first to the host.
TEST(FrameFixture, SecondTopLevelElementNeverReachesTheHost) {
  LoadedGauge g(FixtureModulePath());
  const uint8_t *top = Ptr(g.header(), 8);
  const uint32_t stray = U32(top, 4);
  ASSERT_NE(stray, 0u) << "the fixture must list a second element";
  g.session->Install(0);
  g.session->Routine1();
  g.session->Routine3();
  g.session->Routine4();
  g.session->Routine5(stray);
  g.session->Routine6();
  g.session->UpdateElements();
  g.session->Teardown();
  // Routine5 was given stray as its plain value, so ElementService28 should show it exactly once.
  // The comparison subtracts 1 for that slot and 0 for the others, so the result must be 0 in both
  // cases.
  for (const auto &call : g.host->calls())
    EXPECT_EQ(std::count(call.args.begin(), call.args.end(), stray) - (call.slot == SlotElementService28), 0)
        << ServiceSlotName(call.slot);
}

// The fixture's bar callback reads its own slot at the start and the
// gauge-level slot after refreshing it: the sum shows both values as the
// host served them.
TEST(FrameFixture, CallbackReadsOwnSlotThenRefreshedLevelSlot) {
  LoadedGauge g(FixtureModulePath());
  // The three values differ, so a read of the wrong variable shows in the sum or the needle. 0.5,
  // 40 and 40.5 are exact in binary, which allows EXPECT_EQ on doubles.
  g.host->SetVar(2, 0.5);
  g.host->SetVar(73, 40.0);
  g.host->SetVar(349, 7.0);
  g.session->Install(0);
  auto drives = g.session->UpdateElements();
  ASSERT_EQ(drives.size(), 3u);     // tape, bar, needle
  EXPECT_EQ(drives[1].x, 1.0);      // the bar's x axis
  EXPECT_EQ(drives[1].y, 40.5);     // the bar's y axis: variable 73 plus variable 2
  EXPECT_EQ(drives[2].needle, 7.0); // the needle's own variable
  EXPECT_TRUE(g.session->errors().empty());
}

} // namespace

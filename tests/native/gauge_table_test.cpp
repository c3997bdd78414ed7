// Linkage's gauge_table as the reading layer takes it, on records laid out
// here in one data section, and how a selector picks one of the gauges.
#include <gtest/gtest.h>

#include <cstring>

#include "module_gauges.h"
#include "record_tree.h"

namespace {

constexpr uint32_t PeScnData = 0xC0000040; // initialised, readable, writable

// One section of data holding a GaugeHeader, then a Linkage whose
// gauge_table lists `count` times that header and then its null end, or,
// when `ended` is false, runs to the section's end without one.
struct Records {
  static constexpr size_t HeaderWords = sizeof(GaugeHeader) / 4;
  static constexpr size_t TableWord = HeaderWords + offsetof(LinkageRecord, gauge_table) / 4;
  std::vector<uint32_t> words;
  PeFile pe;
  Records(size_t count, bool ended) : words(TableWord + count + (ended ? 1 : 0), 0) {
    for (size_t i = 0; i < count; ++i)
      words[TableWord + i] = uint32_t(reinterpret_cast<uintptr_t>(words.data()));
    pe.sections = {{.name = ".data",
                    .virtual_address = 0,
                    .virtual_size = uint32_t(words.size() * 4),
                    .raw_offset = 0,
                    .raw_size = 0,
                    .characteristics = PeScnData}};
  }
  const LinkageRecord *linkage() const { return reinterpret_cast<const LinkageRecord *>(&words[HeaderWords]); }
  ImageMap map() const { return ImageMap(reinterpret_cast<uintptr_t>(words.data()), pe); }
};

TEST(GaugeTable, ListsOneTo256GaugesAndRefusesTheRest) {
  const struct {
    size_t count;
    bool ended;
    const char *refusal; // empty: read
  } cases[] = {
      {0, true, "Linkage lists no gauge"},
      {1, true, ""},
      {2, true, ""},
      {MaxModuleGauges, true, ""},
      {MaxModuleGauges + 1, true, "Linkage's gauge_table lists more than 256 gauges"},
      {3, false, "Linkage's gauge_table has no null end inside the module's data"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + (c.ended ? " ended" : " without its end"));
    Records records(c.count, c.ended);
    std::vector<GaugeHeader *> headers;
    std::string error;
    const bool read = ReadGaugeTable(records.linkage(), records.map(), &headers, &error);
    EXPECT_EQ(read, !*c.refusal) << error;
    if (read)
      EXPECT_EQ(headers.size(), c.count);
    else
      EXPECT_EQ(error, c.refusal);
  }
}

TEST(GaugeTable, AHeaderOutsideTheModuleIsNamedByItsEntry) {
  for (size_t count : {1, 3}) {
    Records records(count, true);
    records.words[Records::TableWord + count - 1] = 0x10; // far below the section
    std::vector<GaugeHeader *> headers;
    std::string error;
    EXPECT_FALSE(ReadGaugeTable(records.linkage(), records.map(), &headers, &error));
    EXPECT_EQ(error.rfind(count == 1 ? "the GaugeHeader at " : "gauge_table entry 3 at ", 0), 0u) << error;
  }
}

TEST(GaugeSelector, PositionWhenAllDigitsElseTheExactName) {
  const std::vector<ListedGauge> gauges = {{1, "Fuel"},     {2, "Fuel Flow"}, {3, "fuel"},
                                           {4, "2nd Fuel"}, {5, "12"},        {6, ""}};
  const struct {
    const char *selector;
    uint32_t position; // 0: none
  } cases[] = {{"1", 1},         {"6", 6},    {"06", 6},   {"7", 0},          {"0", 0},  {"Fuel", 1},
               {"Fuel Flow", 2}, {"fuel", 3}, {"FUEL", 0}, {"Fuel ", 0},      {"Fu", 0}, {"2nd Fuel", 4},
               {"12", 0},        {"-1", 0},   {"", 0},     {"99999999999", 0}};
  for (const auto &c : cases)
    EXPECT_EQ(SelectGauge(gauges, c.selector), c.position) << '"' << c.selector << '"';
  EXPECT_EQ(GaugeChoices({{1, "A"}, {2, "B b"}}), "1 \"A\", 2 \"B b\"");
}

} // namespace

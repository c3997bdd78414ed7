// libFuzzer target: any bytes through the PE reader, which must refuse what
// it cannot read and never read out of bounds.
#include <stddef.h>
#include <stdint.h>

#include "pe_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  PeFile pe;
  std::string error;
  if (!ParsePeFile(bytes, &pe, &error) && error.empty()) __builtin_trap(); // a refusal always says why
  return 0;
}

// libFuzzer target: any bytes read as gaugehost reads a module (PE file,
// mapped image, record tree, bitmaps, every BITMAP resource), then drawn. Whatever the reader lets
// through, the renderer must draw or refuse without a bad read.
#include <stddef.h>
#include <stdint.h>

#include <cmath>
#include <iterator>

#include "native_gauge.h"
#include "renderer.h"

namespace {
// Larger backgrounds are drawn correctly but slowly; the fuzzer's time is
// better spent on more inputs.
constexpr int MaxDrawnPixels = 512 * 512;
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  NativeGauge g;
  std::string error;
  if (!ReadNativeGauge(std::vector<uint8_t>(data, data + size), &g, &error)) {
    if (error.empty()) __builtin_trap(); // a refusal always says why
    return 0;
  }
  for (uint32_t id : g.image.ResourceIds(ResourceTypeBitmap)) { // as info --bitmaps reads them
    Bitmap b;
    LoadImageBitmap(g.image, id, &b, &error);
  }
  for (const std::u16string &name : g.image.ResourceNames(ResourceTypeBitmap)) {
    Bitmap b;
    LoadNamedImageBitmap(g.image, name, "named", &b, &error);
  }
  if (g.bitmaps[0].width * g.bitmaps[0].height > MaxDrawnPixels) return 0;
  // One drive value a run, picked by the input: the low end, past the high
  // end, or not a number (a needle's drawing is most of a run's time).
  const double drives[] = {0.0, 1e300, std::nan("")};
  const double drive = drives[size % std::size(drives)];
  RgbImage image;
  RenderGauge(g.tree, g.bitmaps, std::vector<ElementDrive>(g.tree.elements.size(), {drive, drive, drive}), &image,
              &error);
  return 0;
}

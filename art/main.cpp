// gauge_art: draws every bitmap the two gauge modules carry.
//
//   gauge_art [--font FILE] OUTDIR
//
// writes radar_tape.bmp, radar_strip.bmp, radar_window.bmp, aoa_dial.bmp and
// aoa_needle.bmp into OUTDIR. The font is a bold sans-serif face; the
// default is the one the build found.
#include <cstdio>
#include <exception>
#include <string>

#include "aoa_art.h"
#include "radar_art.h"

#ifndef GAUGE_ART_DEFAULT_FONT
#define GAUGE_ART_DEFAULT_FONT "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
#endif

int main(int argc, char **argv) {
  std::string font_path = GAUGE_ART_DEFAULT_FONT, out_dir;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--font" && i + 1 < argc)
      font_path = argv[++i];
    else if (out_dir.empty() && arg[0] != '-')
      out_dir = arg;
    else {
      std::fprintf(stderr, "usage: gauge_art [--font FILE] OUTDIR\n");
      return 2;
    }
  }
  if (out_dir.empty()) {
    std::fprintf(stderr, "usage: gauge_art [--font FILE] OUTDIR\n");
    return 2;
  }
  try {
    TextRasteriser font(font_path);
    const struct {
      const char *file;
      IndexedImage image;
    } outputs[] = {
        {"radar_tape.bmp", radar_art::DrawTape(font)}, {"radar_strip.bmp", radar_art::DrawStrip()},
        {"radar_window.bmp", radar_art::DrawWindow()}, {"aoa_dial.bmp", aoa_art::DrawDial(font)},
        {"aoa_needle.bmp", aoa_art::DrawNeedle()},
    };
    for (const auto &o : outputs) {
      std::string path = out_dir + "/" + o.file;
      if (!WriteBmp(o.image, path)) {
        std::fprintf(stderr, "gauge_art: cannot write %s\n", path.c_str());
        return 1;
      }
    }
  } catch (const std::exception &e) {
    std::fprintf(stderr, "gauge_art: %s\n", e.what());
    return 1;
  }
  return 0;
}

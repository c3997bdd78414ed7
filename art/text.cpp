#include "text.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_BBOX_H

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <vector>

namespace {

constexpr double Units26_6 = 64.0;
// Size at which the text is first measured; outlines scale linearly from it.
constexpr double ReferencePixels = 256.0;
// How far inside the box edges the outline's extremes are placed, tried in
// turn until the rasterised ink matches the box exactly.
constexpr double InsetsTried[] = {0.30, 0.25, 0.35, 0.20, 0.40, 0.15, 0.45, 0.10};

struct Bounds {
  double x_min, y_min, x_max, y_max; // pixels, y up as in FreeType
};

struct SpanTarget {
  Coverage *map;
};

void WriteSpans(int y, int count, const FT_Span *spans, void *user) {
  Coverage &map = *static_cast<SpanTarget *>(user)->map;
  int row = map.height - 1 - y; // FreeType counts rows upward
  if (row < 0 || row >= map.height) return;
  for (int i = 0; i < count; ++i)
    for (int x = spans[i].x; x < spans[i].x + spans[i].len; ++x)
      if (x >= 0 && x < map.width) map.at(x, row) = std::max(map.at(x, row), spans[i].coverage / 255.0f);
}

} // namespace

struct TextRasteriser::Impl {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  double tracking = 0.0;

  // Frees what FreeType gave, also when the constructor failed half way.
  ~Impl() {
    if (face) FT_Done_Face(face);
    if (library) FT_Done_FreeType(library);
  }

  void SetSize(double x_pixels, double y_pixels) const {
    if (FT_Set_Char_Size(face, FT_F26Dot6(std::lround(x_pixels * Units26_6)),
                         FT_F26Dot6(std::lround(y_pixels * Units26_6)), 72, 72))
      throw std::runtime_error("FreeType cannot set the size");
  }

  // Calls `use` with each glyph's outline placed at its pen position (26.6
  // units, origin at 0,0) at the size set last.
  template <typename Use> void EachOutline(const std::string &text, Use use) const {
    FT_Pos pen = 0;
    const FT_Pos em = FT_MulFix(face->units_per_EM, face->size->metrics.x_scale);
    const FT_Pos extra = std::lround(tracking * double(em));
    for (unsigned char c : text) {
      FT_UInt index = FT_Get_Char_Index(face, c);
      if (FT_Load_Glyph(face, index, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP))
        throw std::runtime_error("FreeType cannot load a glyph");
      FT_Outline *outline = &face->glyph->outline;
      FT_Outline_Translate(outline, pen, 0);
      use(outline);
      pen += face->glyph->advance.x + extra;
    }
  }

  Bounds Measure(const std::string &text) const {
    Bounds b{1e9, 1e9, -1e9, -1e9};
    EachOutline(text, [&](FT_Outline *outline) {
      if (outline->n_points == 0) return;
      FT_BBox box;
      FT_Outline_Get_BBox(outline, &box);
      b.x_min = std::min(b.x_min, box.xMin / Units26_6);
      b.y_min = std::min(b.y_min, box.yMin / Units26_6);
      b.x_max = std::max(b.x_max, box.xMax / Units26_6);
      b.y_max = std::max(b.y_max, box.yMax / Units26_6);
    });
    return b;
  }

  // Rasterises with the text's origin moved by (dx, dy) pixels, y up.
  Coverage Draw(const std::string &text, double dx, double dy, int width, int height) const {
    Coverage map(width, height);
    SpanTarget target{&map};
    FT_Pos sx = std::lround(dx * Units26_6), sy = std::lround(dy * Units26_6);
    EachOutline(text, [&](FT_Outline *outline) {
      FT_Outline_Translate(outline, sx, sy);
      FT_Raster_Params params{};
      params.flags = FT_RASTER_FLAG_AA | FT_RASTER_FLAG_DIRECT | FT_RASTER_FLAG_CLIP;
      params.gray_spans = WriteSpans;
      params.user = &target;
      params.clip_box = {0, 0, width, height};
      FT_Outline_Render(library, outline, &params);
    });
    return map;
  }
};

TextRasteriser::TextRasteriser(const std::string &font_path) : impl_(std::make_unique<Impl>()) {
  if (FT_Init_FreeType(&impl_->library)) throw std::runtime_error("FreeType does not start");
  if (FT_New_Face(impl_->library, font_path.c_str(), 0, &impl_->face))
    throw std::runtime_error("FreeType cannot open the font " + font_path);
}

TextRasteriser::~TextRasteriser() = default;

Coverage TextRasteriser::Render(const std::string &text, const PixelBox &box, TextFit fit, int map_width,
                                int map_height, double tracking) const {
  impl_->tracking = tracking;
  impl_->SetSize(ReferencePixels, ReferencePixels);
  const Bounds ref = impl_->Measure(text);
  const double ref_w = ref.x_max - ref.x_min, ref_h = ref.y_max - ref.y_min;
  for (double inset : InsetsTried) {
    // Outline extent wanted: the box less the inset at each side.
    const double want_h = box.height() - 2 * inset;
    double want_w = box.width() - 2 * inset;
    double y_scale = want_h / ref_h;
    double x_scale = want_w / ref_w;
    if (fit == TextFit::HeightCentred) {
      x_scale = std::min(y_scale, x_scale);
      want_w = ref_w * x_scale;
    }
    impl_->SetSize(ReferencePixels * x_scale, ReferencePixels * y_scale);
    const Bounds b = impl_->Measure(text);
    // Place the outline: its left edge `inset` into the box (or centred),
    // its top `inset` below the box's top row. Map y runs down, FreeType's up.
    const double left = fit == TextFit::Exact ? box.left + inset : box.left + (box.width() - (b.x_max - b.x_min)) / 2;
    const double top_from_bottom = map_height - (box.top + inset);
    Coverage map = impl_->Draw(text, left - b.x_min, top_from_bottom - b.y_max, map_width, map_height);
    PixelBox ink = InkBox(map);
    bool rows_ok = ink.top == box.top && ink.bottom == box.bottom;
    bool cols_ok = fit == TextFit::Exact ? ink.left == box.left && ink.right == box.right
                                         : ink.left >= box.left && ink.right <= box.right;
    if (rows_ok && cols_ok) return map;
  }
  throw std::runtime_error("cannot fit \"" + text + "\" to its box");
}

PixelBox InkBox(const Coverage &map) {
  PixelBox box{map.width, map.height, -1, -1};
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x)
      if (map.at(x, y) > 0) {
        box.left = std::min(box.left, x);
        box.right = std::max(box.right, x);
        box.top = std::min(box.top, y);
        box.bottom = std::max(box.bottom, y);
      }
  if (box.right < 0) box = {-1, -1, -1, -1};
  return box;
}

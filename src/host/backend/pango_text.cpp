// host/backend/pango_text.cpp
//
// Layouts are made in a context of our own font map with metric hinting off
// and unrounded glyph positions, so a layout measured once is valid at any
// device scale and can be drawn on every cairo context without reshaping.
#include "host/backend/pango_text.h"

#include <pango/pangocairo.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>
#include <unordered_map>

namespace vumo_ui {
namespace {

constexpr const char* FONT_FAMILIES = "DejaVu Sans, Noto Sans";
constexpr double FADE_WIDTH = 16.0;

// Runs are single lines of UTF-8: invalid bytes become U+FFFD and a NUL
// becomes the visible symbol U+2400, which pango would otherwise cut at.
std::string sanitise(std::string_view text) {
  std::string out;
  // Valid input is copied as is. Otherwise g_utf8_make_valid returns a new allocation with each
  // invalid sequence replaced by U+FFFD, which is copied and then released with g_free.
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    out.assign(text);
  } else {
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    out.assign(valid);
    g_free(valid);
  }
  // The rebuild runs only when a NUL is present. Each NUL byte becomes the three UTF-8 bytes of
  // U+2400 and every other byte is copied unchanged, so the four bytes "a\0b" plus a trailing
  // character grow by two bytes per NUL; "a\0b" alone becomes five bytes.
  if (out.find('\0') != std::string::npos) {
    std::string replaced;
    for (const char ch : out) {
      if (ch == '\0') {
        replaced += "\u2400";
      } else {
        replaced += ch;
      }
    }
    out = std::move(replaced);
  }
  return out;
}

}  // namespace

#if defined(__SANITIZE_ADDRESS__)
// Fontconfig parses its configuration once into process-wide memory that it
// never frees; the leak checker of sanitizer builds is told so here, in the
// file every program that shapes text links.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n";
}
#endif

// Shares one font map and context across every layout and owns the layout cache. `lru` holds the
// single reference to each layout, most recent first, and `index` maps each key to its list node,
// so both must always be changed together.
struct PangoTextRenderer::Impl {
  struct Shaped {
    std::string key;
    PangoLayout* layout = nullptr;
    double width = 0;
    double height = 0;
  };

  PangoFontMap* font_map = nullptr;
  PangoContext* context = nullptr;
  double text_scale = 1.0;
  std::size_t capacity = DEFAULT_CACHE_CAPACITY;
  std::list<Shaped> lru;  // most recently used first
  std::unordered_map<std::string, std::list<Shaped>::iterator> index;

  // A capacity of zero is raised to one so that get() never evicts the entry it has just inserted
  // before returning it.
  Impl(double scale, std::size_t cap) : text_scale(scale), capacity(cap == 0 ? 1 : cap) {
    font_map = pango_cairo_font_map_new();
    context = pango_font_map_create_context(font_map);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    // The context keeps its own copy of these options, so the local object can be destroyed right
    // after.
    pango_cairo_context_set_font_options(context, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(context, FALSE);
  }

  ~Impl() {
    clear();
    g_object_unref(context);
    g_object_unref(font_map);
  }

  void clear() {
    for (Shaped& s : lru) g_object_unref(s.layout);
    lru.clear();
    index.clear();
  }

  // The key is the eight raw bytes of the size's bit pattern followed by the text bytes. The
  // fixed-length prefix keeps sizes apart, so ("x", 13.0) and ("x", 13.5) never share an entry;
  // sizes that compare equal but differ in bits, such as 0.0 and -0.0, get separate entries.
  static std::string make_key(std::string_view text, double size) {
    std::string key(sizeof(double), '\0');
    const auto bits = std::bit_cast<std::uint64_t>(size);
    std::memcpy(key.data(), &bits, sizeof bits);
    key.append(text);
    return key;
  }

  // The returned reference points into the list and stays valid only until a later get() evicts it
  // or clear() runs. On a hit, splice moves the node to the front without invalidating the
  // iterator stored in `index`.
  const Shaped& get(std::string_view text, double size) {
    std::string key = make_key(text, size);
    if (auto it = index.find(key); it != index.end()) {
      lru.splice(lru.begin(), lru, it->second);
      return *it->second;
    }
    PangoLayout* layout = pango_layout_new(context);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoFontDescription* desc = pango_font_description_from_string(FONT_FAMILIES);
    // The size is multiplied by the text scale and floored at one pixel, so 13 at scale 2 gives 26
    // px; pango takes absolute sizes in PANGO_SCALE units.
    const double px = std::max(1.0, size * text_scale);
    pango_font_description_set_absolute_size(desc, px * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const std::string clean = sanitise(text);
    pango_layout_set_text(layout, clean.data(), static_cast<int>(clean.size()));
    PangoRectangle logical;
    // The logical rectangle gives the advance width and the line height. An empty text still has
    // the font's line height, which line_height() relies on.
    pango_layout_get_extents(layout, nullptr, &logical);

    Shaped shaped{std::move(key), layout, static_cast<double>(logical.width) / PANGO_SCALE,
                  static_cast<double>(logical.height) / PANGO_SCALE};
    lru.push_front(std::move(shaped));
    index.emplace(lru.front().key, lru.begin());
    // Eviction runs after insertion and drops from the back, the least recently used entry. With
    // capacity 8, a ninth distinct key unrefs the oldest layout, and the new front entry survives
    // because capacity is at least one.
    while (lru.size() > capacity) {
      index.erase(lru.back().key);
      g_object_unref(lru.back().layout);
      lru.pop_back();
    }
    return lru.front();
  }
};

PangoTextRenderer::PangoTextRenderer(double text_scale, std::size_t cache_capacity)
    : impl_(std::make_unique<Impl>(text_scale, cache_capacity)) {}

PangoTextRenderer::~PangoTextRenderer() = default;

double PangoTextRenderer::measure(std::string_view text, double size) {
  // Empty text returns zero without shaping or adding a cache entry.
  if (text.empty()) return 0;
  return impl_->get(text, size).width;
}

void PangoTextRenderer::draw_text(Scene& scene, std::string_view text, const Color& color,
                                  Point top_left, double size, std::optional<double> max_width) {
  scene.text(TextRun{std::string(text), color, top_left, size, max_width});
}

double PangoTextRenderer::line_height(double size) {
  // Shapes the empty string, so the result is the font's line height at this size, cached once per
  // size.
  return impl_->get({}, size).height;
}

void PangoTextRenderer::render(cairo_t* cr, const TextRun& run) {
  // Nothing is drawn for an empty run or for a colour with no positive alpha.
  if (run.text.empty() || run.color.a <= 0) return;
  const Impl::Shaped& shaped = impl_->get(run.text, run.size);
  const Color& c = run.color;
  cairo_save(cr);
  // An over-long run is clipped to the limit and painted with a horizontal gradient that goes from
  // full colour to transparent over the last `fade` units. With a 60-unit limit the fade runs from
  // x+44 to x+60; a 20-unit limit fades over its last 10 units.
  if (run.max_width && shaped.width > *run.max_width) {
    const double w = std::max(0.0, *run.max_width);
    cairo_rectangle(cr, run.top_left.x, run.top_left.y, w, shaped.height);
    cairo_clip(cr);
    const double fade = std::min(FADE_WIDTH, w * 0.5);
    cairo_pattern_t* gradient =
        cairo_pattern_create_linear(run.top_left.x + w - fade, 0, run.top_left.x + w, 0);
    cairo_pattern_add_color_stop_rgba(gradient, 0, c.r, c.g, c.b, c.a);
    cairo_pattern_add_color_stop_rgba(gradient, 1, c.r, c.g, c.b, 0);
    cairo_set_source(cr, gradient);
    cairo_pattern_destroy(gradient);
  } else {
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a);
  }
  // pango_cairo_show_layout draws from the current point as the layout's top-left. The surrounding
  // save and restore undo the clip and the source.
  cairo_move_to(cr, run.top_left.x, run.top_left.y);
  pango_cairo_show_layout(cr, shaped.layout);
  cairo_restore(cr);
}

void PangoTextRenderer::set_text_scale(double text_scale) {
  // Every cached layout was shaped at the old pixel size, so a real change empties the cache;
  // setting the same scale keeps it.
  if (text_scale == impl_->text_scale) return;
  impl_->text_scale = text_scale;
  impl_->clear();
}

double PangoTextRenderer::text_scale() const {
  return impl_->text_scale;
}

int PangoTextRenderer::unknown_glyphs(std::string_view text, double size) {
  return pango_layout_get_unknown_glyphs_count(impl_->get(text, size).layout);
}

double PangoTextRenderer::scale() const {
  return impl_->text_scale;
}

std::size_t PangoTextRenderer::cached_layouts() const {
  return impl_->lru.size();
}

}  // namespace vumo_ui

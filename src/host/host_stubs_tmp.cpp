// TEMPORARY: minimal stand-ins for the scene, text, colour, clipboard and
// accessibility layers written on another branch, so this branch links and
// its tests run. Deleted before the branch is merged.
#include <cairo.h>

#include <cstdlib>

#include "host/access.h"
#include "host/colors.h"
#include "host/render_backend.h"
#include "host/scene.h"
#include "host/text.h"
#include "host/widgets.h"

namespace vumo_ui {

// Folds each byte in with XOR, then multiplies, wrapping modulo 2^64 through unsigned arithmetic.
// After the last byte it folds in one more byte, 0xff. The same id always gives the same value,
// and the order of its bytes changes the result.
std::uint64_t access_id(std::string_view control_id) {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (unsigned char c : control_id) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  h ^= 0xffu;
  h *= 0x100000001b3ULL;
  return h;
}

// Linear scan with an exact text comparison; a node with no states has none.
bool AccessNode::has_state(std::string_view s) const {
  for (const auto& st : states)
    if (st == s) return true;
  return false;
}

// Depth-first, this node before its children and children in order, so the first match in that
// order wins. Nodes without a control_id never match, and the result is null when no node does.
const AccessNode* AccessNode::find(std::string_view id) const {
  if (control_id && *control_id == id) return this;
  for (const auto& c : children)
    if (const auto* f = c.find(id)) return f;
  return nullptr;
}

// Gives the theme's text colour whatever surface colour is passed.
Color Colors::on_surface(const Color&) const {
  return text;
}

// Starts from a default-built Theme and sets only the background, text and accent colours.
Theme Theme::dark_theme() {
  Theme t;
  t.colors.background = Color::rgb8(30, 30, 34);
  t.colors.text = Color::rgb8(230, 230, 230);
  t.colors.accent = Color::rgb8(80, 140, 240);
  return t;
}
// Built from the dark theme, so the accent and every unset field are shared; only the flag,
// background and text change.
Theme Theme::light_theme() {
  Theme t = dark_theme();
  t.dark = false;
  t.colors.background = Color::rgb8(250, 250, 250);
  t.colors.text = Color::rgb8(20, 20, 20);
  return t;
}
Theme Theme::from_environment() {
  return dark_theme();
}

namespace {
// Keeps the clipboard text in this process's memory.
class LocalClipboard final : public Clipboard {
 public:
  std::string get() override { return text_; }
  void set(std::string_view t) override { text_ = std::string(t); }

 private:
  std::string text_;
};
// Answers clipboard() whenever nothing is installed through set_clipboard.
LocalClipboard g_local;
Clipboard* g_clipboard = nullptr;

// Maps each Scene call onto cairo path calls on `cr_`. Every drawing call sets the source colour
// first, because the cairo context keeps whatever source the previous call left.
class StubCairoScene final : public Scene {
 public:
  explicit StubCairoScene(cairo_t* cr) : cr_(cr) {}
  void fill_rect(const Rect& r, const Color& c) override {
    set(c);
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    cairo_fill(cr_);
  }
  void stroke_rect(const Rect& r, const Color& c, double w) override {
    set(c);
    cairo_set_line_width(cr_, w);
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    cairo_stroke(cr_);
  }
  void fill_rounded_rect(const Rect& r, double, const Color& c) override { fill_rect(r, c); }
  void stroke_rounded_rect(const Rect& r, double, const Color& c, double w) override {
    stroke_rect(r, c, w);
  }
  void fill_circle(Point p, double radius, const Color& c) override {
    set(c);
    // A full turn, from 0 to 2π radians, closes the circle.
    cairo_arc(cr_, p.x, p.y, radius, 0, 6.283185307179586);
    cairo_fill(cr_);
  }
  void stroke_circle(Point p, double radius, const Color& c, double w) override {
    set(c);
    cairo_set_line_width(cr_, w);
    cairo_arc(cr_, p.x, p.y, radius, 0, 6.283185307179586);
    cairo_stroke(cr_);
  }
  void line(Point a, Point b, const Color& c, double w) override {
    set(c);
    cairo_set_line_width(cr_, w);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    cairo_stroke(cr_);
  }
  // cairo_save before the clip lets pop_clip undo it with cairo_restore, so pushes and pops must
  // pair. cairo_clip intersects with the clip already there, so nested clips narrow.
  void push_clip(const Rect& r, double) override {
    cairo_save(cr_);
    cairo_rectangle(cr_, r.x0, r.y0, r.width(), r.height());
    cairo_clip(cr_);
  }
  void pop_clip() override { cairo_restore(cr_); }
  void text(const TextRun& run) override {
    set(run.color);
    cairo_set_font_size(cr_, run.size);
    // cairo_show_text starts at the baseline, so the baseline is put one font size below the run's
    // top edge.
    cairo_move_to(cr_, run.top_left.x, run.top_left.y + run.size);
    cairo_show_text(cr_, run.text.c_str());
  }

 private:
  void set(const Color& c) { cairo_set_source_rgba(cr_, c.r, c.g, c.b, c.a); }
  cairo_t* cr_;
};
}  // namespace

// Does not own the installed clipboard; set_clipboard(nullptr) goes back to the local one.
Clipboard& clipboard() {
  return g_clipboard ? *g_clipboard : g_local;
}
void set_clipboard(Clipboard* c) {
  g_clipboard = c;
}

double MonoTextRenderer::measure(std::string_view text, double size) {
  return static_cast<double>(utf8_length(text)) * 0.6 * size;
}
void MonoTextRenderer::draw_text(Scene& scene, std::string_view text, const Color& color,
                                 Point top_left, double size, std::optional<double> max_width) {
  scene.text(TextRun{std::string(text), color, top_left, size, max_width});
}

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xc0) != 0x80) ++n;
  return n;
}

// The scene keeps `cr` only as a pointer and never destroys it.
std::unique_ptr<Scene> make_cairo_scene(cairo_t* cr, TextRenderer&) {
  return std::make_unique<StubCairoScene>(cr);
}
// Every character then measures 0.6 × size at scale 1.
std::unique_ptr<TextRenderer> make_text_renderer(const Theme&) {
  return std::make_unique<MonoTextRenderer>();
}

}  // namespace vumo_ui

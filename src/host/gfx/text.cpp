// host/gfx/text.cpp
//
// The deterministic text renderer of tests and the UTF-8 helpers every
// widget uses for character positions.
#include "host/gfx/text.h"

#include <string>

namespace vumo_ui {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

}  // namespace

std::size_t utf8_length(std::string_view text) {
  std::size_t n = 0;
  for (const char ch : text) {
    if (!is_continuation(static_cast<unsigned char>(ch))) ++n;
  }
  return n;
}

std::string_view utf8_prefix(std::string_view text, std::size_t n) {
  std::size_t seen = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (!is_continuation(static_cast<unsigned char>(text[i]))) {
      if (seen == n) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

std::string elide(TextRenderer& renderer, std::string_view text, double size, double max_width) {
  if (renderer.measure(text, size) <= max_width) return std::string(text);
  constexpr std::string_view ELLIPSIS = "\u2026";
  if (renderer.measure(ELLIPSIS, size) > max_width) return {};
  // The longest prefix, by characters, that fits with the ellipsis: widths
  // grow with the prefix, so a binary search finds it.
  std::size_t low = 0;
  std::size_t high = utf8_length(text);
  while (low < high) {
    const std::size_t mid = (low + high + 1) / 2;
    std::string candidate(utf8_prefix(text, mid));
    candidate += ELLIPSIS;
    if (renderer.measure(candidate, size) <= max_width) {
      low = mid;
    } else {
      high = mid - 1;
    }
  }
  std::string kept(utf8_prefix(text, low));
  // No dangling space before the ellipsis.
  while (!kept.empty() && kept.back() == ' ') kept.pop_back();
  return kept + std::string(ELLIPSIS);
}

double MonoTextRenderer::measure(std::string_view text, double size) {
  return static_cast<double>(utf8_length(text)) * 0.6 * size;
}

void MonoTextRenderer::draw_text(Scene& scene, std::string_view text, const Color& color,
                                 Point top_left, double size, std::optional<double> max_width) {
  scene.text(TextRun{std::string(text), color, top_left, size, max_width});
}

}  // namespace vumo_ui

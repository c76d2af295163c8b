// host/gfx/text.cpp
//
// The deterministic text renderer of tests, the UTF-8 helpers every
// widget uses for character positions, shortening and wrapping.
#include "host/gfx/text.h"

#include <string>
#include <vector>

#include "base/utf8.h"

namespace vumo_ui {
namespace {

bool is_continuation(unsigned char c) {
  return (c & 0xc0) == 0x80;
}

// Bytes of the character at `i` (one for a byte that starts none).
std::size_t utf8_char_length(std::string_view text, std::size_t i) {
  return base::utf8_decode_at(text, i).second;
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

std::vector<std::string> wrap_text(TextRenderer& renderer, std::string_view text, double size,
                                   double width) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view paragraph = text.substr(start, end - start);
    start = end + 1;
    if (paragraph.empty()) {
      lines.emplace_back();
      continue;
    }
    while (!paragraph.empty()) {
      if (renderer.measure(paragraph, size) <= width) {
        lines.emplace_back(paragraph);
        break;
      }
      // The longest prefix that fits, ending at a space when there is one.
      std::size_t fits = 0;
      std::size_t last_space = std::string_view::npos;
      for (std::size_t i = 0; i < paragraph.size();) {
        const std::size_t next = i + utf8_char_length(paragraph, i);
        if (renderer.measure(paragraph.substr(0, next), size) > width) break;
        if (paragraph[i] == ' ') last_space = i;
        fits = next;
        i = next;
      }
      std::size_t cut = last_space != std::string_view::npos && last_space > 0 ? last_space : fits;
      if (cut == 0) cut = utf8_char_length(paragraph, 0);  // not even one character fits
      lines.emplace_back(paragraph.substr(0, cut));
      paragraph.remove_prefix(cut);
      while (!paragraph.empty() && paragraph.front() == ' ') paragraph.remove_prefix(1);
    }
  }
  return lines;
}

double MonoTextRenderer::measure(std::string_view text, double size) {
  return static_cast<double>(utf8_length(text)) * 0.6 * size;
}

void MonoTextRenderer::draw_text(Scene& scene, std::string_view text, const Color& color,
                                 Point top_left, double size, std::optional<double> max_width) {
  scene.text(TextRun{std::string(text), color, top_left, size, max_width});
}

}  // namespace vumo_ui

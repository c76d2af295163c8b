// views/testing_renderer.h
//
// A deterministic text renderer for the view tests: every character (not
// byte) is `factor` × size wide, runs are recorded on the scene unchanged,
// and the scale factor is chosen by the test.
#pragma once

#include <string>

#include "host/gfx/scene.h"
#include "host/gfx/text.h"

namespace db_client::testing {

class FixedWidthRenderer final : public vumo_ui::TextRenderer {
 public:
  explicit FixedWidthRenderer(double factor = 1.0, double scale = 1.0)
      : factor_(factor), scale_(scale) {}

  static std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
    return n;
  }
  [[nodiscard]] double measure(std::string_view text, double size) override {
    return static_cast<double>(characters(text)) * factor_ * size;
  }
  void draw_text(vumo_ui::Scene& scene, std::string_view text, const vumo_ui::Color& color,
                 vumo_ui::Point top_left, double size, std::optional<double> max_width) override {
    scene.text(vumo_ui::TextRun{std::string(text), color, top_left, size, max_width});
  }
  [[nodiscard]] double scale() const override { return scale_; }

 private:
  double factor_;
  double scale_;
};

// The recorded operations of one kind, in order.
inline std::vector<vumo_ui::SceneOp> ops_of(const vumo_ui::RecordingScene& scene,
                                            vumo_ui::SceneOp::Kind kind) {
  std::vector<vumo_ui::SceneOp> out;
  for (const auto& op : scene.ops()) {
    if (op.kind == kind) out.push_back(op);
  }
  return out;
}

}  // namespace db_client::testing

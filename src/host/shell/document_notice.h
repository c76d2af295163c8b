// host/shell/document_notice.h
//
// The document host's notice (changes that are not being saved, a damaged
// log of another participant) as a strip across the top of the window and
// as an "alert" node in the accessibility tree, so it is seen and heard
// whatever the program shows. UI thread only.
#pragma once

#include <optional>
#include <string>

#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"

namespace vumo_ui {

inline constexpr std::string_view DOCUMENT_NOTICE_ID = "vumo.document-notice";

class DocumentNotice {
 public:
  // Returns true when the text changed (a frame is then due).
  bool set(std::optional<std::string> text);
  [[nodiscard]] const std::optional<std::string>& text() const { return text_; }
  // Draws the strip (nothing without a notice) and keeps its rectangle.
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& window);
  // The alert node; none without a notice.
  [[nodiscard]] std::optional<AccessNode> accessibility() const;

 private:
  std::optional<std::string> text_;
  Rect rect_{};
};

}  // namespace vumo_ui

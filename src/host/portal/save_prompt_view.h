// host/portal/save_prompt_view.h
//
// The in-window file prompt: when the desktop has no file chooser portal, a
// save or open request is answered here — a small dialog with the
// request's title, a path field (prefilled with the suggested file name in
// the current folder to save, with the current folder to open), and the
// accept button and Cancel. A save to a path where a file exists is
// answered only once the user confirms replacing it (Save again, or Enter
// again; any edit or Escape asks again). Keyboard first (Enter accepts,
// Escape cancels, Tab completes the path and lists the matching names) and
// reachable through accessibility ids "save-prompt.*". UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/portal/file_portal.h"
#include "host/ui/access.h"
#include "host/ui/widgets.h"

namespace vumo_ui {

class SavePromptView {
 public:
  SavePromptView();
  // Takes the next waiting prompt from `queue` when none is shown.
  void poll(SavePromptQueue& queue);
  [[nodiscard]] bool is_open() const { return prompt_.has_value(); }
  // The path waiting for the confirmation that it may be replaced.
  [[nodiscard]] const std::optional<std::string>& replacing() const { return replacing_; }
  // While open every event goes here.
  void handle_event(const Event& event);
  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& window);
  [[nodiscard]] AccessNode accessibility() const;
  bool action(std::string_view control_id, ActionKind kind,
              const std::optional<std::string>& value);

 private:
  void save();
  void cancel();
  void complete();
  [[nodiscard]] bool opens() const;

  std::optional<SavePrompt> prompt_;
  std::optional<std::string> replacing_;
  std::vector<std::string> candidates_;  // shown after a Tab
  TextInput path_;
  Rect box_, save_rect_, cancel_rect_;
};

}  // namespace vumo_ui

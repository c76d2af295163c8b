// views/popup_menu.h
//
// A context menu: a short list of commands opened at the pointer (or at a
// cell, from the keyboard), chosen by pointer or by Up/Down and Enter, and
// closed by Escape or a press elsewhere. Each entry carries the intent it
// stands for. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/ui/access.h"
#include "host/ui/events.h"
#include "views/workspace_region.h"

namespace db_client {

struct MenuEntry {
  std::string id;  // control id suffix: "db.menu:{id}"
  std::string label;
  std::string shortcut;  // shown at the right, may be empty
  WorkspaceIntent intent;
  bool separator_before = false;
};

class PopupMenu {
 public:
  // At text scale 1; both grow with the scale.
  inline static constexpr double WIDTH = 250;
  inline static constexpr double ENTRY_HEIGHT = 26;

  // Opens at `at`, moved inside `window` when it would not fit, laid out
  // for `text_scale`.
  void open(vumo_ui::Point at, std::vector<MenuEntry> entries, const vumo_ui::Rect& window,
            double text_scale = 1.0);
  void close() { entries_.clear(); }
  [[nodiscard]] bool is_open() const { return !entries_.empty(); }
  [[nodiscard]] const std::vector<MenuEntry>& entries() const { return entries_; }
  [[nodiscard]] std::optional<std::size_t> highlighted() const { return highlighted_; }

  void draw(const Canvas& canvas) const;
  // While open, every event comes here. The chosen entry's intent comes
  // back in the outcome; the menu then closes.
  EventOutcome handle_event(const vumo_ui::Event& event);
  [[nodiscard]] vumo_ui::AccessNode accessibility() const;
  bool action(std::string_view control_id, vumo_ui::ActionKind kind, EventOutcome& out);

 private:
  [[nodiscard]] std::optional<std::size_t> entry_at(vumo_ui::Point p) const;
  [[nodiscard]] vumo_ui::Rect entry_rect(std::size_t index) const;
  void choose(std::size_t index, EventOutcome& out);

  [[nodiscard]] double entry_height() const { return ENTRY_HEIGHT * scale_; }

  std::vector<MenuEntry> entries_;
  double scale_ = 1.0;
  vumo_ui::Rect box_;
  std::optional<std::size_t> highlighted_;
};

}  // namespace db_client

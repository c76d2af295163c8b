// host/shell/command_palette.h
//
// The command palette (Control+K): opened, it lists the commands that apply
// now (AppWidget::commands); type to search every provider of the
// application, Enter runs the chosen result's default verb, Tab (or Right)
// lists every verb of its resource, a verb with an argument asks for its text
// (label and suggested value), a destructive verb asks for confirmation, an
// unavailable verb shows its message, and a tracked operation shows progress
// until it ends — Escape cancels it. Keyboard first; it has its own
// accessibility nodes. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/actions/action_resource.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/search/search_catalog.h"
#include "host/shell/app_widget.h"
#include "host/shell/verb_runner.h"
#include "host/ui/access.h"
#include "host/ui/widgets.h"

namespace vumo_ui {

class CommandPalette {
 public:
  enum class Mode { Search, Verbs, Argument, Confirm, Running, Message };

  CommandPalette();

  [[nodiscard]] bool is_open() const { return open_; }
  void open(AppWidget& widget);
  void close();
  [[nodiscard]] Mode mode() const { return mode_; }

  // While open every event goes here.
  void handle_event(const Event& event, AppWidget& widget, VerbRunner& runner);
  // Follows a running verb; call once per update.
  void tick(VerbRunner& runner);
  [[nodiscard]] bool needs_frame() const { return open_ && mode_ == Mode::Running; }

  void draw(Scene& scene, TextRenderer& renderer, const Theme& theme, const Rect& window);
  [[nodiscard]] AccessNode accessibility() const;
  // Actions on "palette.*" ids; true when handled.
  bool action(std::string_view control_id, ActionKind kind, const std::optional<std::string>& value,
              AppWidget& widget, VerbRunner& runner);

  // For tests and automation.
  [[nodiscard]] const std::vector<SearchResult>& results() const { return results_; }
  [[nodiscard]] const std::string& message() const { return message_; }
  [[nodiscard]] std::size_t selected() const { return selected_; }

 private:
  void search(AppWidget& widget);
  void choose_result(std::size_t index, bool default_verb, AppWidget& widget, VerbRunner& runner);
  void choose_verb(std::size_t index, VerbRunner& runner);
  void begin_verb(const vumo_actions::Verb& verb, VerbRunner& runner);
  void run(VerbRunner& runner);
  void show_outcome(const VerbOutcome& outcome);
  [[nodiscard]] std::size_t list_size() const;

  bool open_ = false;
  Mode mode_ = Mode::Search;
  TextInput query_;
  TextInput argument_;
  std::vector<SearchResult> results_;
  std::size_t selected_ = 0;
  std::optional<vumo_actions::Resource> resource_;
  std::optional<vumo_actions::Verb> verb_;
  std::string message_;
  bool message_is_error_ = false;
  Rect box_;
};

}  // namespace vumo_ui

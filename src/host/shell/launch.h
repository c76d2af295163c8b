// host/shell/launch.h
//
// Starting an application: the launch record the program fills in, the
// parsed command line, the App handle given to the setup hook, and
// run_or_exit, which owns the process from then on.
//
// Host settings (environment): VUMO_DOC_DIR, VUMO_AUTOMATION_SOCKET,
// VUMO_SCREENSHOT, VUMO_WINDOW_SIZE, VUMO_THEME, VUMO_TEXT_SCALE, VUMO_PICK_PATH.
// Without VUMO_THEME (and outside screenshots) the theme follows the
// desktop's colour-scheme preference (Settings portal). A window (not a
// screenshot) is offered to screen readers on the accessibility bus when
// the desktop has one; NO_AT_BRIDGE=1 turns that off, as for other toolkits.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/actions/action_registry.h"
#include "host/doc/document_host.h"
#include "host/shell/app_widget.h"

namespace vumo_ui {

class LaunchArgs {
 public:
  LaunchArgs(std::vector<std::string> args, std::optional<std::uint32_t> initial_width)
      : args_(std::move(args)), initial_width_(initial_width) {}
  // True when `flag` was given on the command line.
  [[nodiscard]] bool has(std::string_view flag) const;
  // The window's initial width when known (VUMO_WINDOW_SIZE or the default size).
  [[nodiscard]] std::optional<std::uint32_t> initial_width() const { return initial_width_; }

 private:
  std::vector<std::string> args_;
  std::optional<std::uint32_t> initial_width_;
};

class App {
 public:
  void set_window_title(std::string title) { title_ = std::move(title); }
  [[nodiscard]] const std::string& window_title() const { return title_; }
  [[nodiscard]] vumo_actions::ActionRegistry& action_registry_mut() { return registry_; }
  [[nodiscard]] const vumo_actions::ActionRegistry& action_registry() const { return registry_; }

 private:
  std::string title_;
  vumo_actions::ActionRegistry registry_;
};

struct LaunchConfig {
  std::string application_id;
  std::vector<std::string> switches;
  std::vector<std::string> further_list_1;
  std::vector<std::string> further_list_2;
  std::vector<std::string> further_list_3;
  std::vector<std::string> further_list_4;
  std::function<std::unique_ptr<AppWidget>()> workspace_factory;
  std::function<std::unique_ptr<AppWidget>(const LaunchArgs&)> root_view;
  std::function<void(App&)> setup;
  std::function<std::pair<int, int>()> default_window_size;
  PersistenceOpener persistence_opener;
  bool host_switch_1 = false;
  bool host_switch_2 = true;
  bool host_switch_3 = true;
};

namespace launch {
// Parses the command line, opens the document and the window, runs the
// setup hook and the root-view builder, runs the event loop, and returns the
// process exit status (main returns it).
int run_or_exit(LaunchConfig config, int argc, char** argv);
// VUMO_WINDOW_SIZE's "WIDTHxHEIGHT" (each 1…16384); none when malformed.
[[nodiscard]] std::optional<std::pair<int, int>> parse_window_size(std::string_view text);
}  // namespace launch

}  // namespace vumo_ui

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

#include <array>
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
  // The arguments that are not switches (files, addresses), in order:
  // those not starting with '-', and every one after "--".
  [[nodiscard]] std::vector<std::string> operands() const;
  // The window's initial width when known (VUMO_WINDOW_SIZE or the default size).
  [[nodiscard]] std::optional<std::uint32_t> initial_width() const { return initial_width_; }

 private:
  std::vector<std::string> args_;
  std::optional<std::uint32_t> initial_width_;
};

// The handle the setup hook gets: the window title and the registry of
// action decoders. UI thread only.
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

// The launch record: what the program hands run_or_exit, in the order the
// record holds its entries. Only the application id, the switches and the
// hooks that are set are read.
struct LaunchConfig {
  std::string application_id;
  // The command-line switches the program recognises; others are logged and ignored.
  std::vector<std::string> switches;
  // Whether arguments that are not switches (LaunchArgs::operands) mean
  // something to the program; when not, they are logged and ignored too.
  bool takes_operands = false;
  // Entries of the record that this host gives no meaning and never reads:
  // four further lists (the program leaves them empty) here, and three host
  // switches (false, true, true) at the end. They stay so that the program
  // fills in the whole record.
  std::array<std::vector<std::string>, 4> further_lists;
  // No input; a fresh workspace for the host to show when it has no root view.
  std::function<std::unique_ptr<AppWidget>()> workspace_factory;
  // The root view, from the parsed command line (preferred over the factory).
  std::function<std::unique_ptr<AppWidget>(const LaunchArgs&)> root_view;
  // Runs before the root view is built (registers actions, sets the title).
  std::function<void(App&)> setup;
  // Width and height of the window when VUMO_WINDOW_SIZE does not say.
  std::function<std::pair<int, int>()> default_window_size;
  // Opens the shared document for the application id; none runs without one.
  PersistenceOpener persistence_opener;
  std::array<bool, 3> host_switches{false, true, true};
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

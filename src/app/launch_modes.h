// app/launch_modes.h
//
// What the program hands the host launcher: the launch record with the
// application id, the two switches, the hooks, the default window size and
// the persistence opener; and the three launch modes the root-view builder
// chooses from ("--empty" wins over "--status").
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/db_client_app.h"
#include "host/shell/launch.h"

namespace db_client {

// Normal, Empty ("--empty", or a file or address to open), WithStatus
// ("--status": the bubble is forced visible).
enum class LaunchMode { Normal, Empty, WithStatus };

inline constexpr std::string_view APPLICATION_ID = "so.vumo.db-client";
inline constexpr std::string_view WINDOW_TITLE = "Database Client";
inline constexpr std::string_view PRESET_ERROR_TEXT =
    "Connection refused \u2014 retry when the server is reachable";

[[nodiscard]] LaunchMode choose_launch_mode(const vumo_ui::LaunchArgs& args);

// The environment presets, read only in the normal and status modes; a
// variable counts when it is set and valid UTF-8.
struct LaunchPresets {
  std::optional<std::string> table, tab, modal, error, confirm;
  [[nodiscard]] static LaunchPresets from_environment();
};

// The demo session with the presets applied, wrapped in a demo workspace.
[[nodiscard]] std::unique_ptr<DbClientApp> build_preset_workspace(const LaunchPresets& presets);
// A new empty session in a document-bound workspace.
[[nodiscard]] std::unique_ptr<DbClientApp> build_empty_workspace();
// The root view for the command line.
[[nodiscard]] std::unique_ptr<DbClientApp> build_root_view(const vumo_ui::LaunchArgs& args,
                                                           const LaunchPresets& presets);
// Registers the collaborative action type, then sets the title.
void setup_app(vumo_ui::App& app);
// The complete launch record.
[[nodiscard]] vumo_ui::LaunchConfig launch_config();

}  // namespace db_client

// app/launch_modes.cpp — launch modes, presets and the launch record.
#include "app/launch_modes.h"

#include <cstdio>
#include <cstdlib>

#include "document/actions.h"
#include "engines/value.h"
#include "host/doc/persist_host.h"

namespace db_client {

// Operands count as Empty too, so opening a file or address never starts from the demo session or
// the environment presets. "--empty" and operands are checked before "--status", so "--empty
// --status" gives Empty.
LaunchMode choose_launch_mode(const vumo_ui::LaunchArgs& args) {
  // A file or address to open works on the saved connections.
  if (args.has("--empty") || !args.operands().empty()) return LaunchMode::Empty;
  if (args.has("--status")) return LaunchMode::WithStatus;
  return LaunchMode::Normal;
}

namespace {
std::optional<std::string> preset(const char* name) {
  const char* value = std::getenv(name);
  // An unset variable or one that is not valid UTF-8 reads as absent. A set but empty variable is
  // present, and for modal, error and confirm, presence alone is what the builder tests.
  if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
  return std::string(value);
}
}  // namespace

LaunchPresets LaunchPresets::from_environment() {
  return {preset("DB_CLIENT_TABLE"), preset("DB_CLIENT_TAB"), preset("DB_CLIENT_MODAL"),
          preset("DB_CLIENT_ERROR"), preset("DB_CLIENT_CONFIRM")};
}

std::unique_ptr<DbClientApp> build_preset_workspace(const LaunchPresets& presets) {
  Session session = Session::demo();
  WorkspaceTab tab = WorkspaceTab::Query;
  // The table is matched by exact, case-sensitive name across the schemas in catalog order, and
  // the search stops at the first hit. With no match the demo's own selection stays.
  if (presets.table) {
    bool found = false;
    for (const auto& schema : session.catalog().schemas) {
      for (const auto& relation : schema.relations) {
        if (relation.name == *presets.table) {
          session.select_relation(schema.name, relation.name);
          found = true;
          break;
        }
      }
      if (found) break;
    }
  }
  // Only the exact strings "data" and "structure" change the tab; any other value, "Data"
  // included, keeps Query. "data" also requests a page of rows.
  if (presets.tab) {
    if (*presets.tab == "data") {
      tab = WorkspaceTab::Data;
      session.request_page();
    } else if (*presets.tab == "structure") {
      tab = WorkspaceTab::Structure;
    }
  }
  // Settling before the app is built lets the requested work finish, so the tests see no
  // outstanding worker jobs and, where asked, a page already there.
  session.settle();
  auto app = std::make_unique<DbClientApp>(std::move(session), true);
  app->workspace().set_tab(tab);
  if (const auto& sel = app->session().selected_relation()) {
    app->workspace().tree().select(sel->schema, sel->name);
  }
  if (presets.modal) app->workspace().dialog().open();
  if (presets.error) {
    app->session().set_status({SessionStatus::Kind::Failed, std::string(PRESET_ERROR_TEXT)});
  }
  if (presets.confirm) app->set_pending_statement("DELETE FROM tracks");
  return app;
}

std::unique_ptr<DbClientApp> build_empty_workspace() {
  return std::make_unique<DbClientApp>(Session(), false);
}

std::unique_ptr<DbClientApp> build_root_view(const vumo_ui::LaunchArgs& args,
                                             const LaunchPresets& presets) {
  // With no initial width the rule below sees 1280, which is at least 820, so the sidebar opens.
  const double width = args.initial_width() ? static_cast<double>(*args.initial_width()) : 1280.0;
  const LaunchMode mode = choose_launch_mode(args);
  std::unique_ptr<DbClientApp> app =
      mode == LaunchMode::Empty ? build_empty_workspace() : build_preset_workspace(presets);
  const std::vector<std::string> operands = args.operands();
  if (!operands.empty()) app->open_on_start(operands.front());
  // Only the first operand is opened; each further one is reported on stderr and dropped.
  for (std::size_t i = 1; i < operands.size(); ++i) {
    std::fprintf(stderr, "db-client: opens one file or address at a time; ignoring %s\n",
                 operands[i].c_str());
  }
  if (mode == LaunchMode::WithStatus) {
    app->workspace().status_bubble().set_forced(true);
    app->workspace().status_bubble().bubble().poke(std::chrono::steady_clock::now());
  }
  auto& flap = app->workspace().sidebar().flap();
  // Widths from 820 up start fully open, and narrower ones start fully closed. For example, 819
  // gives Closed with revealed 0.0.
  if (width >= 820.0) {
    flap.open = vumo_ui::FlapState::Open::Open;
    flap.revealed = 1.0;
  } else {
    flap.open = vumo_ui::FlapState::Open::Closed;
    flap.revealed = 0.0;
  }
  flap.last_decision.reset();
  return app;
}

void setup_app(vumo_ui::App& app) {
  register_db_actions(app.action_registry_mut());
  app.set_window_title(std::string(WINDOW_TITLE));
}

vumo_ui::LaunchConfig launch_config() {
  vumo_ui::LaunchConfig config;
  config.application_id = std::string(APPLICATION_ID);
  config.switches = {"--empty", "--status"};
  config.takes_operands = true;
  config.workspace_factory = []() -> std::unique_ptr<vumo_ui::AppWidget> {
    return build_empty_workspace();
  };
  config.root_view = [](const vumo_ui::LaunchArgs& args) -> std::unique_ptr<vumo_ui::AppWidget> {
    // The environment is read only outside Empty mode, so "--empty" or any operand leaves every
    // preset unset.
    const LaunchPresets presets = choose_launch_mode(args) == LaunchMode::Empty
                                      ? LaunchPresets{}
                                      : LaunchPresets::from_environment();
    return build_root_view(args, presets);
  };
  config.setup = setup_app;
  config.default_window_size = [] { return std::pair<int, int>{1280, 800}; };
  config.persistence_opener = vumo_ui::persist::open_host;
  config.further_lists = {};
  config.host_switches = {false, true, true};
  return config;
}

}  // namespace db_client

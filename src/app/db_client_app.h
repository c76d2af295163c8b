// app/db_client_app.h
//
// DbClientApp: the program's root widget. It owns the Session and the
// workspace view, keeps the session, the shared document and the published
// resources in step on every synchronisation pass, answers host-started
// operations (kind "db_client.operation"), and executes what the workspace
// asks for. Everything here runs on the UI thread; the only blocking wait is
// adding a connection in the demo workspace.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/actions.h"
#include "document/search_provider.h"
#include "engines/connection_config.h"
#include "host/actions/action_dispatch.h"
#include "host/portal/file_portal.h"
#include "host/shell/app_widget.h"
#include "session/connection_probe.h"
#include "session/session.h"
#include "views/workspace.h"

namespace vumo_ui::doc {
class Document;
}

namespace db_client {

class DocTextSource;

class DbClientApp final : public vumo_ui::AppWidget {
 public:
  DbClientApp(Session session, bool demo_workspace);
  ~DbClientApp() override;

  // ---- AppWidget -----------------------------------------------------------
  void layout(const vumo_ui::Rect& window, vumo_ui::Instant now) override;
  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
            const vumo_ui::Theme& theme) override;
  bool handle_event(const vumo_ui::Event& event) override;
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility() override;
  bool action(std::string_view control_id, vumo_ui::ActionKind kind,
              const std::optional<std::string>& value) override;
  [[nodiscard]] vumo_ui::CursorShape cursor() override;
  [[nodiscard]] std::optional<vumo_ui::Rect> ime_rect() override;
  void draw_overlay(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                    const vumo_ui::Theme& theme) override;
  [[nodiscard]] bool take_commit_request() override;
  [[nodiscard]] bool needs_frame(vumo_ui::Instant now) override;
  [[nodiscard]] bool busy() override;
  // The status bubble fades out later without input: wake for it.
  [[nodiscard]] std::optional<vumo_ui::Instant> next_wake(vumo_ui::Instant now) override {
    return workspace_.status_bubble().bubble().next_change(now);
  }
  void synchronise(vumo_ui::doc::Document& document) override;
  [[nodiscard]] std::vector<std::string> operation_kinds() override;
  [[nodiscard]] vumo_ui::OperationStart start_operation(const vumo_ui::OperationId& id,
                                                        vumo_ui::OperationMode mode,
                                                        std::string_view kind,
                                                        std::string_view payload) override;
  [[nodiscard]] vumo_ui::OperationPoll poll_operation(const vumo_ui::OperationId& id,
                                                      bool cancel) override;
  [[nodiscard]] std::vector<vumo_ui::SearchResult> search(std::string_view query,
                                                          std::size_t limit) override;
  [[nodiscard]] std::optional<vumo_actions::Resource> resolve_resource(
      std::string_view id) override;

  // ---- The program's own operations ------------------------------------------
  // Executes one operation; an error text when a check fails.
  [[nodiscard]] Status execute_operation(const DbClientOperation& operation);
  // From the connection dialog.
  void save_new_connection(ConnectionConfig config, std::string password);
  // From the connection dialog in its edit mode: the entry with the
  // record's id takes its settings (in place, in the shared document when
  // the workspace is bound to it); a password that is not empty replaces
  // the one in memory. The active entry is connected again.
  void save_edited_connection(ConnectionConfig config, std::string password);
  // Opens the connection dialog on the entry with `id`, to edit it or on a
  // copy; false when no entry has that id.
  bool open_dialog_on(const Uuid& id, bool duplicate);
  // From the sidebar's remove button and its control id.
  void remove_connection_at(std::size_t index);

  // Running the editor's statement: a destructive one waits in the
  // confirmation until confirmed or discarded.
  void request_run(const std::string& text);
  void confirm_pending();
  void discard_pending();
  void run_now(const std::string& text);

  // ---- State for the launcher, presets and tests -------------------------------
  Session& session() { return session_; }
  Workspace& workspace() { return workspace_; }
  [[nodiscard]] bool demo_workspace() const { return demo_workspace_; }
  [[nodiscard]] const std::optional<std::string>& pending_statement() const {
    return pending_statement_;
  }
  void set_pending_statement(std::optional<std::string> sql) {
    pending_statement_ = std::move(sql);
  }
  void request_dialog() { dialog_request_ = true; }
  [[nodiscard]] const std::shared_ptr<SearchState>& search_state() const { return search_state_; }
  [[nodiscard]] DatabaseSearchProvider search_provider() const {
    return DatabaseSearchProvider(search_state_);
  }
  // Tests: where export requests are answered (default: the desktop portal).
  void set_export_picker(vumo_ui::Picker picker) { export_picker_ = std::move(picker); }
  void request_commit() { commit_requested_ = true; }

 private:
  void apply_intents(std::vector<WorkspaceIntent> intents);
  [[nodiscard]] Status start_export(const ExportCsv& request);
  // Settles the save dialog's answer when it has arrived; true when the
  // destination request is over.
  bool handle_export_answer();
  void open_dialog();
  void dispatch_action(const DbAction& action);
  // Starts Test connection / a save's first connect for the dialog.
  void start_probe(ConnectionConfig config, bool edit);
  // Hands a probe's answer to the dialog, and saves what it returns.
  void finish_probe();

  Session session_;
  const bool demo_workspace_;
  bool seeded_ = false;
  struct PendingOperation {
    vumo_ui::OperationId id;
    bool connects_or_browses = false;
  };
  std::optional<PendingOperation> pending_operation_;
  std::optional<Uuid> pending_auto_connect_;
  std::optional<std::string> pending_statement_;
  bool dialog_request_ = false;
  bool commit_requested_ = false;
  Workspace workspace_;
  vumo_actions::ActionRegistry registry_;
  vumo_actions::ActionHost action_host_;
  vumo_ui::doc::Document* document_ = nullptr;  // the host's, valid between synchronise calls
  std::unique_ptr<DocTextSource> editor_source_;
  std::shared_ptr<SearchState> search_state_ = std::make_shared<SearchState>();
  std::optional<QueryResult> export_snapshot_;
  std::optional<vumo_ui::PickReceiver> export_destination_;
  vumo_ui::Picker export_picker_;
  std::optional<ConnectionProbe> dialog_probe_;
  EngineKind probe_engine_ = EngineKind::PostgreSQL;
};

}  // namespace db_client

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
#include <utility>
#include <vector>

#include "completion/completion.h"
#include "document/actions.h"
#include "document/commands.h"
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
  void attach_waker(std::function<void()> wake) override { session_.set_waker(std::move(wake)); }
  // With a transaction open or a statement running the window asks first.
  [[nodiscard]] bool close_requested() override;
  [[nodiscard]] bool take_quit_request() override;
  [[nodiscard]] bool busy() override;
  // The status bubble fades out later without input: wake for it.
  [[nodiscard]] std::optional<vumo_ui::Instant> next_wake(vumo_ui::Instant now) override;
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
  [[nodiscard]] std::vector<vumo_ui::SearchResult> commands() override;
  [[nodiscard]] std::optional<vumo_ui::ThemeChoice> take_theme_request() override {
    return std::exchange(theme_request_, std::nullopt);
  }

  // ---- The program's own operations ------------------------------------------
  // Executes one operation; an error text when a check fails.
  [[nodiscard]] Status execute_operation(const DbClientOperation& operation);
  // Executes one of the window's commands (kind "db_client.command"); an
  // error text when it cannot run now. `tracked` is set when the command
  // left work outstanding that the host should follow.
  [[nodiscard]] Status execute_command(const DbCommand& command, bool& tracked);
  // From the connection dialog.
  void save_new_connection(ConnectionConfig config, std::string password);
  // From the connection dialog in its edit mode: the entry with the
  // record's id takes its settings (in place, in the shared document when
  // the workspace is bound to it); a password that is not empty replaces
  // the one in memory. The active entry is connected again.
  void save_edited_connection(ConnectionConfig config, std::string password);
  // The command line's file or address (open_argument.h), opened on the
  // first synchronisation with the shared document: added to the list
  // unless already there, then connected. Document-bound workspace only.
  void open_on_start(std::string argument) { start_argument_ = std::move(argument); }
  // Opens the connection dialog on the entry with `id`, to edit it or on a
  // copy; false when no entry has that id.
  bool open_dialog_on(const Uuid& id, bool duplicate);
  // From the sidebar's remove button and its control id.
  void remove_connection_at(std::size_t index);

  // Running from the editor: `script` runs every statement of the editor,
  // otherwise its selection or the statement at its caret. The statements
  // that run are highlighted in the editor for a moment (a script's running
  // statement while it runs, and the one it stopped at after a failure).
  void run_editor(bool script);
  // Runs `text` as the editor would when it held only that text (one
  // statement, or a script of several).
  void request_run(const std::string& text);
  // A run with destructive statements waits in the confirmation until
  // confirmed or discarded; any other starts at once.
  void request_plan(RunPlan plan);
  void confirm_pending();
  void discard_pending();
  void run_now(const std::string& text);

  // ---- State for the launcher, presets and tests -------------------------------
  Session& session() { return session_; }
  Workspace& workspace() { return workspace_; }
  [[nodiscard]] bool demo_workspace() const { return demo_workspace_; }
  [[nodiscard]] const std::optional<RunPlan>& pending_run() const { return pending_run_; }
  // Puts `sql` (one statement, or a script) in front of the confirmation.
  void set_pending_statement(const std::string& sql);
  void request_dialog() { dialog_request_ = true; }
  [[nodiscard]] const std::shared_ptr<SearchState>& search_state() const { return search_state_; }
  [[nodiscard]] DatabaseSearchProvider search_provider() const {
    return DatabaseSearchProvider(search_state_);
  }
  // Tests: where file requests (CSV export, Browse) are answered (default:
  // the desktop portal).
  void set_export_picker(vumo_ui::Picker picker) { export_picker_ = std::move(picker); }
  void request_commit() { commit_requested_ = true; }

 private:
  void apply_intents(std::vector<WorkspaceIntent> intents);
  // A clock or a progress count on screen moves: a statement runs or an
  // export is written.
  [[nodiscard]] bool ticking() const {
    return session_.running().has_value() || session_.export_job().has_value();
  }
  // The engine whose rules split the editor's text.
  [[nodiscard]] EngineKind editor_engine() const;
  // Stops the running statement, from Stop or Escape.
  void stop_running();
  // The answer to the question before closing.
  void answer_close(intent::CloseAnswer::Choice choice);
  // Closes once the work the answer started is over (on every pass).
  void follow_close();
  [[nodiscard]] WorkspaceContext context() const { return {session_, pending_run_, closing_}; }
  // Starts a confirmed (or harmless) run.
  void start_plan(const RunPlan& plan);
  // The editor's marks for this frame.
  void mark_editor(const vumo_ui::Theme& theme);
  // Asks where to write the query result in `format` (CSV, JSON or SQL).
  [[nodiscard]] Status start_export(TextFormat format);
  [[nodiscard]] Status run_editor_command(command::EditorCommand::Kind kind);
  // Asks for the plan of the editor's selection, or of the statement at
  // the caret; with `analyze` the statement runs.
  [[nodiscard]] Status explain_editor(bool analyze);
  // Settles the save dialog's answer when it has arrived (a path starts the
  // export on the worker); true when the destination request is over.
  bool handle_export_answer();
  // The selected cells of the grid of `tab` to the clipboard.
  [[nodiscard]] Status copy_cells(WorkspaceTab tab, TextFormat format);
  // Asks where to save one value, then writes it.
  void save_value(std::string bytes, std::string name);
  void handle_value_answer();
  void open_dialog();
  void follow_editor_tabs(vumo_ui::doc::Document& document);
  void new_editor_tab();
  [[nodiscard]] std::string active_tab_name() const;
  void dispatch_action(const DbAction& action);
  // Asks for a password the session's last connect needed.
  void ask_password(const PasswordRequest& request);
  // The password prompt's answer: held in memory, remembered in the keyring
  // once it connected (when asked to), and the entry connected with it.
  void use_password(const PasswordAnswer& answer);
  // Keyring work of the UI: storing after a successful connect, forgetting;
  // and reporting how it ended.
  void follow_keyring_work();
  void forget_password(const Uuid& id);
  // Starts Test connection / a save's first connect for the dialog.
  void start_probe(ConnectionConfig config, bool edit);
  // Hands a probe's answer to the dialog, and saves what it returns.
  void finish_probe();
  // Rebuilds the completion index when the catalog or the engine moved on.
  void refresh_completion_index();
  void report_refused_edit();

  Session session_;
  const bool demo_workspace_;
  bool seeded_ = false;
  // The editor tab shown (this participant's own choice), and whether the
  // user just switched to it (its connection is then opened again).
  std::string active_tab_{MAIN_EDITOR_TAB};
  bool tab_switched_ = false;
  std::optional<std::string> search_error_;  // the last refresh failure, logged once
  // What a tracked operation waits for; its own outcome decides how it
  // ends, whatever else the session did meanwhile.
  struct AwaitStatement {
    Generation generation;
  };
  struct AwaitConnect {
    Uuid id;
  };
  struct AwaitPage {
    RelationRef relation;
  };
  struct AwaitExport {};
  struct AwaitFetch {};
  struct AwaitCatalog {};
  // Over as soon as it is polled: failed with `error`, or completed.
  struct AwaitNothing {
    std::optional<std::string> error;
  };
  using Awaited = std::variant<AwaitStatement, AwaitConnect, AwaitPage, AwaitExport, AwaitFetch,
                               AwaitCatalog, AwaitNothing>;
  struct PendingOperation {
    vumo_ui::OperationId id;
    bool connects_or_browses = false;
    Awaited awaited;
  };
  // What the operation just executed leaves to wait for.
  [[nodiscard]] Awaited awaited_by(const DbClientOperation& operation, Generation sent_before);
  // How the awaited work ended; none while it goes on.
  [[nodiscard]] std::optional<WorkOutcome> outcome_of(const Awaited& awaited);
  std::optional<PendingOperation> pending_operation_;
  std::optional<Uuid> pending_auto_connect_;
  std::optional<RunPlan> pending_run_;
  // The question shown before closing, and what closing waits for after
  // an answer: the statement (COMMIT, ROLLBACK, or the one being stopped)
  // whose end lets the window close.
  std::optional<CloseReason> closing_;
  struct CloseAfter {
    Generation statement = 0;
    bool must_succeed = false;  // a failed COMMIT keeps the window open
  };
  std::optional<CloseAfter> close_after_;
  bool quit_requested_ = false;
  // The last run started from the editor, for its marks: the text it was
  // planned on (marks go once the text changes), its spans and how long its
  // statement stays highlighted.
  struct EditorRun {
    std::string text;
    std::vector<StatementSpan> spans;
    bool script = false;
    vumo_ui::Instant flash_until{};
  };
  std::optional<EditorRun> editor_run_;
  bool flash_shown_ = false;  // the last frame showed the run's highlight
  // While a statement runs its clock is redrawn at this time.
  vumo_ui::Instant next_tick_{};
  vumo_ui::Instant now_{};  // of the last layout
  bool dialog_request_ = false;
  bool commit_requested_ = false;
  std::optional<vumo_ui::ThemeChoice> theme_request_;
  // The editor's completion, rebuilt when the catalog or the engine changes.
  std::unique_ptr<const CompletionIndex> completion_index_;
  std::pair<std::uint64_t, std::optional<EngineKind>> completion_built_for_{UINT64_MAX, {}};
  Workspace workspace_;
  vumo_actions::ActionRegistry registry_;
  vumo_actions::ActionHost action_host_;
  vumo_ui::doc::Document* document_ = nullptr;  // the host's, valid between synchronise calls
  std::unique_ptr<DocTextSource> editor_source_;
  std::shared_ptr<SearchState> search_state_ = std::make_shared<SearchState>();
  // The result asked to be exported (a copy: later statements do not
  // change it), its statement and format, while the save dialog is open.
  std::optional<QueryResult> export_snapshot_;
  std::string export_sql_;
  TextFormat export_format_ = TextFormat::Csv;
  std::optional<vumo_ui::PickReceiver> export_destination_;
  // A value waiting for its save dialog.
  std::string value_bytes_;
  std::optional<vumo_ui::PickReceiver> value_destination_;
  vumo_ui::Picker export_picker_;
  std::optional<ConnectionProbe> dialog_probe_;
  std::optional<std::string> start_argument_;
  // The file chooser asked for the connection dialog's SQLite file.
  std::optional<vumo_ui::PickReceiver> browse_answer_;
  void start_browse();
  void take_browse_answer();
  void open_start_argument();
  // A password to remember in the keyring once its entry connected with it.
  std::optional<PasswordAnswer> remember_when_connected_;
  // Keyring calls running on their own threads, with what to say when they
  // fail (and, for a forget, when they succeed).
  struct KeyringWork {
    Background<Status> task;
    std::string failure_prefix;
    std::optional<std::string> success_text;
  };
  std::vector<KeyringWork> keyring_work_;
  EngineKind probe_engine_ = EngineKind::PostgreSQL;
};

}  // namespace db_client

// app/db_client_app.cpp — the synchronisation pass, the operation protocol
// and the execution of operations and workspace intents.
#include "app/db_client_app.h"

#include <utility>

#include "app/doc_text_source.h"
#include "document/doc.h"
#include "session/guards.h"
#include "views/csv_export.h"

namespace db_client {

namespace {

constexpr std::string_view BUSY_TEXT = "another database operation is already running";

Result<Uuid> parse_connection_id(const std::string& text) {
  auto id = Uuid::parse(text);
  if (!id) return fail("invalid database connection id");
  return *id;
}

}  // namespace

DbClientApp::DbClientApp(Session session, bool demo_workspace)
    : session_(std::move(session)), demo_workspace_(demo_workspace), action_host_(registry_) {
  register_db_actions(registry_);
}

DbClientApp::~DbClientApp() = default;

// ---- Synchronisation pass ------------------------------------------------------

void DbClientApp::synchronise(vumo_ui::doc::Document& document) {
  document_ = &document;
  if (dialog_request_) {
    dialog_request_ = false;
    open_dialog();
  }
  if (!seeded_) {
    if (demo_workspace_ && editor_sql(document).empty()) {
      set_editor_sql(document, DEMO_QUERY);
      commit_requested_ = true;
    }
    seeded_ = true;
  }
  session_.poll();
  if (!demo_workspace_) {
    session_.replace_connections(load_connections(document));
    if (pending_auto_connect_) {
      const auto& connections = session_.connections();
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i].id == *pending_auto_connect_) {
          session_.set_active_index(i);
          session_.connect_active();
          pending_auto_connect_.reset();
          break;
        }
      }
    }
  }
  const auto text = editor_text(document);
  if (!editor_source_ || !editor_source_->is(document, text)) {
    editor_source_ = std::make_unique<DocTextSource>(document, text);
  }
  workspace_.editor().bind_text(editor_source_.get());
  workspace_.editor().pull();
  if (auto error = refresh_catalog(*search_state_, session_, document, demo_workspace_)) {
    session_.set_status(SessionStatus::failed(*error));
  }
  // The save dialog may answer while no operation is followed.
  if (export_destination_ && !pending_operation_) handle_export_answer();
  finish_probe();
}

std::vector<vumo_ui::SearchResult> DbClientApp::search(std::string_view query, std::size_t limit) {
  return search_provider().first_page(query, limit);
}

std::optional<vumo_actions::Resource> DbClientApp::resolve_resource(std::string_view id) {
  auto stored = search_state_->resources();
  static const ResourceMap empty;
  const std::string sql = document_ != nullptr ? editor_sql(*document_) : std::string();
  return db_client::resolve_resource(id, stored ? *stored : empty, session_, sql);
}

// ---- Operations ---------------------------------------------------------------------

std::vector<std::string> DbClientApp::operation_kinds() {
  return {std::string(OPERATION_KIND)};
}

vumo_ui::OperationStart DbClientApp::start_operation(const vumo_ui::OperationId& id,
                                                     vumo_ui::OperationMode mode,
                                                     std::string_view kind,
                                                     std::string_view payload) {
  using Kind = vumo_ui::OperationStart::Kind;
  using Mode = vumo_ui::OperationMode;
  // Every operation here reports through the tracked protocol or at once;
  // none is run without the host able to follow it.
  if (mode == Mode::Background || kind != OPERATION_KIND) return {Kind::NotHandled, {}};
  if (mode == Mode::Tracked && (pending_operation_ || session_.worker().outstanding() > 0)) {
    return {Kind::Error, std::string(BUSY_TEXT)};
  }
  auto operation = decode_operation(payload);
  if (!operation) return {Kind::Error, operation.error()};
  auto done = execute_operation(*operation);
  if (!done) return {Kind::Error, done.error()};
  commit_requested_ = true;
  if (mode == Mode::Immediate) return {Kind::Completed, {}};
  const bool connects_or_browses = std::holds_alternative<Connect>(*operation) ||
                                   std::holds_alternative<BrowseTable>(*operation);
  pending_operation_ = PendingOperation{id, connects_or_browses};
  return {Kind::Pending, {}};
}

vumo_ui::OperationPoll DbClientApp::poll_operation(const vumo_ui::OperationId& id, bool cancel) {
  using Kind = vumo_ui::OperationPoll::Kind;
  if (!pending_operation_ || !(pending_operation_->id == id)) return {};
  if (cancel) {
    if (session_.cancel_running()) {
      pending_operation_.reset();
      commit_requested_ = true;
      return {Kind::CancelAccepted, false, {}, "Cancellation requested for this query"};
    }
    return {Kind::CancelRefused, false, "db_client.cancel_not_active",
            "The requested query already completed; no newer query was cancelled"};
  }
  session_.poll();
  const bool export_over = !export_destination_ || handle_export_answer();
  if (session_.worker().outstanding() == 0 && export_over) {
    const bool flag = pending_operation_->connects_or_browses;
    pending_operation_.reset();
    commit_requested_ = true;
    const SessionStatus& status = session_.status();
    if (status.kind == SessionStatus::Kind::Failed) {
      return {Kind::Failed, false, "db_client.operation_failed", status.message};
    }
    return {Kind::Completed, flag, {}, {}};
  }
  return {};
}

Status DbClientApp::execute_operation(const DbClientOperation& operation) {
  return std::visit(
      [this](const auto& o) -> Status {
        using T = std::decay_t<decltype(o)>;
        auto id = parse_connection_id(o.connection_id);
        if (!id) return std::unexpected(id.error());
        const ConnectionConfig* active = session_.active();
        const bool matching = active != nullptr && active->id == *id;
        const bool open = matching && session_.connected();

        if constexpr (std::is_same_v<T, FocusCatalog>) {
          if (!matching) return fail("the catalog connection is no longer active");
          if (o.schema) {
            if (session_.catalog().find_schema(*o.schema) == nullptr) {
              return fail("schema is no longer available in the active catalog");
            }
            workspace_.tree().expand_schema(*o.schema);
          }
          workspace_.sidebar().open();
          return {};
        } else if constexpr (std::is_same_v<T, ShowResult>) {
          if (!matching || o.result_generation != session_.result_generation() ||
              !session_.query_result()) {
            return fail("the query result is no longer current");
          }
          workspace_.set_tab(WorkspaceTab::Query);
          return {};
        } else if constexpr (std::is_same_v<T, RunHistory>) {
          bool found = false;
          std::string sql;
          for (const auto& entry : session_.history()) {
            if (entry.connection_id == *id && entry.generation == o.generation) {
              found = true;
              sql = entry.sql;
              break;
            }
          }
          if (!found) return fail("the local history entry is no longer available");
          if (!open) return fail("the history entry's connection is no longer open");
          session_.run(sql);
          return {};
        } else if constexpr (std::is_same_v<T, RunQuery>) {
          if (!matching) return fail("the requested connection is no longer active");
          if (!session_.connected()) return fail("connect to this database before running SQL");
          session_.run(o.sql);
          return {};
        } else if constexpr (std::is_same_v<T, Connect>) {
          const auto& connections = session_.connections();
          for (std::size_t i = 0; i < connections.size(); ++i) {
            if (connections[i].id == *id) {
              session_.set_active_index(i);
              session_.connect_active();
              return {};
            }
          }
          return fail("connection is no longer available");
        } else if constexpr (std::is_same_v<T, EditConnection> ||
                             std::is_same_v<T, DuplicateConnection>) {
          if (!open_dialog_on(*id, std::is_same_v<T, DuplicateConnection>)) {
            return fail("connection is no longer available");
          }
          return {};
        } else if constexpr (std::is_same_v<T, BrowseTable>) {
          if (!open) return fail("the table's connection is no longer open");
          if (session_.catalog().find(o.schema, o.table) == nullptr) {
            return fail("table is no longer available in the active schema");
          }
          session_.select_relation(o.schema, o.table);
          workspace_.tree().select(o.schema, o.table);
          return {};
        } else {
          static_assert(std::is_same_v<T, ExportCsv>);
          if (!matching || o.result_generation != session_.result_generation()) {
            return fail("the query result is no longer current");
          }
          if (!session_.query_result()) return fail("there is no query result to export");
          if (!session_.query_result()->has_result_set) {
            return fail("only row-returning query results can be exported as CSV");
          }
          return start_export(o);
        }
      },
      operation);
}

// ---- CSV export -----------------------------------------------------------------------------

Status DbClientApp::start_export(const ExportCsv&) {
  if (export_destination_) return fail("an export destination is already being selected");
  export_snapshot_ = *session_.query_result();
  auto request =
      vumo_ui::PickRequest::save("Export query results", "Export CSV", "query-results.csv");
  request.filter(vumo_ui::FileFilter::named("CSV (comma-separated values)").glob("*.csv"));
  request.thread_name("db-client-export-csv");
  if (export_picker_) request.picker(export_picker_);
  export_destination_.emplace(request.send());
  session_.set_status(SessionStatus::running("Choose where to save the CSV\u2026"));
  return {};
}

bool DbClientApp::handle_export_answer() {
  if (!export_destination_) return true;
  const vumo_ui::PickReply reply = export_destination_->try_receive();
  using Kind = vumo_ui::PickReply::Kind;
  switch (reply.kind) {
    case Kind::Pending:
      return false;
    case Kind::Closed:
    case Kind::NeedsPrompt:
      session_.set_status(SessionStatus::failed("CSV save dialog closed unexpectedly"));
      break;
    case Kind::Cancelled:
      session_.set_status(SessionStatus::idle());
      break;
    case Kind::Error:
      session_.set_status(SessionStatus::failed("Couldn't open the save dialog: " + reply.text));
      break;
    case Kind::Path: {
      auto written = write_csv_file(reply.text, *export_snapshot_);
      if (written) {
        session_.set_status(SessionStatus::finished("Exported " + std::to_string(*written) +
                                                    " rows to " + reply.text));
      } else {
        session_.set_status(SessionStatus::failed("CSV export failed: " + written.error()));
      }
      break;
    }
  }
  export_destination_.reset();
  export_snapshot_.reset();
  commit_requested_ = true;
  return true;
}

// ---- Connection edits -------------------------------------------------------------------

void DbClientApp::save_new_connection(ConnectionConfig config, std::string password) {
  commit_requested_ = true;
  if (demo_workspace_) {
    session_.add_connection(std::move(config), std::move(password));
    return;
  }
  session_.set_password(config.id, password);
  if (config.create_file) session_.allow_file_creation(config.id);
  pending_auto_connect_ = config.id;
  dispatch_action(add_connection_action(config));
}

void DbClientApp::save_edited_connection(ConnectionConfig config, std::string password) {
  commit_requested_ = true;
  const ConnectionConfig* active = session_.active();
  const bool was_active = active != nullptr && active->id == config.id;
  if (demo_workspace_) {
    (void)session_.update_connection(std::move(config), password);
    return;
  }
  if (!password.empty()) session_.set_password(config.id, password);
  if (config.create_file) session_.allow_file_creation(config.id);
  if (was_active) pending_auto_connect_ = config.id;
  config.password.clear();
  dispatch_action(update_connection_action(config));
}

bool DbClientApp::open_dialog_on(const Uuid& id, bool duplicate) {
  for (const ConnectionConfig& entry : session_.connections()) {
    if (entry.id != id || entry.is_sample) continue;
    dialog_probe_.reset();
    if (duplicate) {
      workspace_.dialog().open_duplicate(entry);
    } else {
      workspace_.dialog().open_edit(entry);
    }
    commit_requested_ = true;
    return true;
  }
  return false;
}

void DbClientApp::start_probe(ConnectionConfig config, bool edit) {
  if (config.password.empty() && edit) {
    if (auto it = session_.passwords().find(config.id); it != session_.passwords().end()) {
      config.password = it->second;
    }
  }
  probe_engine_ = config.engine;
  dialog_probe_ = ConnectionProbe::start(std::move(config));
}

void DbClientApp::finish_probe() {
  if (!dialog_probe_) return;
  // A dialog closed while its probe ran no longer waits for it.
  if (!workspace_.dialog().probing()) {
    dialog_probe_.reset();
    return;
  }
  auto answer = dialog_probe_->poll();
  if (!answer) return;
  dialog_probe_.reset();
  commit_requested_ = true;
  Result<std::string> text = *answer ? Result<std::string>(probe_summary(probe_engine_, **answer))
                                     : Result<std::string>(fail(answer->error()));
  const bool edit = workspace_.dialog().mode() == DialogMode::Edit;
  auto saved = workspace_.dialog().probe_finished(text);
  if (!saved) return;
  std::string password = saved->password;
  if (edit) {
    save_edited_connection(std::move(*saved), std::move(password));
  } else {
    save_new_connection(std::move(*saved), std::move(password));
  }
}

void DbClientApp::remove_connection_at(std::size_t index) {
  if (index >= session_.connections().size()) return;
  commit_requested_ = true;
  if (demo_workspace_) {
    session_.remove_connection(index);
    return;
  }
  dispatch_action(DbAction{RemoveConnection{session_.connections()[index].id.to_string()}});
}

// ---- Running the editor's statement -------------------------------------------------

void DbClientApp::request_run(const std::string& text) {
  commit_requested_ = true;
  if (is_destructive(text)) {
    pending_statement_ = text;
    return;
  }
  run_now(text);
}

void DbClientApp::confirm_pending() {
  if (!pending_statement_) return;
  std::string sql = std::move(*pending_statement_);
  pending_statement_.reset();
  run_now(sql);
}

void DbClientApp::discard_pending() {
  commit_requested_ = true;
  pending_statement_.reset();
}

void DbClientApp::run_now(const std::string& text) {
  commit_requested_ = true;
  const ConnectionConfig* active = session_.active();
  if (active == nullptr) {
    session_.set_status({SessionStatus::Kind::Failed, "Connect to a database before running SQL"});
    return;
  }
  auto done = execute_operation(RunQuery{active->id.to_string(), text});
  if (!done) session_.set_status({SessionStatus::Kind::Failed, done.error()});
}

// ---- Widget protocol ------------------------------------------------------------------------

void DbClientApp::open_dialog() {
  workspace_.dialog().open();
}

void DbClientApp::apply_intents(std::vector<WorkspaceIntent> intents) {
  for (auto& it : intents) {
    std::visit(
        [this](auto& in) {
          using T = std::decay_t<decltype(in)>;
          if constexpr (std::is_same_v<T, intent::OpenDialog>) {
            open_dialog();
          } else if constexpr (std::is_same_v<T, intent::Connect>) {
            if (in.index < session_.connections().size()) {
              auto done =
                  execute_operation(Connect{session_.connections()[in.index].id.to_string()});
              (void)done;
            }
          } else if constexpr (std::is_same_v<T, intent::Remove>) {
            remove_connection_at(in.index);
          } else if constexpr (std::is_same_v<T, intent::SelectRelation>) {
            session_.select_relation(in.schema, in.name);
          } else if constexpr (std::is_same_v<T, intent::TabChanged>) {
            if (in.tab == WorkspaceTab::Data) session_.request_page();
          } else if constexpr (std::is_same_v<T, intent::RunEditor>) {
            request_run(workspace_.editor().text());
          } else if constexpr (std::is_same_v<T, intent::ConfirmPending>) {
            confirm_pending();
          } else if constexpr (std::is_same_v<T, intent::DiscardPending>) {
            discard_pending();
          } else if constexpr (std::is_same_v<T, intent::SaveConnection>) {
            std::string password = in.config.password;
            if (in.edit) {
              save_edited_connection(std::move(in.config), std::move(password));
            } else {
              save_new_connection(std::move(in.config), std::move(password));
            }
          } else if constexpr (std::is_same_v<T, intent::EditConnection> ||
                               std::is_same_v<T, intent::DuplicateConnection>) {
            if (in.index < session_.connections().size()) {
              (void)open_dialog_on(session_.connections()[in.index].id,
                                   std::is_same_v<T, intent::DuplicateConnection>);
            }
          } else if constexpr (std::is_same_v<T, intent::ProbeConnection>) {
            start_probe(std::move(in.config), in.edit);
          }
        },
        it);
  }
}

void DbClientApp::layout(const vumo_ui::Rect& window, vumo_ui::Instant now) {
  workspace_.layout({session_, pending_statement_}, window, now);
}

void DbClientApp::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                       const vumo_ui::Theme& theme) {
  workspace_.draw(scene, renderer, theme, {session_, pending_statement_});
}

bool DbClientApp::handle_event(const vumo_ui::Event& event) {
  auto outcome = workspace_.handle_event(event, {session_, pending_statement_});
  if (outcome.commit) commit_requested_ = true;
  apply_intents(std::move(outcome.intents));
  return outcome.consumed;
}

std::optional<vumo_ui::AccessNode> DbClientApp::accessibility() {
  return workspace_.accessibility({session_, pending_statement_});
}

bool DbClientApp::action(std::string_view control_id, vumo_ui::ActionKind kind,
                         const std::optional<std::string>& value) {
  auto outcome = workspace_.action(control_id, kind, value, {session_, pending_statement_});
  if (outcome.commit) commit_requested_ = true;
  apply_intents(std::move(outcome.intents));
  return outcome.consumed;
}

vumo_ui::CursorShape DbClientApp::cursor() {
  if (workspace_.dialog().is_open() || session_.connections().empty() ||
      workspace_.tab() != WorkspaceTab::Query) {
    return vumo_ui::CursorShape::Default;
  }
  return workspace_.editor().cursor(workspace_.pointer());
}

std::optional<vumo_ui::Rect> DbClientApp::ime_rect() {
  if (session_.connections().empty() || workspace_.tab() != WorkspaceTab::Query)
    return std::nullopt;
  return workspace_.editor().ime_rect();
}

void DbClientApp::draw_overlay(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                               const vumo_ui::Theme& theme) {
  if (session_.connections().empty() || workspace_.tab() != WorkspaceTab::Query) return;
  workspace_.editor().draw_overlay(scene, renderer, theme);
}

bool DbClientApp::take_commit_request() {
  const bool dirty = workspace_.editor().take_dirty();
  const bool requested = commit_requested_ || dirty;
  commit_requested_ = false;
  return requested;
}

bool DbClientApp::needs_frame(vumo_ui::Instant now) {
  return busy() || workspace_.animating(now);
}

bool DbClientApp::busy() {
  return session_.worker().outstanding() > 0 || export_destination_.has_value() ||
         dialog_probe_.has_value();
}

void DbClientApp::dispatch_action(const DbAction& action) {
  if (document_ == nullptr) return;
  (void)dispatch_db_action(action_host_, *document_, action);
}

}  // namespace db_client

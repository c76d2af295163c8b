// app/db_client_app.cpp — the synchronisation pass, the operation protocol
// and the execution of operations and workspace intents.
#include "app/db_client_app.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>

#include "app/doc_text_source.h"
#include "app/open_argument.h"
#include "document/doc.h"
#include "session/export_file.h"
#include "session/run_plan.h"
#include "session/saved_passwords.h"
#include "views/grid_copy.h"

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
  refresh_completion_index();
  workspace_.editor().set_completion_source([this](std::string_view text, std::size_t caret,
                                                   bool explicit_request) {
    vumo_ui::EditorCompletions out;
    if (!completion_index_) return out;
    Completions found = completion_index_->complete(text, caret, explicit_request);
    out.from = found.from;
    for (CompletionItem& item : found.items) {
      out.items.push_back({std::move(item.label), std::move(item.insert), std::move(item.detail)});
    }
    return out;
  });
}

void DbClientApp::refresh_completion_index() {
  const ConnectionConfig* active = session_.active();
  const std::optional<EngineKind> engine =
      active != nullptr ? std::optional(active->engine) : std::nullopt;
  const std::pair<std::uint64_t, std::optional<EngineKind>> key{session_.structure_revision(),
                                                                engine};
  if (completion_index_ && key == completion_built_for_) return;
  completion_built_for_ = key;
  // Keywords of the dialect are offered before a catalog has loaded.
  completion_index_ = std::make_unique<const CompletionIndex>(session_.catalog(),
                                                              engine.value_or(EngineKind::SQLite));
}

DbClientApp::~DbClientApp() {
  session_.set_waker({});
}

// ---- Synchronisation pass ------------------------------------------------------

void DbClientApp::synchronise(vumo_ui::doc::Document& document) {
  document_ = &document;
  if (dialog_request_) {
    dialog_request_ = false;
    open_dialog();
  }
  if (!seeded_) {
    if (demo_workspace_ && seed_editor_sql(document)) commit_requested_ = true;
    seeded_ = true;
  }
  session_.poll();
  if (auto request = session_.take_password_request()) ask_password(*request);
  if (auto request = session_.take_host_key_request()) {
    workspace_.host_key_dialog().open(request->connection_id, request->name, request->question);
    commit_requested_ = true;
  }
  follow_close();
  if (!demo_workspace_) {
    session_.replace_connections(load_connections(document));
    if (start_argument_) open_start_argument();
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
  follow_editor_tabs(document);
  const auto text = editor_tab_text(document, active_tab_).value_or(editor_text(document));
  if (!editor_source_ || !editor_source_->is(document, text)) {
    editor_source_ = std::make_unique<DocTextSource>(document, text);
  }
  workspace_.editor().bind_text(editor_source_.get());
  workspace_.editor().pull();
  refresh_completion_index();
  // The Snippets menu: the document's saved queries, and in the
  // demonstration its examples after them.
  std::vector<Snippet> snippets;
  for (SavedQuery& saved : load_saved_queries(document)) {
    snippets.push_back({std::move(saved.name), std::move(saved.sql)});
  }
  if (demo_workspace_) {
    snippets.insert(snippets.end(), sql_snippets().begin(), sql_snippets().end());
  }
  workspace_.query_tab().set_snippets(std::move(snippets));
  // A refresh that fails keeps the previous entries and tries again on the
  // next pass; the status line stays the user's statement's.
  auto search_error = refresh_catalog(*search_state_, session_, document, demo_workspace_);
  if (search_error && search_error != search_error_) {
    std::fprintf(stderr, "db-client: %s\n", search_error->c_str());
  }
  search_error_ = std::move(search_error);
  // The save dialog may answer while no operation is followed.
  if (export_destination_ && !pending_operation_) handle_export_answer();
  if (value_destination_) handle_value_answer();
  finish_probe();
  follow_keyring_work();
  take_browse_answer();
}

// The tab shown stays shown while it exists (closed, here or by another
// participant: the first tab). Each tab remembers the connection its
// statements ran on; showing a tab opens its connection again.
void DbClientApp::follow_editor_tabs(vumo_ui::doc::Document& document) {
  std::vector<EditorTab> tabs = load_editor_tabs(document);
  if (std::none_of(tabs.begin(), tabs.end(),
                   [&](const EditorTab& tab) { return tab.id == active_tab_; })) {
    active_tab_ = std::string(MAIN_EDITOR_TAB);
  }
  const ConnectionConfig* active = session_.active();
  for (const EditorTab& tab : tabs) {
    if (tab.id != active_tab_) continue;
    const std::string current = active != nullptr && !active->is_sample && session_.connected()
                                    ? active->id.to_string()
                                    : std::string();
    if (tab_switched_ && !tab.connection_id.empty() && tab.connection_id != current) {
      const auto& connections = session_.connections();
      for (std::size_t i = 0; i < connections.size(); ++i) {
        if (connections[i].id.to_string() == tab.connection_id) {
          apply_intents({intent::Connect{i}});
          break;
        }
      }
    } else if (!tab_switched_ && !current.empty() && tab.connection_id != current) {
      dispatch_action(SetEditorTabConnection{tab.id, current});
      commit_requested_ = true;
    }
  }
  tab_switched_ = false;
  std::vector<EditorTabChip> chips;
  for (EditorTab& tab : tabs) {
    const bool closable = tab.id != MAIN_EDITOR_TAB;
    chips.push_back({std::move(tab.id), std::move(tab.name), closable});
  }
  workspace_.query_tab().set_editor_tabs(std::move(chips), active_tab_);
}

std::string DbClientApp::active_tab_name() const {
  for (const EditorTabChip& tab : workspace_.query_tab().editor_tabs()) {
    if (tab.id == active_tab_) return tab.name;
  }
  return std::string(MAIN_EDITOR_TAB_NAME);
}

void DbClientApp::new_editor_tab() {
  if (document_ == nullptr) return;
  const std::string id = Uuid::random().to_string();
  dispatch_action(AddEditorTab{id, next_editor_tab_name(load_editor_tabs(*document_))});
  active_tab_ = id;
  commit_requested_ = true;
}

void DbClientApp::start_browse() {
  if (browse_answer_) return;  // one chooser at a time
  auto request = vumo_ui::PickRequest::open("Open SQLite database", "Open");
  request.filter(vumo_ui::FileFilter::named("SQLite databases")
                     .glob("*.sqlite")
                     .glob("*.sqlite3")
                     .glob("*.db")
                     .glob("*.db3"));
  request.filter(vumo_ui::FileFilter::named("All files").glob("*"));
  request.thread_name("db-client-open");
  if (export_picker_) request.picker(export_picker_);
  browse_answer_.emplace(request.send());
}

void DbClientApp::take_browse_answer() {
  if (!browse_answer_) return;
  const vumo_ui::PickReply reply = browse_answer_->try_receive();
  using Kind = vumo_ui::PickReply::Kind;
  if (reply.kind == Kind::Pending) return;
  browse_answer_.reset();
  commit_requested_ = true;
  ConnectionDialog& dialog = workspace_.dialog();
  if (!dialog.is_open()) return;
  if (reply.kind == Kind::Path) {
    dialog.set_text(DialogField::FilePath, reply.text);
    dialog.focus(DialogField::FilePath);
  } else if (reply.kind == Kind::Error) {
    session_.set_status(SessionStatus::failed("Couldn't open the file chooser: " + reply.text));
  }
}

std::vector<vumo_ui::SearchResult> DbClientApp::search(std::string_view query, std::size_t limit) {
  return search_provider().first_page(query, limit);
}

std::optional<vumo_actions::Resource> DbClientApp::resolve_resource(std::string_view id) {
  auto stored = search_state_->resources();
  static const ResourceMap empty;
  const std::string sql =
      document_ != nullptr ? editor_tab_sql(*document_, active_tab_) : std::string();
  if (id.starts_with(COMMAND_PREFIX))
    return resolve_command(id, {session_, sql, active_tab_, active_tab_name()});
  return db_client::resolve_resource(id, stored ? *stored : empty, session_, sql);
}

std::vector<vumo_ui::SearchResult> DbClientApp::commands() {
  const std::string sql =
      document_ != nullptr ? editor_tab_sql(*document_, active_tab_) : std::string();
  return available_commands({session_, sql, active_tab_, active_tab_name()});
}

// ---- Operations ---------------------------------------------------------------------

std::vector<std::string> DbClientApp::operation_kinds() {
  return {std::string(OPERATION_KIND), std::string(COMMAND_KIND)};
}

vumo_ui::OperationStart DbClientApp::start_operation(const vumo_ui::OperationId& id,
                                                     vumo_ui::OperationMode mode,
                                                     std::string_view kind,
                                                     std::string_view payload) {
  using Kind = vumo_ui::OperationStart::Kind;
  using Mode = vumo_ui::OperationMode;
  // Every operation here reports through the tracked protocol or at once;
  // none is run without the host able to follow it.
  if (mode == Mode::Background || (kind != OPERATION_KIND && kind != COMMAND_KIND)) {
    return {Kind::NotHandled, {}};
  }
  if (mode == Mode::Tracked && (pending_operation_ || session_.worker().outstanding() > 0)) {
    return {Kind::Error, std::string(BUSY_TEXT)};
  }
  if (kind == COMMAND_KIND) {
    auto command = decode_command(payload);
    if (!command) return {Kind::Error, command.error()};
    bool tracked = false;
    auto done = execute_command(*command, tracked);
    if (!done) return {Kind::Error, done.error()};
    commit_requested_ = true;
    if (mode == Mode::Immediate || !tracked) return {Kind::Completed, {}};
    if (const auto* show = std::get_if<command::ShowColumn>(&*command)) {
      pending_operation_ =
          PendingOperation{id, true, AwaitPage{RelationRef{show->schema, show->table}}};
    } else {
      pending_operation_ = PendingOperation{id, false, AwaitCatalog{}};
    }
    return {Kind::Pending, {}};
  }
  auto operation = decode_operation(payload);
  if (!operation) return {Kind::Error, operation.error()};
  const Generation sent_before = session_.query_generation();
  auto done = execute_operation(*operation);
  if (!done) return {Kind::Error, done.error()};
  commit_requested_ = true;
  if (mode == Mode::Immediate) return {Kind::Completed, {}};
  const bool connects_or_browses = std::holds_alternative<Connect>(*operation) ||
                                   std::holds_alternative<BrowseTable>(*operation);
  pending_operation_ =
      PendingOperation{id, connects_or_browses, awaited_by(*operation, sent_before)};
  return {Kind::Pending, {}};
}

DbClientApp::Awaited DbClientApp::awaited_by(const DbClientOperation& operation,
                                             Generation sent_before) {
  return std::visit(
      [&](const auto& o) -> Awaited {
        using T = std::decay_t<decltype(o)>;
        if constexpr (std::is_same_v<T, RunQuery> || std::is_same_v<T, RunHistory>) {
          // run() may have refused (a statement already runs): that is the
          // outcome, in the status.
          if (session_.query_generation() == sent_before) {
            const SessionStatus& status = session_.status();
            return AwaitNothing{status.kind == SessionStatus::Kind::Failed
                                    ? std::optional<std::string>(status.message)
                                    : std::nullopt};
          }
          return AwaitStatement{session_.query_generation()};
        } else if constexpr (std::is_same_v<T, Connect>) {
          return AwaitConnect{session_.active()->id};
        } else if constexpr (std::is_same_v<T, BrowseTable>) {
          return AwaitPage{RelationRef{o.schema, o.table}};
        } else if constexpr (std::is_same_v<T, ExportCsv> || std::is_same_v<T, ExportResult>) {
          return AwaitExport{};
        } else if constexpr (std::is_same_v<T, FetchMore> || std::is_same_v<T, FetchAll>) {
          return AwaitFetch{};
        } else {
          return AwaitNothing{};
        }
      },
      operation);
}

std::optional<WorkOutcome> DbClientApp::outcome_of(const Awaited& awaited) {
  return std::visit(
      [&](const auto& a) -> std::optional<WorkOutcome> {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, AwaitStatement>) {
          return session_.statement_outcome(a.generation);
        } else if constexpr (std::is_same_v<T, AwaitConnect>) {
          const ConnectionConfig* active = session_.active();
          if (active == nullptr || active->id != a.id) {
            return WorkOutcome{"another connection was chosen"};
          }
          if (session_.connecting()) return std::nullopt;
          return session_.connect_outcome(a.id);
        } else if constexpr (std::is_same_v<T, AwaitPage>) {
          // A page of another relation chosen meanwhile supersedes it.
          if (session_.page_loading() == a.relation) return std::nullopt;
          return session_.page_outcome(a.relation).value_or(WorkOutcome{});
        } else if constexpr (std::is_same_v<T, AwaitCatalog>) {
          if (session_.catalog_reloading()) return std::nullopt;
          return session_.catalog_reload_outcome().value_or(WorkOutcome{});
        } else if constexpr (std::is_same_v<T, AwaitExport>) {
          if (export_destination_ && !handle_export_answer()) return std::nullopt;
          if (session_.export_job()) return std::nullopt;
          const SessionStatus& status = session_.status();
          return status.kind == SessionStatus::Kind::Failed ? WorkOutcome{status.message}
                                                            : WorkOutcome{};
        } else if constexpr (std::is_same_v<T, AwaitFetch>) {
          if (session_.rows_state() == RowsState::Fetching) return std::nullopt;
          const SessionStatus& status = session_.status();
          return status.kind == SessionStatus::Kind::Failed ? WorkOutcome{status.message}
                                                            : WorkOutcome{};
        } else {
          return WorkOutcome{a.error};
        }
      },
      awaited);
}

vumo_ui::OperationPoll DbClientApp::poll_operation(const vumo_ui::OperationId& id, bool cancel) {
  using Kind = vumo_ui::OperationPoll::Kind;
  if (!pending_operation_ || !(pending_operation_->id == id)) return {};
  if (cancel) {
    if (session_.stop_export() || session_.stop_fetch()) {
      commit_requested_ = true;
      return {Kind::CancelAccepted, false, {}, "Stop requested"};
    }
    if (session_.cancel_running()) {
      pending_operation_.reset();
      commit_requested_ = true;
      return {Kind::CancelAccepted, false, {}, "Cancellation requested for this query"};
    }
    return {Kind::CancelRefused, false, "db_client.cancel_not_active",
            "The requested query already completed; no newer query was cancelled"};
  }
  session_.poll();
  const std::optional<WorkOutcome> outcome = outcome_of(pending_operation_->awaited);
  if (!outcome) return {};
  // The catalog read again after a statement arrives after its answer: the
  // operation is over once the worker is free for the next one.
  if (session_.worker().outstanding() > 0) return {};
  const bool flag = pending_operation_->connects_or_browses;
  pending_operation_.reset();
  commit_requested_ = true;
  if (outcome->error) return {Kind::Failed, false, "db_client.operation_failed", *outcome->error};
  return {Kind::Completed, flag, {}, {}};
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
        } else if constexpr (std::is_same_v<T, ForgetPassword>) {
          for (const ConnectionConfig& entry : session_.connections()) {
            if (entry.id != *id) continue;
            forget_password(*id);
            return {};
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
          if (!matching || o.result_generation != session_.result_generation()) {
            return fail("the query result is no longer current");
          }
          if (!session_.query_result()) return fail("there is no query result to export");
          if constexpr (std::is_same_v<T, FetchMore> || std::is_same_v<T, FetchAll>) {
            const bool started =
                std::is_same_v<T, FetchAll> ? session_.fetch_all() : session_.fetch_more();
            if (started) return {};
            switch (session_.rows_state()) {
              case RowsState::Fetching:
                return fail("rows are already being fetched");
              case RowsState::Capped:
                return fail("the result reached the memory cap");
              case RowsState::Closed:
                return fail("the rest of this result is no longer available");
              case RowsState::Complete:
                return fail("every row of this result is loaded");
              case RowsState::More:
                break;
            }
            return fail("a statement is running");
          } else if constexpr (std::is_same_v<T, CopyResult>) {
            const std::optional<TextFormat> format = parse_text_format(o.format);
            if (!format) return fail("unknown copy format: " + o.format);
            return copy_cells(WorkspaceTab::Query, *format);
          } else {
            if (!session_.query_result()->has_result_set) {
              return fail("only row-returning query results can be exported");
            }
            TextFormat format = TextFormat::Csv;
            if constexpr (std::is_same_v<T, ExportResult>) {
              const std::optional<TextFormat> parsed = parse_text_format(o.format);
              if (!parsed || *parsed == TextFormat::Tsv || *parsed == TextFormat::Markdown) {
                return fail("unknown export format: " + o.format);
              }
              format = *parsed;
            }
            return start_export(format);
          }
        }
      },
      operation);
}

// ---- Commands ------------------------------------------------------------------------

Status DbClientApp::execute_command(const DbCommand& command, bool& tracked) {
  tracked = false;
  return std::visit(
      [&](const auto& c) -> Status {
        using T = std::decay_t<decltype(c)>;
        if constexpr (std::is_same_v<T, command::NewConnection>) {
          open_dialog();
          return {};
        } else if constexpr (std::is_same_v<T, command::StopStatement>) {
          if (!session_.cancel_running()) return fail("No statement is running");
          return {};
        } else if constexpr (std::is_same_v<T, command::SwitchTheme>) {
          theme_request_ = vumo_ui::ThemeChoice::Toggle;
          return {};
        } else if constexpr (std::is_same_v<T, command::ReloadSchema>) {
          auto id = parse_connection_id(c.connection_id);
          if (!id) return std::unexpected(id.error());
          const ConnectionConfig* active = session_.active();
          if (active == nullptr || active->id != *id || !session_.connected()) {
            return fail("the connection is no longer open");
          }
          session_.reload_catalog();
          tracked = true;
          return {};
        } else if constexpr (std::is_same_v<T, command::ShowColumn>) {
          auto browsed = execute_operation(BrowseTable{c.connection_id, c.schema, c.table});
          if (!browsed) return browsed;
          workspace_.set_tab(WorkspaceTab::Data);
          workspace_.data_tab().reveal_column(c.column);
          tracked = true;
          return {};
        } else {
          static_assert(std::is_same_v<T, command::EditorCommand>);
          return run_editor_command(c.kind);
        }
      },
      command);
}

Status DbClientApp::run_editor_command(command::EditorCommand::Kind kind) {
  using Kind = command::EditorCommand::Kind;
  if (session_.connections().empty()) return fail("Add a connection to use the SQL editor");
  vumo_ui::CodeEditor& editor = workspace_.editor();
  workspace_.set_tab(WorkspaceTab::Query);
  editor.set_focused(true);
  switch (kind) {
    case Kind::Run:
      run_editor(false);
      return {};
    case Kind::Find:
    case Kind::Replace:
      editor.open_find(kind == Kind::Replace);
      return {};
    case Kind::ToggleComment:
      editor.toggle_comment();
      return {};
    case Kind::DuplicateLine:
      editor.duplicate_lines();
      return {};
    case Kind::Explain:
    case Kind::ExplainAnalyze:
      return explain_editor(kind == Kind::ExplainAnalyze);
    case Kind::NewTab:
      new_editor_tab();
      return {};
  }
  return fail("this editor command is not available yet");
}

Status DbClientApp::explain_editor(bool analyze) {
  const ConnectionConfig* active = session_.active();
  if (active == nullptr || !session_.connected()) {
    return fail("Connect to a database before explaining a statement");
  }
  vumo_ui::CodeEditor& editor = workspace_.editor();
  const auto [from, to] = editor.selection_bytes();
  const RunPlan plan =
      plan_statement_run(editor.text(), from, to, editor.caret_byte(), editor_engine());
  if (plan.statements.empty()) return fail("Put the caret in a statement to explain it");
  // EXPLAIN takes one statement: a selection of several is refused.
  if (plan.statements.size() > 1) return fail("Select one statement to explain");
  workspace_.set_tab(WorkspaceTab::Query);
  session_.explain(plan.statements.front(), analyze);
  if (session_.status().kind == SessionStatus::Kind::Failed) {
    return fail(session_.status().message);
  }
  return {};
}

// ---- CSV export -----------------------------------------------------------------------------

Status DbClientApp::start_export(TextFormat format) {
  if (export_destination_) return fail("an export destination is already being selected");
  if (session_.export_job()) return fail("an export is already being written");
  export_snapshot_ = *session_.query_result();
  export_sql_ = session_.result_sql();
  export_format_ = format;
  const std::string key(text_format_key(format));
  const std::string label(text_format_label(format));
  auto request =
      vumo_ui::PickRequest::save("Export query results", "Export " + label, "query-results." + key);
  switch (format) {
    case TextFormat::Json:
      request.filter(vumo_ui::FileFilter::named("JSON").glob("*.json"));
      break;
    case TextFormat::SqlInsert:
      request.filter(vumo_ui::FileFilter::named("SQL statements").glob("*.sql"));
      break;
    default:
      request.filter(vumo_ui::FileFilter::named("CSV (comma-separated values)").glob("*.csv"));
      break;
  }
  request.thread_name("db-client-export-csv");
  if (export_picker_) request.picker(export_picker_);
  export_destination_.emplace(request.send());
  session_.set_status(SessionStatus::running("Choose where to save the " + label + "\u2026"));
  return {};
}

bool DbClientApp::handle_export_answer() {
  if (!export_destination_) return true;
  const vumo_ui::PickReply reply = export_destination_->try_receive();
  const std::string label(text_format_label(export_format_));
  using Kind = vumo_ui::PickReply::Kind;
  switch (reply.kind) {
    case Kind::Pending:
      return false;
    case Kind::Closed:
    case Kind::NeedsPrompt:
      session_.set_status(SessionStatus::failed(label + " save dialog closed unexpectedly"));
      break;
    case Kind::Cancelled:
      session_.set_status(SessionStatus::idle());
      break;
    case Kind::Error:
      session_.set_status(SessionStatus::failed("Couldn't open the save dialog: " + reply.text));
      break;
    case Kind::Path:
      // The dialog asked before choosing an existing file: the export
      // replaces it once the whole new file is written.
      (void)session_.start_export(reply.text, export_format_, *export_snapshot_, export_sql_);
      break;
  }
  export_destination_.reset();
  export_snapshot_.reset();
  commit_requested_ = true;
  return true;
}

Status DbClientApp::copy_cells(WorkspaceTab tab, TextFormat format) {
  const QueryResult* result = nullptr;
  EncoderOptions options;
  if (const ConnectionConfig* active = session_.active()) {
    options.engine = active->is_sample ? EngineKind::SQLite : active->engine;
  }
  if (tab == WorkspaceTab::Data) {
    if (session_.data_page() && session_.data_page_relation() == session_.selected_relation()) {
      result = &*session_.data_page();
      options.table = session_.selected_relation()->name;
    }
  } else if (session_.query_result()) {
    result = &*session_.query_result();
  }
  if (result == nullptr || result->columns.empty()) return fail("there are no cells to copy");
  const GridState& grid = workspace_.grid_of(tab);
  vumo_ui::clipboard().set(grid_copy_text(grid, *result, format, options));
  const std::size_t rows = grid_copy_rows(grid, *result);
  session_.set_status(SessionStatus::finished(
      "Copied " + std::to_string(rows) + (rows == 1 ? " row" : " rows") +
      (format == TextFormat::Tsv ? "" : " as " + std::string(text_format_label(format)))));
  commit_requested_ = true;
  return {};
}

void DbClientApp::save_value(std::string bytes, std::string name) {
  if (value_destination_) return;
  value_bytes_ = std::move(bytes);
  auto request = vumo_ui::PickRequest::save("Save value", "Save", std::move(name));
  request.thread_name("db-client-save-value");
  if (export_picker_) request.picker(export_picker_);
  value_destination_.emplace(request.send());
}

void DbClientApp::handle_value_answer() {
  if (!value_destination_) return;
  const vumo_ui::PickReply reply = value_destination_->try_receive();
  using Kind = vumo_ui::PickReply::Kind;
  switch (reply.kind) {
    case Kind::Pending:
      return;
    case Kind::Path: {
      // One value, held in memory already: written here, whole or not at all.
      Result<ReplacingFile> file = ReplacingFile::create(reply.text);
      Status written = file ? file->write(value_bytes_) : Status(std::unexpected(file.error()));
      if (written) written = file->commit();
      session_.set_status(
          written ? SessionStatus::finished("Saved the value to " + reply.text)
                  : SessionStatus::failed("Saving the value failed: " + written.error()));
      break;
    }
    case Kind::Error:
      session_.set_status(SessionStatus::failed("Couldn't open the save dialog: " + reply.text));
      break;
    case Kind::Cancelled:
    case Kind::Closed:
    case Kind::NeedsPrompt:
      break;
  }
  value_destination_.reset();
  value_bytes_.clear();
  commit_requested_ = true;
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

void DbClientApp::open_start_argument() {
  const std::string argument = std::exchange(*start_argument_, std::string());
  start_argument_.reset();
  auto wanted = connection_from_argument(argument);
  if (!wanted) {
    std::fprintf(stderr, "db-client: %s\n", wanted.error().c_str());
    session_.set_status(SessionStatus::failed(wanted.error()));
    commit_requested_ = true;
    return;
  }
  if (const auto index = find_same_target(session_.connections(), *wanted)) {
    pending_auto_connect_ = session_.connections()[*index].id;
    return;
  }
  save_new_connection(std::move(*wanted), "");
}

// ---- Passwords -----------------------------------------------------------------------

void DbClientApp::ask_password(const PasswordRequest& request) {
  std::string note;
  if (!request.keyring_problem.empty()) {
    note = "A remembered password could not be read: " + request.keyring_problem + ".";
  }
  workspace_.password_dialog().open(request.connection_id, request.name, request.refused,
                                    std::move(note));
  commit_requested_ = true;
}

void DbClientApp::use_password(const PasswordAnswer& answer) {
  commit_requested_ = true;
  session_.set_password(answer.connection_id, answer.password);
  remember_when_connected_.reset();
  if (answer.remember) remember_when_connected_ = answer;
  const auto& connections = session_.connections();
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (connections[i].id != answer.connection_id) continue;
    session_.set_active_index(i);
    session_.connect_active();
    return;
  }
}

void DbClientApp::forget_password(const Uuid& id) {
  commit_requested_ = true;
  session_.set_password(id, "");
  if (remember_when_connected_ && remember_when_connected_->connection_id == id) {
    remember_when_connected_.reset();
  }
  std::string name;
  for (const ConnectionConfig& entry : session_.connections()) {
    if (entry.id == id) name = entry.name;
  }
  keyring_work_.push_back(KeyringWork{
      Background<Status>::start(
          "db-keyring", [id] { return forget_saved_password(id); },
          [](std::string reason) -> Status { return fail(std::move(reason)); },
          session_.notifier()),
      "Could not forget the password in the system keyring: ", "Forgot the password of " + name});
}

void DbClientApp::follow_keyring_work() {
  // Remember a password only once the server took it.
  if (remember_when_connected_) {
    const ConnectionConfig* active = session_.active();
    const bool same = active != nullptr && active->id == remember_when_connected_->connection_id;
    if (!same) {
      remember_when_connected_.reset();
    } else if (session_.connected()) {
      const ConnectionConfig entry = *active;
      const std::string password = std::move(remember_when_connected_->password);
      remember_when_connected_.reset();
      keyring_work_.push_back(KeyringWork{
          Background<Status>::start(
              "db-keyring", [entry, password] { return remember_password(entry, password); },
              [](std::string reason) -> Status { return fail(std::move(reason)); },
              session_.notifier()),
          "Connected, but the password could not be remembered: ", std::nullopt});
    } else if (!session_.connecting()) {
      remember_when_connected_.reset();  // refused: nothing worth keeping
    }
  }
  for (auto it = keyring_work_.begin(); it != keyring_work_.end();) {
    auto done = it->task.poll();
    if (!done) {
      ++it;
      continue;
    }
    if (!*done) {
      session_.set_status(SessionStatus::failed(it->failure_prefix + done->error()));
    } else if (it->success_text) {
      session_.set_status(SessionStatus::finished(*it->success_text));
    }
    commit_requested_ = true;
    it = keyring_work_.erase(it);
  }
}

void DbClientApp::start_probe(ConnectionConfig config, bool edit) {
  if (config.password.empty() && edit) {
    if (auto it = session_.passwords().find(config.id); it != session_.passwords().end()) {
      config.password = it->second;
    }
  }
  probe_engine_ = config.engine;
  dialog_probe_ = db_client::start_probe(std::move(config), session_.notifier());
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

// ---- Running from the editor ---------------------------------------------------------

namespace {

// How long the statement that starts stays highlighted in the editor.
constexpr std::chrono::milliseconds RUN_FLASH{700};
// How often the clock of a running statement is redrawn.
constexpr std::chrono::milliseconds RUNNING_CLOCK_TICK{250};

}  // namespace

EngineKind DbClientApp::editor_engine() const {
  const ConnectionConfig* active = session_.active();
  return active != nullptr && !active->is_sample ? active->engine : EngineKind::SQLite;
}

void DbClientApp::run_editor(bool script) {
  vumo_ui::CodeEditor& editor = workspace_.editor();
  const std::string& text = editor.text();
  const auto [from, to] = editor.selection_bytes();
  RunPlan plan = script ? plan_script_run(text, editor_engine())
                        : plan_statement_run(text, from, to, editor.caret_byte(), editor_engine());
  editor_run_ = EditorRun{text, plan.spans, plan.script, {}};
  request_plan(std::move(plan));
}

void DbClientApp::request_run(const std::string& text) {
  RunPlan plan = plan_script_run(text, editor_engine());
  plan.script = plan.statements.size() > 1;
  editor_run_.reset();
  request_plan(std::move(plan));
}

void DbClientApp::set_pending_statement(const std::string& sql) {
  RunPlan plan = plan_script_run(sql, editor_engine());
  plan.script = plan.statements.size() > 1;
  pending_run_ = std::move(plan);
}

void DbClientApp::request_plan(RunPlan plan) {
  commit_requested_ = true;
  if (session_.active() == nullptr) {
    session_.set_status(SessionStatus::failed("Connect to a database before running SQL"));
    return;
  }
  if (plan.empty()) {
    session_.set_status(SessionStatus::failed("No statement to run"));
    return;
  }
  if (plan.needs_confirmation()) {
    pending_run_ = std::move(plan);
    return;
  }
  start_plan(plan);
}

void DbClientApp::confirm_pending() {
  if (!pending_run_) return;
  RunPlan plan = std::move(*pending_run_);
  pending_run_.reset();
  commit_requested_ = true;
  start_plan(plan);
}

void DbClientApp::discard_pending() {
  commit_requested_ = true;
  pending_run_.reset();
}

void DbClientApp::start_plan(const RunPlan& plan) {
  if (editor_run_) editor_run_->flash_until = std::chrono::steady_clock::now() + RUN_FLASH;
  if (!plan.script) {
    if (!plan.statements.empty()) run_now(plan.statements.front());
    return;
  }
  if (session_.active() == nullptr) {
    session_.set_status(SessionStatus::failed("Connect to a database before running SQL"));
    return;
  }
  if (!session_.connected()) {
    session_.set_status(SessionStatus::failed("connect to this database before running SQL"));
    return;
  }
  session_.run_script(plan.statements);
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

void DbClientApp::mark_editor(const vumo_ui::Theme& theme) {
  vumo_ui::CodeEditor& editor = workspace_.editor();
  std::vector<vumo_ui::TextMark> marks;
  if (editor_run_ && editor_run_->text != editor.text()) editor_run_.reset();
  if (editor_run_ && !editor_run_->spans.empty()) {
    const vumo_ui::Color running = theme.colors.accent.with_alpha_f(0.22);
    const auto mark = [&](std::size_t i, const vumo_ui::Color& color) {
      if (i < editor_run_->spans.size()) {
        marks.push_back({editor_run_->spans[i].begin, editor_run_->spans[i].end, color});
      }
    };
    const auto& script = session_.script();
    if (editor_run_->script && script && script->statements.size() == editor_run_->spans.size()) {
      if (!script->over) mark(script->current, running);
      if (script->failed) mark(*script->failed, theme.colors.danger.with_alpha_f(0.25));
    } else if (!editor_run_->script && now_ < editor_run_->flash_until) {
      mark(0, running);
      flash_shown_ = true;
    }
  }
  editor.set_marks(std::move(marks));
}

void DbClientApp::stop_running() {
  commit_requested_ = true;
  (void)session_.cancel_running();
}

// ---- Closing -----------------------------------------------------------------------------

bool DbClientApp::close_requested() {
  commit_requested_ = true;
  if (session_.running()) {
    closing_ = CloseReason::RunningStatement;
    return false;
  }
  if (session_.connected() && session_.in_transaction()) {
    closing_ = CloseReason::OpenTransaction;
    return false;
  }
  return true;
}

bool DbClientApp::take_quit_request() {
  return std::exchange(quit_requested_, false);
}

void DbClientApp::answer_close(intent::CloseAnswer::Choice choice) {
  using Choice = intent::CloseAnswer::Choice;
  closing_.reset();
  commit_requested_ = true;
  switch (choice) {
    case Choice::Stay:
      close_after_.reset();
      return;
    case Choice::Commit:
    case Choice::RollBack: {
      const Generation before = session_.query_generation();
      run_now(choice == Choice::Commit ? "COMMIT" : "ROLLBACK");
      if (session_.query_generation() == before) return;  // refused: the status says why
      close_after_ = CloseAfter{session_.query_generation(), choice == Choice::Commit};
      return;
    }
    case Choice::Stop:
      if (!session_.running()) {
        quit_requested_ = !session_.in_transaction();
        if (session_.in_transaction()) closing_ = CloseReason::OpenTransaction;
        return;
      }
      close_after_ = CloseAfter{session_.running()->generation, false};
      (void)session_.cancel_running();
      return;
  }
}

void DbClientApp::follow_close() {
  if (!close_after_) return;
  const std::optional<WorkOutcome> outcome = session_.statement_outcome(close_after_->statement);
  if (!outcome) return;
  const CloseAfter after = *close_after_;
  close_after_.reset();
  commit_requested_ = true;
  if (after.must_succeed && outcome->error) return;  // the failed COMMIT shows in the status
  // A stopped statement may leave a transaction open: ask about it next.
  if (session_.connected() && session_.in_transaction()) {
    closing_ = CloseReason::OpenTransaction;
    return;
  }
  quit_requested_ = true;
}

std::optional<vumo_ui::Instant> DbClientApp::next_wake(vumo_ui::Instant now) {
  std::optional<vumo_ui::Instant> wake = workspace_.status_bubble().bubble().next_change(now);
  const auto sooner = [&](vumo_ui::Instant at) { wake = wake ? std::min(*wake, at) : at; };
  if (flash_shown_ && editor_run_) sooner(editor_run_->flash_until);
  if (ticking()) sooner(next_tick_);
  return wake;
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
          } else if constexpr (std::is_same_v<T, intent::SelectEditorTab>) {
            if (in.id != active_tab_) {
              active_tab_ = in.id;
              tab_switched_ = true;
            }
          } else if constexpr (std::is_same_v<T, intent::NewEditorTab>) {
            new_editor_tab();
          } else if constexpr (std::is_same_v<T, intent::CloseEditorTab>) {
            dispatch_action(CloseEditorTab{in.id});
            commit_requested_ = true;
          } else if constexpr (std::is_same_v<T, intent::Connect>) {
            // The connection already open (or opening) stays as it is.
            const bool current =
                in.index == session_.active_index() && in.index < session_.connections().size() &&
                (session_.connecting() ||
                 (session_.connected() && session_.connections()[in.index].connected));
            if (!current && in.index < session_.connections().size()) {
              auto done =
                  execute_operation(Connect{session_.connections()[in.index].id.to_string()});
              (void)done;
            }
          } else if constexpr (std::is_same_v<T, intent::ReloadSchema>) {
            session_.reload_catalog();
          } else if constexpr (std::is_same_v<T, intent::Remove>) {
            remove_connection_at(in.index);
          } else if constexpr (std::is_same_v<T, intent::SelectRelation>) {
            session_.select_relation(in.schema, in.name);
          } else if constexpr (std::is_same_v<T, intent::TabChanged>) {
            if (in.tab == WorkspaceTab::Data) session_.request_page();
          } else if constexpr (std::is_same_v<T, intent::RunEditor>) {
            run_editor(false);
          } else if constexpr (std::is_same_v<T, intent::RunScript>) {
            run_editor(true);
          } else if constexpr (std::is_same_v<T, intent::StopRunning>) {
            stop_running();
          } else if constexpr (std::is_same_v<T, intent::ExplainEditor>) {
            if (auto done = explain_editor(in.analyze); !done) {
              session_.set_status(SessionStatus::failed(done.error()));
            }
          } else if constexpr (std::is_same_v<T, intent::CommitTransaction>) {
            if (!session_.running()) run_now("COMMIT");
          } else if constexpr (std::is_same_v<T, intent::RollbackTransaction>) {
            if (!session_.running()) run_now("ROLLBACK");
          } else if constexpr (std::is_same_v<T, intent::CloseAnswer>) {
            answer_close(in.choice);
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
          } else if constexpr (std::is_same_v<T, intent::SubmitPassword>) {
            use_password(in.answer);
          } else if constexpr (std::is_same_v<T, intent::BrowseFile>) {
            start_browse();
          } else if constexpr (std::is_same_v<T, intent::TrustHostKey>) {
            const auto& connections = session_.connections();
            for (std::size_t i = 0; i < connections.size(); ++i) {
              if (connections[i].id != in.answer.connection_id) continue;
              session_.set_active_index(i);
              session_.connect_active(in.answer.fingerprint);
              break;
            }
          } else if constexpr (std::is_same_v<T, intent::CopyCells>) {
            if (Status copied = copy_cells(in.tab, in.format); !copied) {
              session_.set_status(SessionStatus::failed(copied.error()));
            }
          } else if constexpr (std::is_same_v<T, intent::CopyText>) {
            vumo_ui::clipboard().set(in.text);
            session_.set_status(SessionStatus::finished("Copied " + in.what));
          } else if constexpr (std::is_same_v<T, intent::SaveValue>) {
            save_value(std::move(in.bytes), std::move(in.name));
          } else if constexpr (std::is_same_v<T, intent::ViewValue>) {
            (void)workspace_.view_cursor_value(session_);
          } else if constexpr (std::is_same_v<T, intent::ExportResult>) {
            const ConnectionConfig* active = session_.active();
            if (active == nullptr || !session_.query_result()) return;
            auto started =
                execute_operation(ExportResult{active->id.to_string(), session_.result_generation(),
                                               std::string(text_format_key(in.format))});
            if (!started) session_.set_status(SessionStatus::failed(started.error()));
          } else if constexpr (std::is_same_v<T, intent::FetchMore>) {
            (void)session_.fetch_more();
          } else if constexpr (std::is_same_v<T, intent::FetchAll>) {
            (void)session_.fetch_all();
          } else if constexpr (std::is_same_v<T, intent::StopRows>) {
            if (!session_.stop_export()) (void)session_.stop_fetch();
          } else if constexpr (std::is_same_v<T, intent::BrowsePage>) {
            session_.go_to_offset(in.offset);
          } else if constexpr (std::is_same_v<T, intent::PageSize>) {
            session_.set_page_size(in.rows);
          } else if constexpr (std::is_same_v<T, intent::SortData>) {
            session_.set_data_sort(in.column, in.ascending);
          } else if constexpr (std::is_same_v<T, intent::FilterData>) {
            session_.set_data_filter(in.condition);
          }
        },
        it);
  }
}

void DbClientApp::layout(const vumo_ui::Rect& window, vumo_ui::Instant now) {
  now_ = now;
  workspace_.layout(context(), window, now);
}

void DbClientApp::draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer,
                       const vumo_ui::Theme& theme) {
  flash_shown_ = false;
  mark_editor(theme);
  // The running statement's clock moves a few times a second, no more.
  if (ticking()) next_tick_ = now_ + RUNNING_CLOCK_TICK;
  workspace_.draw(scene, renderer, theme, context());
}

bool DbClientApp::handle_event(const vumo_ui::Event& event) {
  auto outcome = workspace_.handle_event(event, context());
  if (outcome.commit) commit_requested_ = true;
  apply_intents(std::move(outcome.intents));
  report_refused_edit();
  return outcome.consumed;
}

void DbClientApp::report_refused_edit() {
  // An edit the shared text refused (a paste too large to share) left the
  // editor as it was; the user is told why.
  if (auto refused = workspace_.editor().take_refusal())
    session_.set_status(SessionStatus::failed(*refused));
}

std::optional<vumo_ui::AccessNode> DbClientApp::accessibility() {
  return workspace_.accessibility(context());
}

bool DbClientApp::action(std::string_view control_id, vumo_ui::ActionKind kind,
                         const std::optional<std::string>& value) {
  auto outcome = workspace_.action(control_id, kind, value, context());
  if (outcome.commit) commit_requested_ = true;
  apply_intents(std::move(outcome.intents));
  report_refused_edit();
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
  // Waiting for the worker draws nothing: its waker ends the wait.
  return session_.answers_waiting() || export_destination_.has_value() ||
         value_destination_.has_value() || (dialog_probe_ && dialog_probe_->answered()) ||
         browse_answer_.has_value() ||
         std::any_of(keyring_work_.begin(), keyring_work_.end(),
                     [](const KeyringWork& work) { return work.task.answered(); }) ||
         workspace_.animating(now) || (ticking() && now >= next_tick_) ||
         (flash_shown_ && editor_run_ && now >= editor_run_->flash_until);
}

bool DbClientApp::busy() {
  return session_.worker().outstanding() > 0 || export_destination_.has_value() ||
         browse_answer_.has_value() || dialog_probe_.has_value() || !keyring_work_.empty();
}

void DbClientApp::dispatch_action(const DbAction& action) {
  if (document_ == nullptr) return;
  (void)dispatch_db_action(action_host_, *document_, action);
}

}  // namespace db_client

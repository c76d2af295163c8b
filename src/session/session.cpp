// session/session.cpp — the Session's operations and the rules by which
// worker answers are applied.
#include "session/session.h"

#include <cctype>
#include <cstdio>
#include <limits>

#include "engines/sample_db.h"
#include "session/guards.h"

namespace db_client {

namespace {

// Outcomes kept per kind of work for the operations that follow them.
constexpr std::size_t KEPT_OUTCOMES = 16;

// Appends the newest outcome and drops the oldest once more than KEPT_OUTCOMES are held, so each
// deque keeps at most 16 entries. The same key may be held more than once.
template <class Key>
void remember(std::deque<std::pair<Key, WorkOutcome>>& outcomes, Key key, WorkOutcome outcome) {
  outcomes.emplace_back(std::move(key), std::move(outcome));
  if (outcomes.size() > KEPT_OUTCOMES) outcomes.pop_front();
}

template <class Key>
std::optional<WorkOutcome> recall(const std::deque<std::pair<Key, WorkOutcome>>& outcomes,
                                  const Key& key) {
  // Searched from the newest end, so when a key was remembered twice (a connection tried again)
  // the latest outcome wins; a key pushed out of the window gives nullopt.
  for (auto it = outcomes.rbegin(); it != outcomes.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  return std::nullopt;
}

}  // namespace

Session::Session() : worker_(WorkerHandle::spawn(notifier_)) {}

std::optional<WorkOutcome> Session::statement_outcome(Generation generation) const {
  return recall(statement_outcomes_, generation);
}

std::optional<WorkOutcome> Session::connect_outcome(const Uuid& id) const {
  return recall(connect_outcomes_, id);
}

std::optional<WorkOutcome> Session::page_outcome(const RelationRef& relation) const {
  return recall(page_outcomes_, relation);
}

// settle() after each request applies its answer before going on, so the returned session already
// shows the sample connected with DEMO_QUERY's result. The two further connections are only
// listed, never connected.
Session Session::demo() {
  Session session;
  ConnectionConfig sample = sample_connection();
  sample.connected = true;
  session.connections_.push_back(std::move(sample));
  session.active_index_ = 0;
  session.connect_active();
  session.settle();
  session.run(DEMO_QUERY);
  session.settle();

  ConnectionConfig analytics;
  analytics.id = Uuid::random();
  analytics.name = "Analytics \u00b7 prod";
  analytics.engine = EngineKind::PostgreSQL;
  analytics.host = "db.internal";
  analytics.port = default_port(EngineKind::PostgreSQL);
  analytics.database = "analytics";
  analytics.user = "reader";
  session.connections_.push_back(std::move(analytics));

  ConnectionConfig shop;
  shop.id = Uuid::random();
  shop.name = "Shop \u00b7 staging";
  shop.engine = EngineKind::MySQL;
  shop.host = "mysql.staging";
  shop.port = default_port(EngineKind::MySQL);
  shop.database = "shop";
  shop.user = "app";
  session.connections_.push_back(std::move(shop));
  return session;
}

const ConnectionConfig* Session::active() const {
  // active_index_ can stand past the end (it is 0 on an empty list), so every use goes through
  // this check.
  return active_index_ < connections_.size() ? &connections_[active_index_] : nullptr;
}

bool Session::is_for_active(const Uuid& id) const {
  const ConnectionConfig* entry = active();
  return entry != nullptr && entry->id == id;
}

// Drops what belongs to an open connection, while the list, passwords, history and running_ stay;
// set_catalog also clears the selected relation, sort, filter and total.
void Session::forget_connection_state() {
  connected_ = false;
  connecting_ = false;
  page_loading_.reset();
  in_transaction_ = false;
  query_result_.reset();
  rows_state_ = RowsState::Complete;
  fetch_.reset();
  data_page_.reset();
  set_catalog(Catalog{});
}

// ---- Connections ------------------------------------------------------------

void Session::connect_active(std::string accepted_host_key) {
  // With no active connection nothing is sent; the catalog is still emptied so no stale tree
  // shows.
  const ConnectionConfig* entry = active();
  if (entry == nullptr) {
    connected_ = false;
    set_catalog(Catalog{});
    return;
  }
  // The worker gets a copy carrying the held password and the create flag; the stored entry is
  // left without them.
  ConnectionConfig copy = *entry;
  password_request_.reset();
  host_key_request_.reset();
  if (auto it = passwords_.find(copy.id); it != passwords_.end()) copy.password = it->second;
  if (creatable_files_.contains(copy.id)) copy.create_file = true;
  connected_ = false;
  server_version_.clear();
  encryption_.clear();
  in_transaction_ = false;
  running_.reset();
  cancelling_.reset();
  script_.reset();
  query_result_.reset();
  data_page_.reset();
  set_catalog(Catalog{});
  status_ = SessionStatus::running("Connecting to " + copy.name + "\u2026");
  connecting_ = true;
  page_loading_.reset();
  close_rows();
  // Setting the stop flag through the progress asks the export to end before the session lets go
  // of it.
  if (export_) {
    // Its worker is let go below; the destination stays as it was.
    export_->progress->stop.store(true);
    export_.reset();
  }
  exact_counts_.clear();
  touched_.clear();
  // A new epoch makes apply_counts drop counts still arriving for the connection being left.
  ++count_epoch_;
  if (counter_) counter_->forget(count_epoch_);
  // Only a busy worker is replaced. The old one is retired and kept in retired_, and the new one
  // is spawned with the previous one's latch.
  if (worker_->outstanding() > 0) {
    // Whatever it is busy with belongs to the connection being left.
    worker_->retire();
    std::shared_ptr<ConnectionLatch> previous = worker_->latch();
    retired_.push_back(std::move(worker_));
    worker_ = WorkerHandle::spawn(notifier_, std::move(previous));
    // Workers that ended on their own need no keeping.
    std::erase_if(retired_, [](const std::unique_ptr<WorkerHandle>& w) { return w->ended(); });
  }
  // The keyring is consulted only when no password is held, and never for SQLite or the sample.
  const bool use_keyring =
      copy.password.empty() && copy.engine != EngineKind::SQLite && !copy.is_sample;
  worker_->send(ConnectRequest{std::move(copy), use_keyring, std::move(accepted_host_key)});
}

// An empty password removes the held one, so a later connect may use the keyring again.
void Session::set_password(const Uuid& id, std::string_view password) {
  if (password.empty()) {
    passwords_.erase(id);
  } else {
    passwords_[id] = std::string(password);
  }
}

// A new entry becomes the active one and is connected at once.
void Session::add_connection(ConnectionConfig entry, std::string_view password) {
  set_password(entry.id, password);
  connections_.push_back(std::move(entry));
  active_index_ = connections_.size() - 1;
  connect_active();
}

// Matches by id and returns false when no entry has it. An empty password keeps the one already
// held. The stored entry never keeps a password, and its open state is taken from the old entry.
// Editing the active connection reconnects it.
bool Session::update_connection(ConnectionConfig entry, std::string_view password) {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].id != entry.id) continue;
    if (!password.empty()) set_password(entry.id, password);
    entry.password.clear();
    entry.connected = connections_[i].connected;
    connections_[i] = std::move(entry);
    if (i == active_index_) connect_active();
    return true;
  }
  return false;
}

// An index past the end is ignored. Removing an entry before the active one moves the index down
// so it keeps its connection (active 3, remove 1: active 2). Removing the active one leaves the
// index on the entry that slid into its place, or on the new last one, and forgets its state
// without connecting.
void Session::remove_connection(std::size_t index) {
  if (index >= connections_.size()) return;
  const bool removes_active = index == active_index_;
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < active_index_) {
    --active_index_;
    return;
  }
  if (active_index_ >= connections_.size()) {
    active_index_ = connections_.empty() ? 0 : connections_.size() - 1;
  }
  if (removes_active) forget_connection_state();
}

// Passwords and open flags are carried over by id. When the active connection's id is still
// listed, the index follows it and its state stays. Otherwise the first entry becomes active and
// the state is forgotten without connecting; an empty list leaves active() null.
void Session::replace_connections(std::vector<ConnectionConfig> list) {
  std::optional<Uuid> remembered;
  if (const ConnectionConfig* entry = active()) remembered = entry->id;
  for (ConnectionConfig& entry : list) {
    if (auto it = passwords_.find(entry.id); it != passwords_.end()) entry.password = it->second;
    // Whether a session is open is ours, not the list's.
    for (const ConnectionConfig& old : connections_) {
      if (old.id == entry.id) entry.connected = old.connected;
    }
  }
  connections_ = std::move(list);
  if (remembered) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].id == *remembered) {
        active_index_ = i;
        return;
      }
    }
  }
  active_index_ = 0;
  forget_connection_state();
}

// ---- Catalog and browsing -----------------------------------------------------

void Session::set_catalog(Catalog catalog) {
  // Every new catalog bumps structure_revision_. The selection falls to the first table of the
  // first schema, skipping views; when that schema holds only views, nothing is selected.
  catalog_ = std::move(catalog);
  ++structure_revision_;
  selected_relation_.reset();
  data_sort_.reset();
  data_filter_.clear();
  data_total_.reset();
  if (catalog_.schemas.empty()) return;
  const CatalogSchema& first = catalog_.schemas.front();
  for (const Relation& relation : first.relations) {
    if (!relation.is_view) {
      selected_relation_ = RelationRef{first.name, relation.name};
      return;
    }
  }
}

// A new relation starts at its first page with no sort or filter, and its total is counted again.
void Session::select_relation(std::string schema, std::string name) {
  selected_relation_ = RelationRef{std::move(schema), std::move(name)};
  page_offset_ = 0;
  data_sort_.reset();
  data_filter_.clear();
  data_total_.reset();
  request_page();
}

// Nothing is asked without a selected relation and an active connection; page_loading_ names the
// relation whose page is awaited.
void Session::request_page() {
  const ConnectionConfig* entry = active();
  if (!selected_relation_ || entry == nullptr) return;
  page_loading_ = selected_relation_;
  close_rows();
  BrowseTableRequest request{selected_relation_->schema, selected_relation_->name, entry->id,
                             page_size_, page_offset_};
  if (data_sort_) {
    request.order_column = data_sort_->column;
    request.descending = !data_sort_->ascending;
    // The primary key breaks ties, so a row never shows on two pages.
    if (const Relation* relation =
            catalog_.find(selected_relation_->schema, selected_relation_->name)) {
      for (const ColumnInfo& column : relation->structure.columns) {
        if (column.primary_key) request.tie_breakers.push_back(column.name);
      }
    }
  }
  request.filter = data_filter_;
  // The total is asked only while none is known: a new sort keeps it, a new filter or a statement
  // that may change rows resets it.
  request.count = !data_total_.has_value();
  // Each request gets a fresh number; apply_table_page drops a page that carries an older one.
  request.request = ++page_request_;
  worker_->send(std::move(request));
}

void Session::go_to_offset(std::uint64_t offset) {
  page_offset_ = offset;
  request_page();
}

void Session::set_page_size(std::uint64_t rows) {
  // Only 100, 500 and 1000 are accepted; any other size is ignored without a request.
  if (rows != 100 && rows != 500 && rows != 1000) return;
  page_size_ = rows;
  page_offset_ = 0;
  request_page();
}

void Session::set_data_sort(std::optional<std::string> column, bool ascending) {
  if (column) {
    data_sort_ = DataSort{std::move(*column), ascending};
  } else {
    data_sort_.reset();
  }
  page_offset_ = 0;
  request_page();
}

void Session::set_data_filter(std::string condition) {
  // A filter of only white space counts as none.
  data_filter_ = trim_unicode(condition).empty() ? std::string() : std::move(condition);
  data_total_.reset();
  page_offset_ = 0;
  request_page();
}

// A reload needs an active and open connection; otherwise only the status changes.
void Session::reload_catalog() {
  const ConnectionConfig* entry = active();
  if (entry == nullptr || !connected_) {
    status_ = SessionStatus::failed(NO_LIVE_CONNECTION);
    return;
  }
  status_ = SessionStatus::running("Reloading the schema\u2026");
  catalog_reloading_ = true;
  catalog_reload_outcome_.reset();
  close_rows();
  worker_->send(ReloadCatalogRequest{entry->id});
}

// ---- Statements ---------------------------------------------------------------

std::string explain_statement(EngineKind engine, std::string_view statement, bool analyze) {
  // PostgreSQL and MySQL get a plan in JSON, and with `analyze` the statement also runs to be
  // timed. SQLite gets its query plan and ignores `analyze`.
  const std::string text(statement);
  switch (engine) {
    case EngineKind::PostgreSQL:
      return (analyze ? "EXPLAIN (ANALYZE, FORMAT JSON) " : "EXPLAIN (FORMAT JSON) ") + text;
    case EngineKind::MySQL:
      return (analyze ? "ANALYZE FORMAT=JSON " : "EXPLAIN FORMAT=JSON ") + text;
    case EngineKind::SQLite:
      break;
  }
  return "EXPLAIN QUERY PLAN " + text;
}

// Refuses without an active connection or while a statement runs, with the reason in the status.
bool Session::can_start() {
  if (active() == nullptr) {
    status_ = SessionStatus::failed("No live connection");
    return false;
  }
  status_ = SessionStatus::running("Running\u2026");
  if (running_) {
    status_ = SessionStatus::failed("A query is already running");
    return false;
  }
  return true;
}

void Session::run(std::string_view sql) {
  if (!can_start()) return;
  // A plain run drops script_, so its answer is not taken for a script step.
  script_.reset();
  (void)send_statement(sql);
}

void Session::explain(std::string_view statement, bool analyze) {
  if (!can_start()) return;
  // The plan takes the place of an earlier script's messages, as a run does.
  script_.reset();
  // next_generation also marks the statement as running and pauses counting; when no generation is
  // left, nothing is sent.
  const auto next = next_generation();
  if (!next) return;
  const ConnectionConfig& entry = *active();
  status_ =
      SessionStatus::running(analyze ? "Running and timing the statement\u2026" : "Planning\u2026");
  // pending_plan_ keeps the statement, engine and `analyze` for apply_explain_finished, which
  // labels the result by them.
  pending_plan_ = Plan{{}, std::string(statement), entry.engine, analyze};
  close_rows();
  worker_->send(
      ExplainRequest{explain_statement(entry.engine, statement, analyze), entry.id, *next});
}

// Checks as can_start does and also needs a statement. The generation is read only after
// send_statement, which advances query_generation_; when sending fails, the script is dropped.
void Session::run_script(std::vector<std::string> statements) {
  if (active() == nullptr) {
    status_ = SessionStatus::failed("No live connection");
    return;
  }
  if (running_) {
    status_ = SessionStatus::failed("A query is already running");
    return;
  }
  if (statements.empty()) {
    status_ = SessionStatus::failed("No statement to run");
    return;
  }
  script_ = ScriptRun{};
  script_->statements = std::move(statements);
  status_ = SessionStatus::running("Running statement 1 of " +
                                   std::to_string(script_->statements.size()) + "\u2026");
  if (!send_statement(script_->statements.front())) {
    script_.reset();
    return;
  }
  script_->generation = query_generation_;
}

std::optional<Generation> Session::next_generation() {
  // Generations only grow: once the largest is used, no statement can start, and no number is
  // handed out twice.
  if (query_generation_ == std::numeric_limits<Generation>::max()) {
    status_ = SessionStatus::failed("Query identity space exhausted; restart Database Client");
    return std::nullopt;
  }
  query_generation_ = query_generation_ + 1;
  // running_ pairs the connection with the generation, so an answer must match both to count as
  // the running statement's.
  running_ = StatementMark{active()->id, query_generation_};
  running_since_ = std::chrono::steady_clock::now();
  // Counting waits while the user's statement runs.
  if (counter_) counter_->pause();
  return query_generation_;
}

// Keeps the text, the wall-clock start and a stopwatch for the history entry made when the answer
// arrives; only_reads' judgment of the text goes with the request.
bool Session::send_statement(std::string_view sql) {
  const auto next = next_generation();
  if (!next) return false;
  pending_sql_ = std::string(sql);
  pending_started_ = std::chrono::system_clock::now();
  pending_clock_ = Stopwatch();
  close_rows();
  worker_->send(RunQueryRequest{std::string(sql), active()->id, *next, only_reads(sql)});
  return true;
}

// Records the current statement's outcome. A failure ends the script with `failed` at its index. A
// success adds its time; after the last one the status reads e.g. "Script finished: 3 statements ·
// 12.4 ms", otherwise the next statement is sent and its generation kept so its answer is
// recognised.
void Session::advance_script(const Result<QueryResult>& outcome) {
  ScriptRun& script = *script_;
  const std::size_t count = script.statements.size();
  const std::string position = std::to_string(script.current + 1) + " of " + std::to_string(count);
  if (!outcome) {
    script.messages.push_back({script.current, ScriptMessage::Kind::Failed, outcome.error()});
    script.failed = script.current;
    script.over = true;
    status_ = SessionStatus::failed("Statement " + position + " failed: " + outcome.error());
    return;
  }
  script.elapsed_ms += outcome->elapsed_ms;
  script.messages.push_back(
      {script.current, ScriptMessage::Kind::Succeeded, result_summary(*outcome)});
  // `current` counts from 0, so with 3 statements the last is current 2, where 2 + 1 >= 3.
  if (script.current + 1 >= count) {
    script.over = true;
    char elapsed[32];
    std::snprintf(elapsed, sizeof elapsed, "%.1f", script.elapsed_ms);
    status_ = SessionStatus::finished("Script finished: " + std::to_string(count) +
                                      (count == 1 ? " statement" : " statements") + " \u00b7 " +
                                      elapsed + " ms");
    return;
  }
  ++script.current;
  status_ = SessionStatus::running("Running statement " + std::to_string(script.current + 1) +
                                   " of " + std::to_string(count) + "\u2026");
  if (!send_statement(script.statements[script.current])) {
    script.over = true;
    return;
  }
  script.generation = query_generation_;
}

// Only asks the worker to cancel: running_ stays until the answer arrives, and cancelling_ lets
// that answer be recorded as cancelled. False when nothing runs or the worker does not take the
// request.
bool Session::cancel_running() {
  if (!running_) return false;
  if (!worker_->cancel(running_->connection_id, running_->generation)) return false;
  cancelling_ = running_;
  status_ = SessionStatus::running("Cancelling query\u2026");
  return true;
}

// ---- Worker answers -------------------------------------------------------------

void Session::poll() {
  // Worker answers are applied before the row counts taken from the counter.
  for (WorkerResponse& response : worker_->poll()) apply(std::move(response));
  if (counter_) {
    for (const RowCounts& counts : counter_->take()) apply_counts(counts);
  }
}

bool Session::answers_waiting() {
  return worker_->answers_waiting() || (counter_ && counter_->has_answers());
}

// ---- Row counts -------------------------------------------------------------------

ConnectionConfig Session::connect_config() const {
  // Expects an active connection; adds the password held for it, as connect_active does.
  ConnectionConfig copy = *active();
  if (auto it = passwords_.find(copy.id); it != passwords_.end()) copy.password = it->second;
  return copy;
}

// Counting needs a second session, so the sample and a ":memory:" SQLite file are skipped. The
// counter is made on first use and gets the current epoch; it resumes only while no statement of
// the user runs.
void Session::count(std::vector<std::pair<std::string, std::string>> tables) {
  const ConnectionConfig* entry = active();
  // An in-memory database has no second session to count from; its counts
  // came with the catalog.
  if (tables.empty() || entry == nullptr || entry->is_sample ||
      (entry->engine == EngineKind::SQLite && entry->file_path == ":memory:")) {
    return;
  }
  if (!counter_) counter_ = std::make_unique<RowCounter>(notifier_);
  counter_->count(connect_config(), count_epoch_, std::move(tables));
  if (!running_) counter_->resume();
}

// Views and tables with an exact count are skipped; missing and estimated counts are asked for.
void Session::count_uncounted() {
  std::vector<std::pair<std::string, std::string>> tables;
  for (const CatalogSchema& schema : catalog_.schemas) {
    for (const Relation& relation : schema.relations) {
      if (relation.is_view || (relation.row_count && !relation.row_count_estimated)) continue;
      tables.emplace_back(schema.name, relation.name);
    }
  }
  count(std::move(tables));
}

// Writes the exact counts held so far over the catalog, whose counts a refresh or reload brings
// back as estimates.
void Session::apply_exact_counts() {
  for (CatalogSchema& schema : catalog_.schemas) {
    for (Relation& relation : schema.relations) {
      const auto found = exact_counts_.find({schema.name, relation.name});
      if (found == exact_counts_.end() || relation.is_view) continue;
      relation.row_count = found->second;
      relation.row_count_estimated = false;
    }
  }
}

// Counts for another connection or an older epoch are dropped; a table counted without rows keeps
// its earlier value.
void Session::apply_counts(const RowCounts& counts) {
  if (!is_for_active(counts.connection_id) || counts.epoch != count_epoch_) return;
  for (const CountedTable& counted : counts.tables) {
    if (!counted.rows) continue;
    exact_counts_[{counted.schema, counted.table}] = *counted.rows;
  }
  apply_exact_counts();
}

namespace {

// The names a statement mentions, lower case: its words and the insides of
// its quoted identifiers.
std::set<std::string> mentioned_names(std::string_view sql) {
  std::set<std::string> names;
  const auto lower = [](std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // Quoted identifiers add their inside; string literals are skipped so values never match table
  // names; a word starts with a letter, digit, '_' or non-ASCII byte and may go on with '$'. An
  // unclosed quote ends the scan. `UPDATE "Orders" SET note = 'users'` gives update, orders, set,
  // note.
  for (std::size_t i = 0; i < sql.size();) {
    const char c = sql[i];
    if (c == '"' || c == '`' || c == '[') {
      const char close = c == '[' ? ']' : c;
      const std::size_t end = sql.find(close, i + 1);
      if (end == std::string_view::npos) break;
      names.insert(lower(sql.substr(i + 1, end - i - 1)));
      i = end + 1;
    } else if (c == '\'') {
      const std::size_t end = sql.find('\'', i + 1);
      if (end == std::string_view::npos) break;
      i = end + 1;
    } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '_' ||
               static_cast<unsigned char>(c) >= 0x80) {
      std::size_t j = i;
      while (j < sql.size() && (std::isalnum(static_cast<unsigned char>(sql[j])) || sql[j] == '_' ||
                                sql[j] == '$' || static_cast<unsigned char>(sql[j]) >= 0x80)) {
        ++j;
      }
      names.insert(lower(sql.substr(i, j - i)));
      i = j;
    } else {
      ++i;
    }
  }
  return names;
}

}  // namespace

// Relations are matched by lower-case name whatever schema was written, so a name matches in every
// schema; views never match. Inside a transaction the tables wait in touched_; otherwise they join
// those waiting, lose their exact counts and are counted again. An empty text thus only flushes
// touched_.
void Session::recount_after(std::string_view sql) {
  const std::set<std::string> names = mentioned_names(sql);
  std::set<std::pair<std::string, std::string>> tables;
  for (const CatalogSchema& schema : catalog_.schemas) {
    for (const Relation& relation : schema.relations) {
      std::string name = relation.name;
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!relation.is_view && names.contains(name)) tables.emplace(schema.name, relation.name);
    }
  }
  if (in_transaction_) {
    // Counted from another session, uncommitted rows would not show.
    touched_.insert(tables.begin(), tables.end());
    return;
  }
  tables.insert(touched_.begin(), touched_.end());
  touched_.clear();
  for (const auto& table : tables) exact_counts_.erase(table);
  count({tables.begin(), tables.end()});
}

// Loops until the worker has nothing outstanding, because applying one answer may send another
// request.
void Session::settle() {
  // Applying an answer can send the next request (a script's next statement).
  while (worker_->outstanding() > 0) {
    for (WorkerResponse& response : worker_->settle()) apply(std::move(response));
  }
}

void Session::apply(WorkerResponse response) {
  std::visit(
      [this](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        // The outcome is remembered even for a connection no longer active, so connect_outcome can
        // answer after a switch.
        if constexpr (std::is_same_v<T, ConnectedResponse>) {
          remember(connect_outcomes_, r.connection_id, WorkOutcome{});
          // A remembered password is held like a typed one from now on.
          if (r.saved_password) passwords_[r.connection_id] = std::move(*r.saved_password);
          // Only the active connection takes the catalog and the open state.
          if (!is_for_active(r.connection_id)) return;
          connecting_ = false;
          connected_ = true;
          server_version_ = std::move(r.server_version);
          encryption_ = std::move(r.encryption);
          set_catalog(std::move(r.catalog));
          // Counts estimated or missing in the fresh catalog are asked for at once.
          count_uncounted();
          ConnectionConfig& entry = connections_[active_index_];
          entry.connected = true;
          status_ = entry.is_sample ? SessionStatus::idle()
                                    : SessionStatus::finished("Connected to " + r.name);
        } else if constexpr (std::is_same_v<T, ConnectFailedResponse>) {
          remember(connect_outcomes_, r.connection_id, WorkOutcome{r.message});
          if (!is_for_active(r.connection_id)) return;
          connecting_ = false;
          connected_ = false;
          in_transaction_ = false;
          set_catalog(Catalog{});
          connections_[active_index_].connected = false;
          // An unknown host key and a password problem may come together, so both requests can be
          // set.
          if (r.unknown_host_key) {
            host_key_request_ = HostKeyRequest{r.connection_id, connections_[active_index_].name,
                                               std::move(*r.unknown_host_key)};
          }
          // The request tells a refused password apart from other problems and carries any keyring
          // problem.
          if (r.auth != AuthProblem::None) {
            password_request_ =
                PasswordRequest{r.connection_id, connections_[active_index_].name,
                                r.auth == AuthProblem::PasswordRefused, r.keyring_problem};
          }
          status_ = SessionStatus::failed(std::move(r.message));
        } else if constexpr (std::is_same_v<T, QueryFinishedResponse>) {
          apply_query_finished(std::move(r));
        } else if constexpr (std::is_same_v<T, CatalogReloadedResponse>) {
          apply_catalog_reloaded(std::move(r));
        } else if constexpr (std::is_same_v<T, ExplainFinishedResponse>) {
          apply_explain_finished(std::move(r));
        } else if constexpr (std::is_same_v<T, CatalogRefreshedResponse>) {
          // Unlike set_catalog, the refresh keeps sort, filter and selection, and exact counts are
          // written over it again.
          if (!is_for_active(r.connection_id) || !r.catalog) return;
          // The selection stays, as after any statement.
          catalog_ = std::move(*r.catalog);
          ++structure_revision_;
          apply_exact_counts();
          count_uncounted();
        } else if constexpr (std::is_same_v<T, TablePageResponse>) {
          apply_table_page(std::move(r));
        } else if constexpr (std::is_same_v<T, RowsFetchedResponse>) {
          apply_rows_fetched(std::move(r));
        } else {
          apply_export_finished(std::move(r));
        }
      },
      std::move(response));
}

// A script that sent its next statement has running_ set again, so counting stays paused.
void Session::apply_query_finished(QueryFinishedResponse&& r) {
  apply_statement_answer(std::move(r));
  // Counting goes on once no statement of the user runs.
  if (!running_ && counter_) counter_->resume();
}

// `ours` means the answer is for the statement marked running; `scripted` means it belongs to the
// current step of a live script. Any answer for the active connection updates the transaction
// state.
void Session::apply_statement_answer(QueryFinishedResponse&& r) {
  const StatementMark mark{r.connection_id, r.generation};
  const bool ours = running_ == mark;
  const bool scripted = script_ && !script_->over && script_->generation == r.generation;
  if (is_for_active(r.connection_id)) in_transaction_ = r.in_transaction;
  // Every answer is remembered; a cancelled one reads "Query cancelled" whatever the worker
  // reported.
  remember(statement_outcomes_, r.generation,
           cancelling_ == mark ? WorkOutcome{"Query cancelled"}
           : r.outcome         ? WorkOutcome{}
                               : WorkOutcome{r.outcome.error()});
  if (ours) running_.reset();
  // A cancelled answer ends the script with a Cancelled message, leaves the status idle and the
  // grid as it was.
  if (cancelling_ == mark) {
    cancelling_.reset();
    if (scripted) {
      script_->messages.push_back({script_->current, ScriptMessage::Kind::Cancelled, "Cancelled"});
      script_->over = true;
    }
    if (ours && is_for_active(r.connection_id)) {
      status_ = SessionStatus::idle();
      record_history(r.generation, "Cancelled", std::nullopt, true);
    }
    return;
  }
  // Answers for another connection stop here, after being remembered.
  if (!is_for_active(r.connection_id)) return;
  ConnectionConfig& entry = connections_[active_index_];
  if (r.reconnected) entry.connected = true;
  if (r.connection_lost) entry.connected = false;
  if (!r.outcome) {
    status_ = SessionStatus::failed(r.outcome.error());
    // The history takes the statement's text: the spot keeps its own copy.
    const std::string failed_sql = pending_sql_;
    // Remembered before the script sends its next statement.
    if (ours) record_history(r.generation, r.outcome.error(), std::nullopt, true);
    // A failure that ended the transaction: what it changed is counted anew.
    if (!in_transaction_ && !touched_.empty()) recount_after("");
    // On failure advance_script ends the script and replaces the status.
    if (scripted) advance_script(r.outcome);
    // Set last, because advance_script replaces status_ and would drop the spot.
    if (r.error_offset) status_.spot = ErrorSpot{failed_sql, *r.error_offset};
    return;
  }
  // A failure after rows (the rest of a result that the limits cut, a
  // procedure's next statement): the rows are the result, the status is the
  // failure.
  std::optional<std::string> late_error = std::exchange(r.outcome->error, std::nullopt);
  std::string summary = result_summary(*r.outcome);
  const double elapsed = r.outcome->elapsed_ms;
  status_ = SessionStatus::finished(
      r.reconnected ? "Reconnected to " + entry.name + " \u00b7 " + summary : summary);
  // A script ends on its last result with rows: later statements without
  // rows do not push that result off the grid.
  const bool keeps_rows = scripted && script_->stored_rows && !r.outcome->has_result_set;
  // Set after keeps_rows, so the script's first result with rows still reaches the grid.
  if (scripted && r.outcome->has_result_set) script_->stored_rows = true;
  Result<QueryResult> outcome = std::move(r.outcome);
  ++result_generation_;
  // Copied because record_history empties pending_sql_.
  const std::string sql = pending_sql_;
  record_history(r.generation, std::move(summary), elapsed, false);
  // A statement without a result set may have changed rows: its tables are counted again and the
  // page total is dropped.
  if (!outcome->has_result_set) {
    recount_after(sql);
    data_total_.reset();  // the statement may have changed the rows
  }
  // The late error turns a success into a failure for the script, so it stops even though rows
  // arrived.
  if (scripted) {
    // The summary and times are read before the result is moved away.
    advance_script(late_error ? Result<QueryResult>(fail(*late_error)) : outcome);
  }
  // Outside a script the late error becomes the status; inside one, advance_script already set the
  // failure. after_rows marks that rows came first.
  if (late_error) {
    if (!scripted) status_ = SessionStatus::failed(std::move(*late_error));
    status_.after_rows = true;
  }
  if (!keeps_rows) {
    query_result_ = std::move(*outcome);
    result_statement_ = r.generation;
    result_sql_ = sql;
    // rows_open tells whether more rows of this result can still be fetched.
    rows_state_ = r.rows_open ? RowsState::More : RowsState::Complete;
  }
}

// Takes pending_sql_ and leaves it empty, so each text is recorded once. The time is the worker's
// when given, else the stopwatch since sending. Beyond MAX_HISTORY entries the oldest is dropped.
void Session::record_history(Generation statement, std::string summary,
                             std::optional<double> elapsed_ms, bool failed) {
  const ConnectionConfig* entry = active();
  if (entry == nullptr) return;
  HistoryEntry h;
  h.sql = std::exchange(pending_sql_, std::string());
  h.summary = std::move(summary);
  h.connection_id = entry->id;
  h.generation = statement;
  h.started_at = pending_started_;
  h.elapsed_ms = elapsed_ms ? *elapsed_ms : pending_clock_.elapsed_ms();
  h.failed = failed;
  history_.push_back(std::move(h));
  if (history_.size() > MAX_HISTORY) history_.erase(history_.begin());
}

void Session::apply_table_page(TablePageResponse&& r) {
  if (!is_for_active(r.connection_id)) return;
  RelationRef relation{r.schema, r.relation};
  // The outcome is remembered even for a page no longer wanted.
  remember(page_outcomes_, relation, r.outcome ? WorkOutcome{} : WorkOutcome{r.outcome.error()});
  // Pages for another relation or offset are dropped; an answer numbered 0 skips the request
  // check.
  if (selected_relation_ != relation || page_offset_ != r.offset) return;
  // A page asked for before the last change of order or filter is stale.
  if (r.request != 0 && r.request != page_request_) return;
  if (page_loading_ == relation) page_loading_.reset();
  if (!r.outcome) {
    status_ = SessionStatus::failed(std::move(r.outcome.error()));
    return;
  }
  // A total comes only when the request asked for one.
  if (r.total) data_total_ = r.total;
  data_page_ = std::move(*r.outcome);
  data_page_relation_ = std::move(relation);
  ++page_generation_;
}

// The reloading flag clears whatever the answer; catalog_reload_outcome_ records how the reload
// ended.
void Session::apply_catalog_reloaded(CatalogReloadedResponse&& r) {
  catalog_reloading_ = false;
  if (!is_for_active(r.connection_id) || !connected_) {
    catalog_reload_outcome_ = WorkOutcome{"the connection is no longer open"};
    return;
  }
  if (!r.catalog) {
    catalog_reload_outcome_ = WorkOutcome{r.catalog.error()};
    status_ = SessionStatus::failed(std::move(r.catalog.error()));
    return;
  }
  catalog_reload_outcome_ = WorkOutcome{};
  // Views count too: schemas with 3 and 4 relations give "Schema reloaded · 7 relations".
  std::size_t relations = 0;
  for (const CatalogSchema& schema : r.catalog->schemas) relations += schema.relations.size();
  // The selection is kept when its relation is still in the reloaded catalog.
  const std::optional<RelationRef> keep = selected_relation_;
  catalog_ = std::move(*r.catalog);
  ++structure_revision_;
  apply_exact_counts();
  count_uncounted();
  if (!keep || catalog_.find(keep->schema, keep->name) == nullptr) set_catalog(std::move(catalog_));
  status_ = SessionStatus::finished("Schema reloaded \u00b7 " + std::to_string(relations) +
                                    (relations == 1 ? " relation" : " relations"));
}

void Session::apply_explain_finished(ExplainFinishedResponse&& r) {
  const StatementMark mark{r.connection_id, r.generation};
  // Answers not matching running_ are ignored. A matching answer always takes pending_plan_ out,
  // so no later answer can use it.
  if (running_ != mark) return;
  running_.reset();
  // Counting goes on once no statement of the user runs.
  if (counter_) counter_->resume();
  std::optional<Plan> pending = std::exchange(pending_plan_, std::nullopt);
  // A cancelled plan shows nothing; the status goes idle.
  if (cancelling_ == mark) {
    cancelling_.reset();
    if (is_for_active(r.connection_id)) status_ = SessionStatus::idle();
    return;
  }
  if (!is_for_active(r.connection_id) || !pending) return;
  if (!r.outcome) {
    status_ = SessionStatus::failed(std::move(r.outcome.error()));
    return;
  }
  char elapsed[32];
  // The time gets one decimal: 12.345 ms shows as "12.3".
  std::snprintf(elapsed, sizeof elapsed, "%.1f", r.outcome->elapsed_ms);
  status_ = SessionStatus::finished(std::string(pending->analyzed ? "Plan with timings" : "Plan") +
                                    " \u00b7 " + elapsed + " ms");
  pending->result = std::move(*r.outcome);
  plan_ = std::move(pending);
  ++plan_generation_;
}

}  // namespace db_client

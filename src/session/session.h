// session/session.h
//
// The UI thread's whole model of database state: the connection list with
// the active entry, the passwords typed in this run, the active connection's
// catalog, the selected relation and its page window, the latest query result
// and data page, the status, the running and cancelling markers, the local
// history, the three generation counters and the worker.
//
// Touched on the UI thread only. Changed by user operations and by apply()
// of worker responses; answers that no longer fit are dropped silently.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engines/connection_config.h"
#include "engines/uuid.h"
#include "engines/value.h"
#include "session/row_counter.h"
#include "session/worker.h"

namespace db_client {

// The statement that asks `engine` for the plan of `statement`.
[[nodiscard]] std::string explain_statement(EngineKind engine, std::string_view statement,
                                            bool analyze);

// The demo query, run by Session::demo (four lines, no final line feed).
inline constexpr std::string_view DEMO_QUERY =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

inline constexpr std::size_t MAX_HISTORY = 20;

// Where a failed statement's error lies: the statement as it was sent and a
// byte offset into it.
struct ErrorSpot {
  std::string statement;
  std::size_t offset = 0;
  friend bool operator==(const ErrorSpot&, const ErrorSpot&) = default;
};

// The one status message of the workspace.
struct SessionStatus {
  enum class Kind { Idle, Running, Finished, Failed };
  Kind kind = Kind::Idle;
  std::string message;  // empty when idle; a failure's whole text, lines and all
  // Failed only: where the engine located the error, when it did.
  std::optional<ErrorSpot> spot;
  // Failed only: the statement failed after rows that are now the query
  // result (a result cut at a limit whose rest failed).
  bool after_rows = false;

  [[nodiscard]] static SessionStatus idle() { return {}; }
  [[nodiscard]] static SessionStatus running(std::string text) {
    return {Kind::Running, std::move(text)};
  }
  [[nodiscard]] static SessionStatus finished(std::string text) {
    return {Kind::Finished, std::move(text)};
  }
  [[nodiscard]] static SessionStatus failed(std::string text) {
    return {Kind::Failed, std::move(text)};
  }
  friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

// A statement that ran in this process, successfully or not.
struct HistoryEntry {
  std::string sql;
  // The finished status text ("8 rows · 1.2 ms"); for a failed run its
  // error text, "Cancelled" for a cancelled one.
  std::string summary;
  Uuid connection_id;
  // The statement's query generation, its identity in the history (a
  // failed run produces no result, so no result generation).
  Generation generation = 0;
  std::chrono::system_clock::time_point started_at{};
  // The engine's time for a success; the time from sending to the answer
  // for a failed run.
  double elapsed_ms = 0;
  bool failed = false;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// (connection id, generation) of a statement sent to the worker.
struct StatementMark {
  Uuid connection_id;
  Generation generation = 0;
  friend bool operator==(const StatementMark&, const StatementMark&) = default;
};

// How much of the query result's rows the Session holds.
enum class RowsState {
  Complete,  // every row (or a result without rows)
  More,      // the rest can be fetched: the worker keeps the statement open
  Fetching,  // rows are being fetched
  Capped,    // fetching stopped at the memory cap; the rest is not loaded
  Closed,    // more rows existed, but the statement was ended since
};

// An export being written by the worker.
struct ExportJob {
  Generation generation = 0;
  std::string path;
  TextFormat format = TextFormat::Csv;
  bool streamed = false;  // the statement is run again; else the rows held
  std::uint64_t held_rows = 0;
  bool held_truncated = false;  // the rows held are not the whole result
  std::shared_ptr<ExportProgress> progress;
};

// One statement's outcome in a script run.
struct ScriptMessage {
  enum class Kind { Succeeded, Failed, Cancelled };
  std::size_t index = 0;  // of the statement in the script, from 0
  Kind kind = Kind::Succeeded;
  std::string text;  // the result summary, or the error text
  friend bool operator==(const ScriptMessage&, const ScriptMessage&) = default;
};

// A script: statements sent one after another on the same connection, each
// once the previous one has answered, until the first failure.
struct ScriptRun {
  std::vector<std::string> statements;
  std::size_t current = 0;    // the statement running, or the last one that ran
  Generation generation = 0;  // the query generation of the current statement
  std::vector<ScriptMessage> messages;
  std::optional<std::size_t> failed;  // the statement the script stopped at
  bool over = false;
  bool stored_rows = false;  // a result with rows has been stored in this run
  double elapsed_ms = 0;     // sum of the statements' own times
};

// The server-side order of the Data tab's pages.
struct DataSort {
  std::string column;
  bool ascending = true;
  friend bool operator==(const DataSort&, const DataSort&) = default;
};

// (schema, relation name).
struct RelationRef {
  std::string schema;
  std::string name;
  friend bool operator==(const RelationRef&, const RelationRef&) = default;
};

// How one piece of requested work ended, for whoever follows it (a tracked
// operation): none for success, else the error text. A cancelled statement
// counts as failed with "Query cancelled".
struct WorkOutcome {
  std::optional<std::string> error;
  friend bool operator==(const WorkOutcome&, const WorkOutcome&) = default;
};

// The server of the active entry wants a password the session does not
// have (or refused the one it had): the application asks the user.
struct PasswordRequest {
  Uuid connection_id;
  std::string name;
  bool refused = false;
  std::string keyring_problem;  // why no remembered password could be read
  friend bool operator==(const PasswordRequest&, const PasswordRequest&) = default;
};

// The SSH server of the active entry's tunnel showed a key that
// known_hosts does not hold: the application asks the user whether to
// trust it.
struct HostKeyRequest {
  Uuid connection_id;
  std::string name;
  HostKeyQuestion question;
  friend bool operator==(const HostKeyRequest&, const HostKeyRequest&) = default;
};

class Session {
 public:
  // An empty session; spawns the worker.
  Session();
  // The demo session: the sample connected, the demo query answered, two
  // example server connections appended. Blocks until both answers are in.
  [[nodiscard]] static Session demo();

  Session(Session&&) = default;
  Session& operator=(Session&&) = default;

  // ---- Reading ------------------------------------------------------------
  [[nodiscard]] const std::vector<ConnectionConfig>& connections() const { return connections_; }
  [[nodiscard]] std::size_t active_index() const { return active_index_; }
  // The entry at the active index, or nullptr when the index is past the end.
  [[nodiscard]] const ConnectionConfig* active() const;
  [[nodiscard]] bool connected() const { return connected_; }
  // What the server said when the active entry connected: its version and
  // the TLS protocol of the session (empty when not encrypted). Cleared by
  // every connect.
  [[nodiscard]] const std::string& server_version() const { return server_version_; }
  [[nodiscard]] const std::string& encryption() const { return encryption_; }
  // Whether the live connection was inside a transaction after the last
  // statement answered.
  [[nodiscard]] bool in_transaction() const { return in_transaction_; }
  [[nodiscard]] const Catalog& catalog() const { return catalog_; }
  // Moves on whenever the catalog's structure changes (not its counts).
  [[nodiscard]] std::uint64_t structure_revision() const { return structure_revision_; }
  [[nodiscard]] const std::optional<RelationRef>& selected_relation() const {
    return selected_relation_;
  }
  [[nodiscard]] std::uint64_t page_offset() const { return page_offset_; }
  [[nodiscard]] std::uint64_t page_size() const { return page_size_; }
  [[nodiscard]] const std::optional<QueryResult>& query_result() const { return query_result_; }
  [[nodiscard]] const std::optional<QueryResult>& data_page() const { return data_page_; }
  // The last plan explain() received, with what it explained.
  struct Plan {
    QueryResult result;
    std::string statement;
    EngineKind engine = EngineKind::SQLite;
    bool analyzed = false;
  };
  [[nodiscard]] const std::optional<Plan>& plan() const { return plan_; }
  // Grows by one with each plan received.
  [[nodiscard]] Generation plan_generation() const { return plan_generation_; }
  [[nodiscard]] const SessionStatus& status() const { return status_; }
  [[nodiscard]] const std::optional<StatementMark>& running() const { return running_; }
  [[nodiscard]] const std::optional<StatementMark>& cancelling() const { return cancelling_; }
  // When the running statement was sent (meaningful while running()).
  [[nodiscard]] std::chrono::steady_clock::time_point running_since() const {
    return running_since_;
  }
  // A connect of the active entry is waiting for its answer.
  [[nodiscard]] bool connecting() const { return connecting_; }
  // The page of rows requested for this relation has not arrived yet.
  [[nodiscard]] const std::optional<RelationRef>& page_loading() const { return page_loading_; }
  // The relation the data page holds rows of.
  [[nodiscard]] const std::optional<RelationRef>& data_page_relation() const {
    return data_page_relation_;
  }
  // How the statement of query generation `generation`, the connect of
  // entry `id`, or the last page of `relation` ended; none while unknown
  // (still running, or forgotten: only the latest few are kept).
  [[nodiscard]] std::optional<WorkOutcome> statement_outcome(Generation generation) const;
  [[nodiscard]] std::optional<WorkOutcome> connect_outcome(const Uuid& id) const;
  [[nodiscard]] std::optional<WorkOutcome> page_outcome(const RelationRef& relation) const;
  [[nodiscard]] const std::string& pending_sql() const { return pending_sql_; }
  // The last script run, while its messages are current (a single statement
  // run or a new connect clears it).
  [[nodiscard]] const std::optional<ScriptRun>& script() const { return script_; }
  [[nodiscard]] const std::vector<HistoryEntry>& history() const { return history_; }
  [[nodiscard]] Generation query_generation() const { return query_generation_; }
  [[nodiscard]] Generation result_generation() const { return result_generation_; }
  [[nodiscard]] Generation page_generation() const { return page_generation_; }
  [[nodiscard]] const std::map<Uuid, std::string>& passwords() const { return passwords_; }
  [[nodiscard]] WorkerHandle& worker() { return *worker_; }
  // Called (on the worker's thread) whenever an answer is waiting, so that
  // the UI can sleep until then; replaces the previous function.
  void set_waker(std::function<void()> wake) { notifier_->set(std::move(wake)); }
  // What set_waker() set, for other threads of this session's work (a
  // connection test) to wake the UI thread with.
  [[nodiscard]] const std::shared_ptr<Notifier>& notifier() const { return notifier_; }
  // An answer of the worker or a batch of row counts is waiting for poll().
  [[nodiscard]] bool answers_waiting();

  // ---- Connections --------------------------------------------------------
  // Clears connected, markers, results and catalog, shows "Connecting to
  // {name}…" and sends Connect with the password typed in this run (if any).
  // A worker still busy (a connect that hangs, a long statement) is let go
  // at once, its statement cancelled, and a new one takes over; it closes
  // its connection on its own, and the new one connects only after that.
  // Without an active entry only connected and the catalog are cleared.
  // `accepted_host_key`: the SSH host key fingerprint the user chose to
  // trust after a HostKeyRequest; the tunnel adds it to known_hosts.
  void connect_active(std::string accepted_host_key = {});
  // Demo workspace: stores (or, when empty, forgets) the password, appends
  // the entry, makes it active and connects it (the answer comes later).
  void add_connection(ConnectionConfig entry, std::string_view password);
  // Demo workspace: removes the entry at `index` (nothing when out of
  // range). An entry before the active one keeps the same entry active.
  // Removing the active entry moves the active index to the entry now at
  // that place (or the new last one, or 0) and leaves it disconnected, with
  // no catalog and no results: the live connection belongs to the removed
  // entry and must never run statements labelled with another one.
  void remove_connection(std::size_t index);
  // Document-bound workspace: adopts a new list, keeping the active entry by
  // id when it is still there; otherwise the first entry becomes active,
  // disconnected, with no catalog and no results.
  void replace_connections(std::vector<ConnectionConfig> list);
  // Demo workspace: replaces the entry with the same id by `entry` (its
  // live flag kept); a password that is not empty replaces the one in
  // memory. When the entry is the active one it is connected again with
  // its new settings. False when no entry has that id.
  bool update_connection(ConnectionConfig entry, std::string_view password);
  void set_active_index(std::size_t index) { active_index_ = index; }
  // Stores the password for this run; an empty text forgets it.
  void set_password(const Uuid& id, std::string_view password);
  // The last connect of the active entry failed for want of the right
  // password: what to ask the user. Handed out once.
  [[nodiscard]] std::optional<PasswordRequest> take_password_request() {
    return std::exchange(password_request_, std::nullopt);
  }
  // The last connect of the active entry met an unknown SSH host key. Handed
  // out once.
  [[nodiscard]] std::optional<HostKeyRequest> take_host_key_request() {
    return std::exchange(host_key_request_, std::nullopt);
  }
  // The user of this process asked for a new SQLite file for `id`: its
  // connects may create the file. Entries read from the shared document
  // never carry that permission themselves.
  void allow_file_creation(const Uuid& id) { creatable_files_.insert(id); }

  // ---- Catalog and browsing -----------------------------------------------
  // Replaces the catalog and selects the first table of its first schema
  // (none when there is none). The page offset is not touched.
  void set_catalog(Catalog catalog);
  // Selects (schema, name), resets the page offset and requests the page.
  void select_relation(std::string schema, std::string name);
  // Sends BrowseTable for the selection when there is one and an active
  // entry, with the page size, offset, order and filter; the rows are
  // counted with it while their total is unknown. Nothing else changes.
  void request_page();
  // The page from `offset`, a page size of `rows` (100, 500 or 1000; from
  // the first page), the server's order (none: the relation's own) and the
  // WHERE condition (empty: every row; both restart at the first page).
  void go_to_offset(std::uint64_t offset);
  void set_page_size(std::uint64_t rows);
  void set_data_sort(std::optional<std::string> column, bool ascending);
  void set_data_filter(std::string condition);
  [[nodiscard]] const std::optional<DataSort>& data_sort() const { return data_sort_; }
  [[nodiscard]] const std::string& data_filter() const { return data_filter_; }
  // Rows of the selected relation under the filter, as counted with a page;
  // none until counted (or when the count failed).
  [[nodiscard]] std::optional<std::uint64_t> data_total() const { return data_total_; }
  // Loads the active connection's catalog again; the answer replaces the
  // catalog and keeps the selected relation while it still exists. Fails
  // (in the status) without an open connection.
  void reload_catalog();
  // True from reload_catalog() until its answer; then how it ended.
  [[nodiscard]] bool catalog_reloading() const { return catalog_reloading_; }
  [[nodiscard]] const std::optional<WorkOutcome>& catalog_reload_outcome() const {
    return catalog_reload_outcome_;
  }

  // ---- Statements ---------------------------------------------------------
  // Sends the statement under the next query generation. Fails (in the
  // status) without an active entry, while another statement runs, and once
  // the generations are exhausted. Does not look at the connected flag.
  void run(std::string_view sql);
  // Asks the engine for the plan of `statement` (one statement) under the
  // next query generation, with the same guards as run(): PostgreSQL
  // EXPLAIN (FORMAT JSON), MySQL EXPLAIN FORMAT=JSON, SQLite EXPLAIN QUERY
  // PLAN. With `analyze` the statement really runs (PostgreSQL EXPLAIN
  // (ANALYZE, FORMAT JSON), MariaDB ANALYZE FORMAT=JSON; SQLite has no such
  // form and only plans). The answer becomes plan(), never the query
  // result, and is not remembered in the history.
  void explain(std::string_view statement, bool analyze);
  // Runs `statements` one after another: each is sent once the previous one
  // succeeded; the first failure or a cancel stops the script. Every
  // statement's outcome becomes a message; the query result ends as the last
  // result with rows (the last result when none had rows). Fails like run()
  // and with "No statement to run" for an empty list.
  void run_script(std::vector<std::string> statements);
  // Interrupts the running statement; true when a cancel was fired (the
  // status then shows "Cancelling query…").
  [[nodiscard]] bool cancel_running();
  void set_status(SessionStatus status) { status_ = std::move(status); }

  // ---- Rows past the first page ---------------------------------------------
  [[nodiscard]] RowsState rows_state() const { return rows_state_; }
  // Whether Fetch all is reading (rows_state() is Fetching).
  [[nodiscard]] bool fetching_all() const { return fetch_ && fetch_->all; }
  // Rows of the query result when the running fetch started.
  [[nodiscard]] std::uint64_t fetch_started_at() const { return fetch_ ? fetch_->rows_before : 0; }
  // Reads the next page of the open result (1000 rows, 8 MiB); false (and
  // nothing sent) unless rows_state() is More and nothing else is running.
  bool fetch_more();
  // Reads every remaining row, page after page, up to the memory cap; each
  // page is appended as it arrives. False like fetch_more().
  bool fetch_all();
  // Ends a running fetch after the rows already on their way; the result
  // stays open. False when no fetch runs.
  bool stop_fetch();

  // ---- Exports --------------------------------------------------------------
  [[nodiscard]] const std::optional<ExportJob>& export_job() const { return export_; }
  // The statement text of the query result.
  [[nodiscard]] const std::string& result_sql() const { return result_sql_; }
  // Writes `result` (a copy of a query result, taken when the export was
  // asked for) of the statement `sql` to `path` in `format`: a statement
  // that only reads is run again and streamed to the file with every value
  // whole; any other statement's rows held are written as they are. Fails
  // (in the status) for a result without a result set, while another export
  // runs, without an active entry, or once generations are exhausted.
  bool start_export(std::string path, TextFormat format, const QueryResult& result,
                    const std::string& sql);
  // Asks the running export to stop; the destination is left unchanged.
  bool stop_export();

  // ---- Worker answers -----------------------------------------------------
  // Applies every waiting response, without blocking.
  void poll();
  // Waits for every outstanding response and applies them in order.
  void settle();
  void apply(WorkerResponse response);
  // Exact row counts: they replace the catalog's estimates when they are
  // for the active connection's current catalog.
  void apply_counts(const RowCounts& counts);

  // Test hook: the last handed-out query generation.
  void set_query_generation_for_test(Generation generation) { query_generation_ = generation; }

 private:
  [[nodiscard]] bool is_for_active(const Uuid& id) const;
  void apply_query_finished(QueryFinishedResponse&& r);
  void apply_statement_answer(QueryFinishedResponse&& r);
  void apply_table_page(TablePageResponse&& r);
  void apply_rows_fetched(RowsFetchedResponse&& r);
  void apply_export_finished(ExportFinishedResponse&& r);
  // Sends the next page request of the running fetch.
  void request_rows();
  // The open result ends (another request needs the connection).
  void close_rows();
  void apply_catalog_reloaded(CatalogReloadedResponse&& r);
  void apply_explain_finished(ExplainFinishedResponse&& r);
  // True when a statement may start now (an active entry, nothing running);
  // otherwise the status says why.
  [[nodiscard]] bool can_start();
  // Marks the next query generation as running; none (status failed) when
  // the generations are exhausted. REQUIRES: can_start().
  [[nodiscard]] std::optional<Generation> next_generation();
  // Appends the statement just answered (the pending SQL) to the history,
  // keeping the latest MAX_HISTORY; `elapsed_ms` none: measured here.
  void record_history(Generation statement, std::string summary, std::optional<double> elapsed_ms,
                      bool failed);
  void forget_connection_state();
  // Sends `sql` under the next query generation; false (status failed) when
  // the generations are exhausted. REQUIRES: an active entry, nothing running.
  bool send_statement(std::string_view sql);
  // The script's answer for its current statement: records it and sends the
  // next statement or ends the script.
  void advance_script(const Result<QueryResult>& outcome);
  // The active entry as the worker opens it (with this run's password).
  [[nodiscard]] ConnectionConfig connect_config() const;
  // Asks the counter for every table whose count is missing or estimated.
  void count_uncounted();
  // After a statement that changed rows: the tables it names are counted
  // again, at once or, inside a transaction, once it ends.
  void recount_after(std::string_view sql);
  void count(std::vector<std::pair<std::string, std::string>> tables);
  // Puts the exact counts made so far into the catalog.
  void apply_exact_counts();

  std::vector<ConnectionConfig> connections_;
  std::size_t active_index_ = 0;
  bool connected_ = false;
  std::string server_version_;
  std::string encryption_;
  bool in_transaction_ = false;
  std::map<Uuid, std::string> passwords_;
  std::set<Uuid> creatable_files_;
  std::optional<PasswordRequest> password_request_;
  std::optional<HostKeyRequest> host_key_request_;
  Catalog catalog_;
  bool catalog_reloading_ = false;
  std::optional<WorkOutcome> catalog_reload_outcome_;
  std::optional<RelationRef> selected_relation_;
  std::uint64_t page_offset_ = 0;
  std::uint64_t page_size_ = 100;
  std::optional<DataSort> data_sort_;
  std::string data_filter_;
  std::optional<std::uint64_t> data_total_;
  std::uint64_t page_request_ = 0;  // the latest page asked for
  std::optional<QueryResult> query_result_;
  // The query generation of the statement whose rows query_result_ holds,
  // whether it reads only, and how much of its rows are here.
  Generation result_statement_ = 0;
  std::string result_sql_;
  RowsState rows_state_ = RowsState::Complete;
  struct Fetch {
    bool all = false;
    std::uint64_t rows_before = 0;
    std::shared_ptr<std::atomic<bool>> stop;
  };
  std::optional<Fetch> fetch_;
  std::optional<ExportJob> export_;
  std::optional<QueryResult> data_page_;
  std::optional<Plan> plan_;
  std::optional<Plan> pending_plan_;  // what the running EXPLAIN is for
  Generation plan_generation_ = 0;
  SessionStatus status_;
  std::optional<StatementMark> running_;
  std::optional<StatementMark> cancelling_;
  std::string pending_sql_;
  std::chrono::system_clock::time_point pending_started_{};
  Stopwatch pending_clock_;
  std::optional<ScriptRun> script_;
  std::vector<HistoryEntry> history_;
  Generation query_generation_ = 0;
  Generation result_generation_ = 0;
  Generation page_generation_ = 0;
  std::chrono::steady_clock::time_point running_since_{};
  bool connecting_ = false;
  std::optional<RelationRef> page_loading_;
  std::optional<RelationRef> data_page_relation_;
  // The latest outcomes, newest last.
  std::deque<std::pair<Generation, WorkOutcome>> statement_outcomes_;
  std::deque<std::pair<Uuid, WorkOutcome>> connect_outcomes_;
  std::deque<std::pair<RelationRef, WorkOutcome>> page_outcomes_;
  std::uint64_t structure_revision_ = 0;
  // Exact counts of the active connection's tables, kept across catalog
  // reloads; tables changed inside the open transaction, counted when it
  // ends; the counting round (a new connection starts one).
  std::map<std::pair<std::string, std::string>, std::int64_t> exact_counts_;
  std::set<std::pair<std::string, std::string>> touched_;
  std::uint64_t count_epoch_ = 0;
  std::shared_ptr<Notifier> notifier_ = std::make_shared<Notifier>();
  std::unique_ptr<RowCounter> counter_;  // started on first use
  std::unique_ptr<WorkerHandle> worker_;
  // Workers let go while busy; joined (a bounded time) when the session ends.
  std::vector<std::unique_ptr<WorkerHandle>> retired_;
};

}  // namespace db_client

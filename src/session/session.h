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

#include <cstdint>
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
#include "session/worker.h"

namespace db_client {

// The demo query, run by Session::demo (four lines, no final line feed).
inline constexpr std::string_view DEMO_QUERY =
    "SELECT al.title AS album, ar.name AS artist, al.rating, al.release_date\n"
    "FROM albums al\n"
    "JOIN artists ar ON ar.artist_id = al.artist_id\n"
    "ORDER BY al.rating DESC;";

inline constexpr std::size_t MAX_HISTORY = 20;

// The one status message of the workspace.
struct SessionStatus {
  enum class Kind { Idle, Running, Finished, Failed };
  Kind kind = Kind::Idle;
  std::string message;  // empty when idle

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

// A statement that finished successfully in this run.
struct HistoryEntry {
  std::string sql;
  std::string summary;  // the finished status text
  Uuid connection_id;
  Generation generation = 0;  // result generation of the result it produced
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// (connection id, generation) of a statement sent to the worker.
struct StatementMark {
  Uuid connection_id;
  Generation generation = 0;
  friend bool operator==(const StatementMark&, const StatementMark&) = default;
};

// (schema, relation name).
struct RelationRef {
  std::string schema;
  std::string name;
  friend bool operator==(const RelationRef&, const RelationRef&) = default;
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
  [[nodiscard]] const Catalog& catalog() const { return catalog_; }
  [[nodiscard]] const std::optional<RelationRef>& selected_relation() const {
    return selected_relation_;
  }
  [[nodiscard]] std::uint64_t page_offset() const { return page_offset_; }
  [[nodiscard]] std::uint64_t page_size() const { return page_size_; }
  [[nodiscard]] const std::optional<QueryResult>& query_result() const { return query_result_; }
  [[nodiscard]] const std::optional<QueryResult>& data_page() const { return data_page_; }
  [[nodiscard]] const SessionStatus& status() const { return status_; }
  [[nodiscard]] const std::optional<StatementMark>& running() const { return running_; }
  [[nodiscard]] const std::optional<StatementMark>& cancelling() const { return cancelling_; }
  [[nodiscard]] const std::string& pending_sql() const { return pending_sql_; }
  [[nodiscard]] const std::vector<HistoryEntry>& history() const { return history_; }
  [[nodiscard]] Generation query_generation() const { return query_generation_; }
  [[nodiscard]] Generation result_generation() const { return result_generation_; }
  [[nodiscard]] Generation page_generation() const { return page_generation_; }
  [[nodiscard]] const std::map<Uuid, std::string>& passwords() const { return passwords_; }
  [[nodiscard]] WorkerHandle& worker() { return *worker_; }

  // ---- Connections --------------------------------------------------------
  // Clears connected, markers, results and catalog, shows "Connecting to
  // {name}…" and sends Connect with the password typed in this run (if any).
  // Without an active entry only connected and the catalog are cleared.
  void connect_active();
  // Demo workspace: stores (or, when empty, forgets) the password, appends
  // the entry, makes it active, connects it and waits for the answer.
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
  // entry; nothing else changes.
  void request_page();

  // ---- Statements ---------------------------------------------------------
  // Sends the statement under the next query generation. Fails (in the
  // status) without an active entry, while another statement runs, and once
  // the generations are exhausted. Does not look at the connected flag.
  void run(std::string_view sql);
  // Interrupts the running statement; true when a cancel was fired (the
  // status then shows "Cancelling query…").
  [[nodiscard]] bool cancel_running();
  void set_status(SessionStatus status) { status_ = std::move(status); }

  // ---- Worker answers -----------------------------------------------------
  // Applies every waiting response, without blocking.
  void poll();
  // Waits for every outstanding response and applies them in order.
  void settle();
  void apply(WorkerResponse response);

  // Test hook: the last handed-out query generation.
  void set_query_generation_for_test(Generation generation) { query_generation_ = generation; }

 private:
  [[nodiscard]] bool is_for_active(const Uuid& id) const;
  void apply_query_finished(QueryFinishedResponse&& r);
  void apply_table_page(TablePageResponse&& r);
  void forget_connection_state();

  std::vector<ConnectionConfig> connections_;
  std::size_t active_index_ = 0;
  bool connected_ = false;
  std::string server_version_;
  std::string encryption_;
  std::map<Uuid, std::string> passwords_;
  std::set<Uuid> creatable_files_;
  Catalog catalog_;
  std::optional<RelationRef> selected_relation_;
  std::uint64_t page_offset_ = 0;
  std::uint64_t page_size_ = 100;
  std::optional<QueryResult> query_result_;
  std::optional<QueryResult> data_page_;
  SessionStatus status_;
  std::optional<StatementMark> running_;
  std::optional<StatementMark> cancelling_;
  std::string pending_sql_;
  std::vector<HistoryEntry> history_;
  Generation query_generation_ = 0;
  Generation result_generation_ = 0;
  Generation page_generation_ = 0;
  std::unique_ptr<WorkerHandle> worker_;
};

}  // namespace db_client

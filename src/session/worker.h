// session/worker.h
//
// The database worker: one thread ("db-worker") that owns the only live
// connection and runs requests strictly one at a time, in arrival order.
// WorkerHandle lives on the UI thread; the two threads meet only in the two
// channels and in the cancel slot.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engines/connection_config.h"
#include "engines/engine.h"
#include "engines/rows.h"
#include "engines/uuid.h"
#include "engines/value.h"
#include "engines/value_formats.h"
#include "session/channel.h"
#include "session/export_file.h"
#include "session/ssh_tunnel.h"

namespace db_client {

// The ceiling of a result's rows held in memory by fetching.
inline constexpr std::uint64_t MAX_FETCHED_ROWS = 2000000;
inline constexpr std::uint64_t MAX_FETCHED_BYTES = std::uint64_t{512} << 20;

// Identity of a statement, a stored query result or a stored data page.
// 0 is never handed out.
using Generation = std::uint64_t;

// ---- Requests (UI → worker) ----------------------------------------------

struct ConnectRequest {
  ConnectionConfig config;  // with the password held in memory
  // No password of this run: a server connection looks for a remembered
  // one in the system keyring first.
  bool use_keyring = false;
  // The SSH host key the user chose to trust when asked (fingerprint).
  std::string accepted_host_key;
};
struct RunQueryRequest {
  std::string sql;
  Uuid connection_id;
  Generation generation = 0;
  // The statement only reads: when its rest is left unread it may be
  // interrupted instead of read to its end.
  bool reads_only = false;
};
// More rows of the result of statement `generation`, which the worker keeps
// open until any other request needs the connection.
struct FetchRowsRequest {
  Uuid connection_id;
  Generation generation = 0;
  RowLimits limits;
  // Set by the UI to end the read at the next row (the rows read stay).
  std::shared_ptr<std::atomic<bool>> stop;
};
// Writes a result to a file: the statement `sql` run again with its values
// whole when it is set, otherwise the rows given.
struct ExportRequest {
  Uuid connection_id;
  Generation generation = 0;  // a query generation of its own, for cancelling
  std::string path;
  TextFormat format = TextFormat::Csv;
  EncoderOptions options;
  std::optional<std::string> sql;
  std::vector<std::string> columns;
  RowStore rows;
  std::shared_ptr<ExportProgress> progress;
};
struct BrowseTableRequest {
  std::string schema;
  std::string relation;
  Uuid connection_id;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
  // The server's order, the WHERE condition, and whether to count the rows
  // under it as well.
  std::optional<std::string> order_column;
  bool descending = false;
  std::vector<std::string> tie_breakers;
  std::string filter;
  bool count = false;
  // Copied into the answer: the UI applies only its latest request.
  std::uint64_t request = 0;
};
// Runs an EXPLAIN statement built by the Session: like RunQuery (it can be
// cancelled the same way) but its answer is a plan, never the query result.
struct ExplainRequest {
  std::string sql;
  Uuid connection_id;
  Generation generation = 0;
};
// Loads the catalog of the live connection again.
struct ReloadCatalogRequest {
  Uuid connection_id;
};
struct ShutdownRequest {};

using WorkerRequest =
    std::variant<ConnectRequest, RunQueryRequest, BrowseTableRequest, FetchRowsRequest,
                 ExportRequest, ExplainRequest, ReloadCatalogRequest, ShutdownRequest>;

// ---- Responses (worker → UI) ---------------------------------------------
// Ids, generations, schemas, relations and offsets are copied from the
// request answered, so the UI can recognise stale answers.

struct ConnectedResponse {
  std::string name;
  Catalog catalog;  // empty when the catalog could not be loaded
  Uuid connection_id;
  std::string server_version;  // e.g. "PostgreSQL 15.4"
  std::string encryption;      // TLS protocol; empty when not encrypted
  // The remembered password the connection was opened with, if any.
  std::optional<std::string> saved_password;
};
struct ConnectFailedResponse {
  std::string message;
  Uuid connection_id;
  // Whether the server wanted a password it did not get, or refused it.
  AuthProblem auth = AuthProblem::None;
  // Why the keyring could not give a remembered password (empty: it was
  // not asked, or answered).
  std::string keyring_problem;
  // The SSH server of the tunnel showed a key known_hosts does not hold.
  std::optional<HostKeyQuestion> unknown_host_key;
};
struct QueryFinishedResponse {
  Result<QueryResult> outcome;
  Uuid connection_id;
  Generation generation = 0;
  bool in_transaction = false;  // the session is inside a transaction afterwards
  bool rows_open = false;       // the rest of the rows can be fetched
  // The server's session had been lost while idle, and a new one was opened
  // for this statement.
  bool reconnected = false;
  // The server's session is gone (the next statement opens a new one).
  bool connection_lost = false;
  // A failure's byte offset into the statement, when the engine located it.
  std::optional<std::size_t> error_offset;
  // The statement may have changed the schema: a CatalogRefreshed follows
  // (and only it ends the request).
  bool catalog_follows = false;
};
// The catalog read again after a statement that may have changed the
// schema, sent after that statement's QueryFinished; none when it could not
// be read.
struct CatalogRefreshedResponse {
  std::optional<Catalog> catalog;
  Uuid connection_id;
};
struct RowsFetchedResponse {
  Uuid connection_id;
  Generation generation = 0;
  RowStore rows;                     // read before an error, if any
  std::optional<std::string> error;  // the read failed; the result is over
  bool ended = false;                // no more rows: the result is over
  bool open = false;                 // more rows can be fetched
};
struct ExportFinishedResponse {
  Uuid connection_id;
  Generation generation = 0;
  Result<ExportOutcome> outcome;
  std::string path;
  bool streamed = false;  // the statement was run again
};
struct TablePageResponse {
  Result<QueryResult> outcome;
  std::string schema;
  std::string relation;
  Uuid connection_id;
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> total;  // counted when asked and the count worked
  std::uint64_t request = 0;
};

struct ExplainFinishedResponse {
  Result<QueryResult> outcome;
  Uuid connection_id;
  Generation generation = 0;
};
struct CatalogReloadedResponse {
  Result<Catalog> catalog;
  Uuid connection_id;
};

using WorkerResponse =
    std::variant<ConnectedResponse, ConnectFailedResponse, QueryFinishedResponse, TablePageResponse,
                 CatalogRefreshedResponse, RowsFetchedResponse, ExportFinishedResponse,
                 ExplainFinishedResponse, CatalogReloadedResponse>;

// Whether a statement, by its first word, can only read or change rows, so
// that the schema stays as it was. Anything else (DDL, COMMIT and ROLLBACK
// of a transaction that may have held DDL, USE) reads the catalog again.
[[nodiscard]] bool keeps_schema(std::string_view sql);

// Whether a statement only reads, by its first word and its words (see
// is_destructive): its rest may be interrupted once nobody wants it. A
// CALL, DO or EXECUTE may change anything and does not count.
[[nodiscard]] bool only_reads(std::string_view sql);

inline constexpr const char* NO_LIVE_CONNECTION = "No live connection";
inline constexpr const char* LOST_IN_TRANSACTION =
    "The connection to the server was lost, and with it the open transaction (the server rolls "
    "it back); run again to reconnect";

// The one piece of state both threads touch: the cancel handle of the
// statement the worker is running for a RunQuery, with that statement's
// identity. The mutex is held only to replace, clear or copy the entry.
//
// A cancel acts on the server's whole session, so one that reaches the
// server after its statement ended could stop whatever the worker runs
// next. The slot therefore counts the cancels fired for the running
// statement until they are delivered, and the worker holds its next
// request back until then (finish()).
class CancelSlot : public std::enable_shared_from_this<CancelSlot> {
 public:
  struct Entry {
    std::shared_ptr<CancelHandle> handle;
    Uuid connection_id;
    Generation generation = 0;
  };

  // Worker: puts the entry in place of whatever the slot holds. False when
  // the statement was cancelled before it started: it must not run (the
  // slot stays empty).
  [[nodiscard]] bool fill(Entry entry);
  // Worker: the statement (id, generation) is over. Empties the slot if it
  // still holds it and waits, at most `limit`, until every cancel fired for
  // it has been delivered; true when one was fired.
  bool finish(const Uuid& connection_id, Generation generation,
              std::chrono::milliseconds limit = std::chrono::seconds(5));
  // UI: cancels the statement (id, generation). Fires its handle when it is
  // running; when it has not started yet it will not run at all. False
  // when the worker has already finished it.
  [[nodiscard]] bool cancel(const Uuid& connection_id, Generation generation);
  // Cancels whatever statement the slot holds, as cancel() would: fired
  // when it runs, kept from running when it is still opening its
  // connection (its entry has no handle yet).
  void cancel_current();
  [[nodiscard]] bool filled();

 private:
  struct Mark {
    Uuid connection_id;
    Generation generation = 0;
    friend bool operator==(const Mark&, const Mark&) = default;
  };

  std::mutex mutex_;
  std::condition_variable delivered_;
  std::optional<Entry> entry_;
  bool fired_ = false;         // a cancel was fired for the entry
  std::size_t in_flight_ = 0;  // fired cancels not yet delivered
  static constexpr std::size_t MAX_SKIPPED = 64;
  std::vector<Mark> skip_;        // cancelled before they started (a few at most)
  std::optional<Mark> finished_;  // the last statement the worker finished
};

// Whether a worker holds a live connection. A session's next worker waits
// (a bounded time) until its predecessor has let go of its connection
// before it opens its own, so that locks of the old session never hold up
// the new one. Any thread.
class ConnectionLatch {
 public:
  void hold() {
    std::lock_guard lock(mutex_);
    held_ = true;
  }
  void release() {
    {
      std::lock_guard lock(mutex_);
      held_ = false;
    }
    released_.notify_all();
  }
  // True when released within `limit`.
  bool wait_released(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return released_.wait_for(lock, limit, [this] { return !held_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable released_;
  bool held_ = false;
};

// Wakes the UI thread's loop when the worker has answered, so that the UI
// needs no polling while it waits. Shared with the worker threads; the
// function is replaced or cleared on the UI thread at any time.
class Notifier {
 public:
  void set(std::function<void()> wake) {
    std::lock_guard lock(mutex_);
    wake_ = std::move(wake);
  }
  void notify() {
    std::lock_guard lock(mutex_);
    if (wake_) wake_();
  }

 private:
  std::mutex mutex_;
  std::function<void()> wake_;
};

// The UI thread's end of the worker. Not copyable, not movable; the Session
// keeps it behind a pointer. Every member runs on the UI thread.
class WorkerHandle {
 public:
  // Starts the thread "db-worker". If the thread cannot be started the
  // program stops with "spawn db worker thread: {error}".
  // `previous`: the latch of the worker this one replaces, if any.
  explicit WorkerHandle(std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>(),
                        std::shared_ptr<ConnectionLatch> previous = nullptr);
  // Fires the cancel of the statement in the cancel slot, if any, so that a
  // long statement does not hold up closing; then sends Shutdown and joins.
  // Requests queued before the Shutdown still run (their answers are never
  // read). A worker that is still not done after JOIN_LIMIT (a connect to a
  // host that never answers) is left to end on its own.
  ~WorkerHandle();
  static constexpr std::chrono::seconds JOIN_LIMIT{3};
  // Lets the worker go without waiting: its running statement is cancelled
  // and it ends after the request it is working on; nothing it answers is
  // read any more.
  void retire();
  // Whether the thread has ended.
  [[nodiscard]] bool ended() {
    std::lock_guard lock(ended_->mutex);
    return ended_->ended;
  }
  // Whether the worker holds a live connection.
  [[nodiscard]] const std::shared_ptr<ConnectionLatch>& latch() const { return latch_; }
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  [[nodiscard]] static std::unique_ptr<WorkerHandle> spawn(
      std::shared_ptr<Notifier> notifier = std::make_shared<Notifier>(),
      std::shared_ptr<ConnectionLatch> previous = nullptr) {
    return std::make_unique<WorkerHandle>(std::move(notifier), std::move(previous));
  }

  // outstanding() rises by one, then the request is queued. When the worker
  // has ended the request is dropped and outstanding() stays as it was.
  void send(WorkerRequest request);
  // Every response already waiting, without blocking, in arrival order.
  // outstanding() drops by one per answered request, never below zero (a
  // QueryFinished with catalog_follows leaves its request to the
  // CatalogRefreshed after it).
  [[nodiscard]] std::vector<WorkerResponse> poll();
  // Waits for one response per outstanding request, in request order. If the
  // worker has ended, outstanding() becomes 0 and the list ends there.
  [[nodiscard]] std::vector<WorkerResponse> settle();
  // Whether an answer is waiting to be taken by poll().
  [[nodiscard]] bool answers_waiting() { return responses_->has_pending(); }
  // Requests sent and not yet answered, as far as the UI knows.
  [[nodiscard]] std::uint64_t outstanding() const { return outstanding_; }
  // Interrupts the statement (id, generation) when it runs, or keeps it from
  // running when it is still queued; false when the worker has finished it
  // already. Never waits for the statement to stop.
  [[nodiscard]] bool cancel(const Uuid& connection_id, Generation generation);
  // Whether the worker is inside a RunQuery statement right now.
  [[nodiscard]] bool statement_running() { return slot_->filled(); }

 private:
  void drop_one() {
    if (outstanding_ > 0) --outstanding_;
  }

  void answered(const WorkerResponse& response);

  // Constant after construction.
  std::shared_ptr<Channel<WorkerRequest>> requests_;
  std::shared_ptr<Channel<WorkerResponse>> responses_;
  std::shared_ptr<CancelSlot> slot_;
  std::shared_ptr<ConnectionLatch> latch_ = std::make_shared<ConnectionLatch>();
  // Set by the thread as its last step, for the bounded join.
  struct Ended {
    std::mutex mutex;
    std::condition_variable done;
    bool ended = false;
  };
  std::shared_ptr<Ended> ended_ = std::make_shared<Ended>();
  std::thread thread_;
  // UI thread only.
  std::uint64_t outstanding_ = 0;
  // RunQuery, Explain and streamed Export requests sent and not yet
  // answered, as (connection id, generation): only these can be cancelled.
  std::vector<std::pair<Uuid, Generation>> unanswered_;
};

}  // namespace db_client

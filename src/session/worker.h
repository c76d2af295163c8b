// session/worker.h
//
// The database worker: one thread ("db-worker") that owns the only live
// connection and runs requests strictly one at a time, in arrival order.
// WorkerHandle lives on the UI thread; the two threads meet only in the two
// channels and in the cancel slot.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "engines/connection_config.h"
#include "engines/engine.h"
#include "engines/uuid.h"
#include "engines/value.h"
#include "session/channel.h"

namespace db_client {

// Identity of a statement, a stored query result or a stored data page.
// 0 is never handed out.
using Generation = std::uint64_t;

// ---- Requests (UI → worker) ----------------------------------------------

struct ConnectRequest {
  ConnectionConfig config;  // with the password held in memory
};
struct RunQueryRequest {
  std::string sql;
  Uuid connection_id;
  Generation generation = 0;
};
struct BrowseTableRequest {
  std::string schema;
  std::string relation;
  Uuid connection_id;
  std::uint64_t limit = 0;
  std::uint64_t offset = 0;
};
struct ShutdownRequest {};

using WorkerRequest =
    std::variant<ConnectRequest, RunQueryRequest, BrowseTableRequest, ShutdownRequest>;

// ---- Responses (worker → UI) ---------------------------------------------
// Ids, generations, schemas, relations and offsets are copied from the
// request answered, so the UI can recognise stale answers.

struct ConnectedResponse {
  std::string name;
  Catalog catalog;  // empty when the catalog could not be loaded
  Uuid connection_id;
  std::string server_version;  // e.g. "PostgreSQL 15.4"
  std::string encryption;      // TLS protocol; empty when not encrypted
};
struct ConnectFailedResponse {
  std::string message;
  Uuid connection_id;
};
struct QueryFinishedResponse {
  Result<QueryResult> outcome;
  Uuid connection_id;
  Generation generation = 0;
  std::optional<Catalog> catalog;  // reloaded after a statement without result set
};
struct TablePageResponse {
  Result<QueryResult> outcome;
  std::string schema;
  std::string relation;
  Uuid connection_id;
  std::uint64_t offset = 0;
};

using WorkerResponse = std::variant<ConnectedResponse, ConnectFailedResponse, QueryFinishedResponse,
                                    TablePageResponse>;

inline constexpr const char* NO_LIVE_CONNECTION = "No live connection";

// The one piece of state both threads touch: the cancel handle of the
// statement the worker is running for a RunQuery, with that statement's
// identity. The mutex is held only to replace, clear or copy the entry.
class CancelSlot {
 public:
  struct Entry {
    std::shared_ptr<CancelHandle> handle;
    Uuid connection_id;
    Generation generation = 0;
  };

  // Worker: puts the entry in place of whatever the slot holds.
  void fill(Entry entry);
  // Worker: empties the slot if it still holds (id, generation).
  void clear_if(const Uuid& connection_id, Generation generation);
  // A copy of the handle when the slot holds (id, generation); none otherwise.
  [[nodiscard]] std::shared_ptr<CancelHandle> handle_for(const Uuid& connection_id,
                                                         Generation generation);
  // A copy of whatever handle the slot holds.
  [[nodiscard]] std::shared_ptr<CancelHandle> any_handle();
  [[nodiscard]] bool filled();

 private:
  std::mutex mutex_;
  std::optional<Entry> entry_;
};

// The UI thread's end of the worker. Not copyable, not movable; the Session
// keeps it behind a pointer. Every member runs on the UI thread.
class WorkerHandle {
 public:
  // Starts the thread "db-worker". If the thread cannot be started the
  // program stops with "spawn db worker thread: {error}".
  WorkerHandle();
  // Fires the cancel of the statement in the cancel slot, if any, so that a
  // long statement does not hold up closing; then sends Shutdown and joins.
  // Requests queued before the Shutdown still run (their answers are never
  // read).
  ~WorkerHandle();
  WorkerHandle(const WorkerHandle&) = delete;
  WorkerHandle& operator=(const WorkerHandle&) = delete;

  [[nodiscard]] static std::unique_ptr<WorkerHandle> spawn() {
    return std::make_unique<WorkerHandle>();
  }

  // outstanding() rises by one, then the request is queued. When the worker
  // has ended the request is dropped and outstanding() stays as it was.
  void send(WorkerRequest request);
  // Every response already waiting, without blocking, in arrival order.
  // outstanding() drops by one per response, never below zero.
  [[nodiscard]] std::vector<WorkerResponse> poll();
  // Waits for one response per outstanding request, in request order. If the
  // worker has ended, outstanding() becomes 0 and the list ends there.
  [[nodiscard]] std::vector<WorkerResponse> settle();
  // Requests sent and not yet answered, as far as the UI knows.
  [[nodiscard]] std::uint64_t outstanding() const { return outstanding_; }
  // Interrupts the statement (id, generation) when it is the one in the
  // cancel slot; returns whether a cancel was fired. Never waits for the
  // statement to stop.
  [[nodiscard]] bool cancel(const Uuid& connection_id, Generation generation);
  // Whether the worker is inside a RunQuery statement right now.
  [[nodiscard]] bool statement_running() { return slot_->filled(); }

 private:
  void drop_one() {
    if (outstanding_ > 0) --outstanding_;
  }

  // Constant after construction.
  std::shared_ptr<Channel<WorkerRequest>> requests_;
  std::shared_ptr<Channel<WorkerResponse>> responses_;
  std::shared_ptr<CancelSlot> slot_;
  std::thread thread_;
  // UI thread only.
  std::uint64_t outstanding_ = 0;
};

}  // namespace db_client

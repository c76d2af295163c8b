// session/row_counter.h
//
// Exact row counts, kept off the worker's path. The catalog arrives with
// the server's estimates; this thread ("db-counter") then counts the tables
// on a session of its own, so a count never delays a statement's result
// and never takes a lock inside the user's transaction. Its session waits
// for a lock only briefly and gives a long count up (prepare_for_counting):
// a table it cannot count keeps its estimate. While the user's statement
// runs it is paused, the count under way cancelled and made again later.
//
// The Session uses it on the UI thread; answers are taken without blocking
// and the Notifier wakes the UI when some are waiting.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "engines/connection_config.h"
#include "engines/engine.h"
#include "session/worker.h"

namespace db_client {

// (schema, table) and its exact count; none when it could not be counted.
struct CountedTable {
  std::string schema;
  std::string table;
  std::optional<std::int64_t> rows;
};

// Counts made for `epoch` on the connection `connection_id`.
struct RowCounts {
  Uuid connection_id;
  std::uint64_t epoch = 0;
  std::vector<CountedTable> tables;
};

class RowCounter {
 public:
  explicit RowCounter(std::shared_ptr<Notifier> notifier);
  // Cancels the count under way and waits (a bounded time) for the thread.
  ~RowCounter();
  RowCounter(const RowCounter&) = delete;
  RowCounter& operator=(const RowCounter&) = delete;

  // Queues counting `tables` of the database `config` opens. Work of an
  // older epoch still queued is dropped.
  void count(const ConnectionConfig& config, std::uint64_t epoch,
             std::vector<std::pair<std::string, std::string>> tables);
  // Drops every job older than `epoch` and cancels the count under way.
  void forget(std::uint64_t epoch);
  // No count runs while paused; the one under way is cancelled and its
  // table counted again after resume().
  void pause();
  void resume();
  // Every batch of counts already made, without blocking.
  [[nodiscard]] std::vector<RowCounts> take();
  [[nodiscard]] bool has_answers();

 private:
  // Everything the thread shares with the UI thread; the thread keeps it
  // alive when it outlives the counter.
  struct State;
  static void run(const std::shared_ptr<State>& state);

  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace db_client

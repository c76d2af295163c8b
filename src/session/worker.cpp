// session/worker.cpp — the worker loop and the UI thread's handle on it.
//
// The worker owns the live connection outright; nothing else ever touches
// it. The cancel slot hands out shared copies of the connection's cancel
// handle, which stay safe to fire after the connection has closed.
#include "session/worker.h"

#include "session/guards.h"
#include "session/open_connection.h"

#include <pthread.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace db_client {

// ---- Cancel slot ----------------------------------------------------------

bool CancelSlot::fill(Entry entry) {
  std::lock_guard lock(mutex_);
  const Mark mark{entry.connection_id, entry.generation};
  if (const auto it = std::find(skip_.begin(), skip_.end(), mark); it != skip_.end()) {
    skip_.erase(it);
    entry_.reset();
    finished_ = mark;
    return false;
  }
  entry_ = std::move(entry);
  fired_ = false;
  return true;
}

bool CancelSlot::finish(const Uuid& connection_id, Generation generation,
                        std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  finished_ = Mark{connection_id, generation};
  bool fired = false;
  if (entry_ && entry_->connection_id == connection_id && entry_->generation == generation) {
    entry_.reset();
    fired = std::exchange(fired_, false);
  }
  // A cancel still on its way could reach whatever runs next.
  delivered_.wait_for(lock, limit, [this] { return in_flight_ == 0; });
  return fired;
}

bool CancelSlot::cancel(const Uuid& connection_id, Generation generation) {
  const Mark mark{connection_id, generation};
  std::shared_ptr<CancelHandle> handle;
  {
    std::lock_guard lock(mutex_);
    if (finished_ == mark) return false;
    // Not started yet, or still opening its connection: the worker will
    // answer it without running it. Every statement cancelled so far is
    // kept: a queued one and the one opening its connection both stay
    // cancelled.
    if (!entry_ || entry_->connection_id != connection_id || entry_->generation != generation ||
        !entry_->handle) {
      if (std::find(skip_.begin(), skip_.end(), mark) == skip_.end()) {
        if (skip_.size() >= MAX_SKIPPED) skip_.erase(skip_.begin());
        skip_.push_back(mark);
      }
      return true;
    }
    handle = entry_->handle;
    fired_ = true;
    ++in_flight_;
  }
  // Fired outside the lock, so the worker can clear the slot meanwhile.
  handle->cancel([self = shared_from_this()] {
    {
      std::lock_guard lock(self->mutex_);
      --self->in_flight_;
    }
    self->delivered_.notify_all();
  });
  return true;
}

void CancelSlot::cancel_current() {
  std::optional<Mark> current;
  {
    std::lock_guard lock(mutex_);
    if (entry_) current = Mark{entry_->connection_id, entry_->generation};
  }
  // Finished meanwhile: cancel() then leaves the next statement alone.
  if (current) (void)cancel(current->connection_id, current->generation);
}

bool CancelSlot::filled() {
  std::lock_guard lock(mutex_);
  return entry_.has_value();
}

// ---- Worker loop ----------------------------------------------------------

namespace {

// How long a new worker waits for the one it replaces to close its
// connection (it may be stuck in a connect that never answers and holds
// nothing, or in a statement that ignores cancels).
constexpr std::chrono::seconds PREDECESSOR_LIMIT{5};

class Worker {
 public:
  Worker(std::shared_ptr<Channel<WorkerRequest>> requests,
         std::shared_ptr<Channel<WorkerResponse>> responses, std::shared_ptr<CancelSlot> slot,
         std::shared_ptr<Notifier> notifier, std::shared_ptr<ConnectionLatch> latch,
         std::shared_ptr<ConnectionLatch> previous)
      : requests_(std::move(requests)),
        responses_(std::move(responses)),
        slot_(std::move(slot)),
        notifier_(std::move(notifier)),
        latch_(std::move(latch)),
        previous_(std::move(previous)) {}

  void run() {
    for (;;) {
      std::optional<WorkerRequest> request = requests_->receive();
      if (!request || std::holds_alternative<ShutdownRequest>(*request)) break;
      if (!answer(handle(std::move(*request)))) break;
      // The catalog is read again after the statement's answer went out,
      // so the result never waits for it.
      if (refresh_for_) {
        const Uuid id = *refresh_for_;
        refresh_for_.reset();
        std::optional<Catalog> catalog;
        if (live_) {
          Result<Catalog> reloaded = live_->load_catalog();
          if (reloaded) catalog = std::move(*reloaded);
        }
        if (!answer(CatalogRefreshedResponse{std::move(catalog), id})) break;
      }
    }
    // Later sends vanish; a settle still drains what was answered.
    requests_->close();
    responses_->close();
    drop_live();
  }

 private:
  WorkerResponse handle(WorkerRequest&& request) {
    // The connection serves one statement at a time: an open result ends
    // before anything but a read of its own rows (or work that needs no
    // connection) runs.
    const auto* fetch = std::get_if<FetchRowsRequest>(&request);
    const auto* exported = std::get_if<ExportRequest>(&request);
    const bool keeps_open =
        (fetch != nullptr && open_mark_ == std::pair{fetch->connection_id, fetch->generation}) ||
        (exported != nullptr && !exported->sql);
    if (!keeps_open) open_.reset();
    return std::visit(
        [this](auto&& r) -> WorkerResponse {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, ConnectRequest>) {
            return connect_to(r);
          } else if constexpr (std::is_same_v<T, RunQueryRequest>) {
            return run_query(r);
          } else if constexpr (std::is_same_v<T, BrowseTableRequest>) {
            return browse(r);
          } else if constexpr (std::is_same_v<T, FetchRowsRequest>) {
            return fetch_rows(r);
          } else if constexpr (std::is_same_v<T, ExportRequest>) {
            return export_result(r);
          } else if constexpr (std::is_same_v<T, ExplainRequest>) {
            return explain(r);
          } else if constexpr (std::is_same_v<T, ReloadCatalogRequest>) {
            if (!live_) return CatalogReloadedResponse{fail(NO_LIVE_CONNECTION), r.connection_id};
            return CatalogReloadedResponse{live_->load_catalog(), r.connection_id};
          } else {
            // Shutdown never gets here.
            return ConnectFailedResponse{"worker shutting down", Uuid{}};
          }
        },
        std::move(request));
  }

  bool answer(WorkerResponse response) {
    if (!responses_->send(std::move(response))) return false;
    notifier_->notify();
    return true;
  }

  // Closes the live connection (the server rolls back what it left open).
  void drop_live() {
    open_.reset();
    live_.reset();
    in_transaction_ = false;
    latch_->release();
  }

  WorkerResponse connect_to(const ConnectRequest& request) {
    const ConnectionConfig& config = request.config;
    std::string name = config.name;
    // The previous session goes first, so that nothing it holds (locks of
    // an open transaction) can stand in the way of the new one.
    drop_live();
    config_.reset();
    if (previous_) {
      (void)previous_->wait_released(PREDECESSOR_LIMIT);
      previous_.reset();
    }
    OpenOptions options;
    options.use_keyring = request.use_keyring;
    options.accepted_host_key = request.accepted_host_key;
    auto opened = open_connection(config, options);
    if (!opened) {
      OpenFailure& failure = opened.error();
      return ConnectFailedResponse{std::move(failure.message), config.id, failure.auth,
                                   std::move(failure.keyring_problem),
                                   std::move(failure.unknown_host_key)};
    }
    live_ = std::move(opened->live);
    latch_->hold();
    // Reopening after a lost session uses the password this one opened with
    // (and its tunnel settings; a host key accepted now is in known_hosts).
    config_ = config;
    if (opened->saved_password) config_->password = *opened->saved_password;
    Result<Catalog> catalog = live_->load_catalog();
    return ConnectedResponse{std::move(name),     catalog ? std::move(*catalog) : Catalog{},
                             config.id,           live_->server_version(),
                             live_->encryption(), std::move(opened->saved_password)};
  }

  // Makes sure a connection is live before a statement or a page: a session
  // the server lost while idle (terminated, restarted) is opened again,
  // unless it held a transaction, which is gone with it. True when it was
  // reopened.
  Result<bool> ensure_live() {
    if (!config_) return fail(NO_LIVE_CONNECTION);
    if (live_ && live_->alive()) return false;
    if (live_) {
      const bool had_transaction = in_transaction_;
      drop_live();
      if (had_transaction) return fail(LOST_IN_TRANSACTION);
    }
    auto opened = open_connection(*config_, OpenOptions{});
    if (!opened) {
      return fail("The connection to the server was lost and could not be reopened: " +
                  opened.error().message);
    }
    live_ = std::move(opened->live);
    latch_->hold();
    return true;
  }

  WorkerResponse run_query(const RunQueryRequest& r) {
    if (!slot_->fill({nullptr, r.connection_id, r.generation})) {
      return QueryFinishedResponse{fail("Query cancelled before it started"), r.connection_id,
                                   r.generation, in_transaction_};
    }
    Result<bool> reopened = ensure_live();
    if (!reopened) {
      slot_->finish(r.connection_id, r.generation);
      QueryFinishedResponse answer{std::unexpected(reopened.error()), r.connection_id,
                                   r.generation};
      answer.connection_lost = reopened.error() != NO_LIVE_CONNECTION;
      return answer;
    }
    if (!slot_->fill({live_->cancel_handle(), r.connection_id, r.generation})) {
      return QueryFinishedResponse{fail("Query cancelled before it started"), r.connection_id,
                                   r.generation, in_transaction_};
    }
    Result<FirstPage> first =
        live_->open_statement(r.sql, r.reads_only ? EarlyEnd::Interrupt : EarlyEnd::Drain);
    if (first && first->rest && !r.reads_only) {
      // A statement that may change data is read to its end before the
      // answer, so that the answer tells whether it failed past the first
      // page (a procedure's next statement); Fetch more hands out the rows
      // held here.
      if (std::optional<std::string> error =
              first->rest->hold_rest(MAX_FETCHED_ROWS, MAX_FETCHED_BYTES)) {
        first->page.error = std::move(error);
      }
      if (!first->rest->continuable()) {
        first->rest.reset();
        first->page.truncated = false;
      }
    }
    if (slot_->finish(r.connection_id, r.generation)) {
      // A cancel that came too late for the page ends the rest as well.
      if (first) first->rest.reset();
      live_->absorb_cancel();
    }
    std::optional<std::size_t> error_offset = first ? std::nullopt : live_->error_offset();
    QueryFinishedResponse answer{first ? Result<QueryResult>(std::move(first->page))
                                       : Result<QueryResult>(std::unexpected(first.error())),
                                 r.connection_id, r.generation};
    answer.reconnected = *reopened;
    if (!answer.outcome && !live_->alive()) {
      // Gone while it ran: whatever it did is the server's to keep or undo.
      const bool had_transaction = in_transaction_;
      drop_live();
      answer.connection_lost = true;
      answer.outcome = fail(had_transaction ? std::string(LOST_IN_TRANSACTION)
                                            : answer.outcome.error() +
                                                  " \u2014 the connection to the server was "
                                                  "lost; run again to reconnect");
      return answer;
    }
    in_transaction_ = live_->in_transaction();
    answer.in_transaction = in_transaction_;
    answer.error_offset = error_offset;
    // An in-memory database's counts come with its catalog: it is read
    // again after anything that may have changed rows, too.
    const bool counts_here = live_->counts_only_here() && !in_transaction_;
    if (answer.outcome && !answer.outcome->has_result_set &&
        (counts_here || !keeps_schema(r.sql))) {
      answer.catalog_follows = true;
      refresh_for_ = r.connection_id;
    }
    if (first && first->rest) {
      open_ = std::move(first->rest);
      open_mark_ = {r.connection_id, r.generation};
      answer.rows_open = true;
    }
    return answer;
  }

  // Stops at the limits or at the UI's request.
  class FetchBudget final : public RowSink {
   public:
    FetchBudget(RowLimits limits, const std::atomic<bool>* stop) : budget_(limits), stop_(stop) {}
    [[nodiscard]] bool full() const override {
      return budget_.full() || (stop_ != nullptr && stop_->load(std::memory_order_relaxed));
    }
    [[nodiscard]] bool admit(Row& row) override { return budget_.admit(row); }
    [[nodiscard]] RowStore take_rows() { return budget_.take_rows(); }

   private:
    RowBudget budget_;
    const std::atomic<bool>* stop_;
  };

  WorkerResponse fetch_rows(const FetchRowsRequest& r) {
    RowsFetchedResponse response{r.connection_id, r.generation, {}, {}, true, false};
    if (!open_) {
      response.error =
          "The rest of this result is no longer available: the connection has run "
          "other work since";
      return response;
    }
    FetchBudget budget(r.limits, r.stop.get());
    Result<bool> ended = open_->read(budget);
    response.rows = budget.take_rows();
    response.rows.seal();
    if (!ended) response.error = std::move(ended.error());
    response.ended = !ended || *ended;
    if (response.ended) open_.reset();
    response.open = open_ != nullptr;
    return response;
  }

  // The rows of a statement run again for an export.
  class StatementSource final : public ExportSource {
   public:
    explicit StatementSource(std::unique_ptr<RowCursor> cursor) : rows_(std::move(cursor)) {}
    [[nodiscard]] Result<bool> read(RowSink& sink) override { return rows_.read(sink); }
    [[nodiscard]] bool streams() const { return rows_.continuable(); }

   private:
    OpenResult rows_;
  };

  class HeldRowsSource final : public ExportSource {
   public:
    explicit HeldRowsSource(const RowStore& rows) : rows_(rows), next_(rows.begin()) {}
    [[nodiscard]] Result<bool> read(RowSink& sink) override {
      for (; next_ != rows_.end(); ++next_) {
        if (sink.full()) return false;
        Row row = *next_;
        if (!sink.admit(row)) return false;
      }
      return true;
    }

   private:
    const RowStore& rows_;
    RowStore::const_iterator next_;
  };

  WorkerResponse export_result(const ExportRequest& r) {
    ExportFinishedResponse response{r.connection_id, r.generation, fail(NO_LIVE_CONNECTION), r.path,
                                    r.sql.has_value()};
    ExportProgress fallback;
    ExportProgress& progress = r.progress ? *r.progress : fallback;
    if (!r.sql) {
      HeldRowsSource source(r.rows);
      response.outcome = export_rows(r.path, r.format, r.columns, r.options, source, progress);
      return response;
    }
    if (!slot_->fill({nullptr, r.connection_id, r.generation})) {
      response.outcome = ExportOutcome{0, true};
      return response;
    }
    if (Result<bool> reopened = ensure_live(); !reopened) {
      slot_->finish(r.connection_id, r.generation);
      response.outcome = std::unexpected(std::move(reopened.error()));
      return response;
    }
    if (!slot_->fill({live_->cancel_handle(), r.connection_id, r.generation})) {
      response.outcome = ExportOutcome{0, true};
      return response;
    }
    response.outcome = stream_export(r, progress);
    if (slot_->finish(r.connection_id, r.generation)) live_->absorb_cancel();
    return response;
  }

  Result<ExportOutcome> stream_export(const ExportRequest& r, ExportProgress& progress) {
    // Every text and binary value travels whole into the file.
    const WholeValues whole;
    const std::string_view text = trim_unicode(*r.sql);
    if (text.empty()) return fail("there is no statement to export");
    Result<StartedStatement> started = live_->start_bulk_read(text);
    if (!started) {
      if (progress.stop.load()) return ExportOutcome{0, true};
      return std::unexpected(std::move(started.error()));
    }
    if (!started->cursor) return fail("the statement returned no rows to export");
    StatementSource source(std::move(started->cursor));
    if (!source.streams()) {
      return fail(
          "the statement's result uses a type created since the schema was loaded; "
          "export it again");
    }
    Result<ExportOutcome> outcome =
        export_rows(r.path, r.format, std::move(started->columns), r.options, source, progress);
    if (!outcome && progress.stop.load()) return ExportOutcome{progress.rows.load(), true};
    return outcome;
  }

  WorkerResponse explain(const ExplainRequest& r) {
    if (!slot_->fill({nullptr, r.connection_id, r.generation})) {
      return ExplainFinishedResponse{fail("Query cancelled before it started"), r.connection_id,
                                     r.generation};
    }
    // A session the server lost while idle is reopened, as for a statement.
    if (Result<bool> reopened = ensure_live(); !reopened) {
      slot_->finish(r.connection_id, r.generation);
      return ExplainFinishedResponse{std::unexpected(std::move(reopened.error())), r.connection_id,
                                     r.generation};
    }
    if (!slot_->fill({live_->cancel_handle(), r.connection_id, r.generation})) {
      return ExplainFinishedResponse{fail("Query cancelled before it started"), r.connection_id,
                                     r.generation};
    }
    Result<QueryResult> outcome = live_->run_statement(r.sql);
    if (slot_->finish(r.connection_id, r.generation)) live_->absorb_cancel();
    return ExplainFinishedResponse{std::move(outcome), r.connection_id, r.generation};
  }

  WorkerResponse browse(const BrowseTableRequest& r) {
    if (Result<bool> reopened = ensure_live(); !reopened) {
      return TablePageResponse{std::unexpected(std::move(reopened.error())),
                               r.schema,
                               r.relation,
                               r.connection_id,
                               r.offset,
                               std::nullopt,
                               r.request};
    }
    PageQuery page;
    page.limit = r.limit;
    page.offset = r.offset;
    page.order_column = r.order_column;
    page.descending = r.descending;
    page.tie_breakers = r.tie_breakers;
    page.filter = r.filter;
    TablePageResponse response{live_->browse_page(r.schema, r.relation, page),
                               r.schema,
                               r.relation,
                               r.connection_id,
                               r.offset,
                               std::nullopt,
                               r.request};
    if (r.count && response.outcome) {
      if (Result<std::uint64_t> total = live_->count_matching(r.schema, r.relation, r.filter)) {
        response.total = *total;
      }
    }
    return response;
  }

  std::shared_ptr<Channel<WorkerRequest>> requests_;
  std::shared_ptr<Channel<WorkerResponse>> responses_;
  std::shared_ptr<CancelSlot> slot_;
  std::shared_ptr<Notifier> notifier_;
  std::shared_ptr<ConnectionLatch> latch_;
  std::shared_ptr<ConnectionLatch> previous_;  // the replaced worker's, until it let go
  std::unique_ptr<LiveConnection> live_;
  std::optional<ConnectionConfig> config_;  // of the live connection, to reopen it
  std::optional<Uuid> refresh_for_;         // read the catalog after this answer
  bool in_transaction_ = false;             // after the last statement
  // The rest of the last statement's rows, while nothing else has used the
  // connection since; `open_mark_` is its (connection id, generation).
  std::unique_ptr<OpenResult> open_;
  std::pair<Uuid, Generation> open_mark_;
};

}  // namespace

// ---- Handle ---------------------------------------------------------------

WorkerHandle::WorkerHandle(std::shared_ptr<Notifier> notifier,
                           std::shared_ptr<ConnectionLatch> previous)
    : requests_(std::make_shared<Channel<WorkerRequest>>()),
      responses_(std::make_shared<Channel<WorkerResponse>>()),
      slot_(std::make_shared<CancelSlot>()) {
  try {
    thread_ = std::thread([worker = Worker(requests_, responses_, slot_, std::move(notifier),
                                           latch_, std::move(previous)),
                           ended = ended_]() mutable {
      pthread_setname_np(pthread_self(), "db-worker");
      worker.run();
      {
        std::lock_guard lock(ended->mutex);
        ended->ended = true;
      }
      ended->done.notify_all();
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "spawn db worker thread: %s\n", e.what());
    std::abort();
  }
}

void WorkerHandle::retire() {
  // Closing must not wait for a statement that may run for hours; one still
  // opening its connection does not start.
  slot_->cancel_current();
  requests_->send(ShutdownRequest{});
}

WorkerHandle::~WorkerHandle() {
  retire();
  if (!thread_.joinable()) return;
  std::unique_lock lock(ended_->mutex);
  if (ended_->done.wait_for(lock, JOIN_LIMIT, [this] { return ended_->ended; })) {
    lock.unlock();
    thread_.join();
  } else {
    // It owns everything it still uses (shared channels, slot and latch).
    thread_.detach();
  }
}

void WorkerHandle::send(WorkerRequest request) {
  std::optional<std::pair<Uuid, Generation>> statement;
  if (const auto* run = std::get_if<RunQueryRequest>(&request)) {
    statement.emplace(run->connection_id, run->generation);
  } else if (const auto* exported = std::get_if<ExportRequest>(&request);
             exported != nullptr && exported->sql) {
    statement.emplace(exported->connection_id, exported->generation);
  } else if (const auto* explain = std::get_if<ExplainRequest>(&request)) {
    statement.emplace(explain->connection_id, explain->generation);
  }
  ++outstanding_;
  if (!requests_->send(std::move(request))) {
    --outstanding_;
    return;
  }
  if (statement) unanswered_.push_back(*statement);
}

void WorkerHandle::answered(const WorkerResponse& response) {
  if (const auto* planned = std::get_if<ExplainFinishedResponse>(&response)) {
    std::erase(unanswered_, std::pair{planned->connection_id, planned->generation});
  }
  const auto* finished = std::get_if<QueryFinishedResponse>(&response);
  if (finished == nullptr) {
    if (const auto* exported = std::get_if<ExportFinishedResponse>(&response)) {
      std::erase(unanswered_, std::pair{exported->connection_id, exported->generation});
    }
    drop_one();
    return;
  }
  const std::pair<Uuid, Generation> mark{finished->connection_id, finished->generation};
  std::erase(unanswered_, mark);
  if (!finished->catalog_follows) drop_one();
}

namespace {

// The statement's first word, upper-cased, after white space and comments.
std::string first_word(std::string_view sql) {
  std::size_t i = 0;
  for (;;) {
    while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) ++i;
    if (sql.substr(i, 2) == "--" || sql.substr(i, 1) == "#") {
      const std::size_t end = sql.find('\n', i);
      i = end == std::string_view::npos ? sql.size() : end + 1;
    } else if (sql.substr(i, 2) == "/*" && sql.substr(i, 3) != "/*!") {
      const std::size_t end = sql.find("*/", i + 2);
      i = end == std::string_view::npos ? sql.size() : end + 2;
    } else {
      break;
    }
  }
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i]))) {
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  }
  return word;
}

}  // namespace

bool only_reads(std::string_view sql) {
  static constexpr std::string_view READS[] = {"SELECT", "WITH",     "VALUES", "TABLE",
                                               "SHOW",   "DESCRIBE", "DESC"};
  const std::string word = first_word(sql);
  for (std::string_view known : READS) {
    if (word == known) return !is_destructive(sql);
  }
  return false;
}

bool keeps_schema(std::string_view sql) {
  const std::string word = first_word(sql);
  static constexpr std::string_view ROW_WORK[] = {
      "SELECT", "WITH",    "VALUES",  "TABLE",     "INSERT",     "UPDATE",     "DELETE",
      "MERGE",  "REPLACE", "UPSERT",  "SET",       "SHOW",       "EXPLAIN",    "DESCRIBE",
      "DESC",   "BEGIN",   "START",   "SAVEPOINT", "RELEASE",    "LOCK",       "UNLOCK",
      "COPY",   "LOAD",    "LISTEN",  "NOTIFY",    "UNLISTEN",   "HANDLER",    "CHECKSUM",
      "FETCH",  "MOVE",    "CLOSE",   "DECLARE",   "PREPARE",    "DEALLOCATE", "DISCARD",
      "RESET",  "ANALYZE", "ANALYSE", "VACUUM",    "CHECKPOINT", "KILL"};
  for (std::string_view known : ROW_WORK) {
    if (word == known) return true;
  }
  return false;
}

std::vector<WorkerResponse> WorkerHandle::poll() {
  std::vector<WorkerResponse> out;
  while (std::optional<WorkerResponse> r = responses_->try_receive()) {
    answered(*r);
    out.push_back(std::move(*r));
  }
  return out;
}

std::vector<WorkerResponse> WorkerHandle::settle() {
  std::vector<WorkerResponse> out;
  while (outstanding_ > 0) {
    std::optional<WorkerResponse> r = responses_->receive();
    if (!r) {
      outstanding_ = 0;
      unanswered_.clear();
      break;
    }
    answered(*r);
    out.push_back(std::move(*r));
  }
  return out;
}

bool WorkerHandle::cancel(const Uuid& connection_id, Generation generation) {
  const std::pair<Uuid, Generation> mark{connection_id, generation};
  if (std::find(unanswered_.begin(), unanswered_.end(), mark) == unanswered_.end()) return false;
  return slot_->cancel(connection_id, generation);
}

}  // namespace db_client

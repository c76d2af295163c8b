// session/worker.cpp — the worker loop and the UI thread's handle on it.
//
// The worker owns the live connection outright; nothing else ever touches
// it. The cancel slot hands out shared copies of the connection's cancel
// handle, which stay safe to fire after the connection has closed.
#include "session/worker.h"

#include "session/open_connection.h"

#include <pthread.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace db_client {

// ---- Cancel slot ----------------------------------------------------------

bool CancelSlot::fill(Entry entry) {
  std::lock_guard lock(mutex_);
  const Mark mark{entry.connection_id, entry.generation};
  if (skip_ == mark) {
    skip_.reset();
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
    if (!entry_ || entry_->connection_id != connection_id || entry_->generation != generation) {
      // Not started yet: the worker will answer it without running it.
      skip_ = mark;
      return true;
    }
    if (!entry_->handle) return true;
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

std::shared_ptr<CancelHandle> CancelSlot::any_handle() {
  std::lock_guard lock(mutex_);
  return entry_ ? entry_->handle : nullptr;
}

bool CancelSlot::filled() {
  std::lock_guard lock(mutex_);
  return entry_.has_value();
}

// ---- Worker loop ----------------------------------------------------------

namespace {

class Worker {
 public:
  Worker(std::shared_ptr<Channel<WorkerRequest>> requests,
         std::shared_ptr<Channel<WorkerResponse>> responses, std::shared_ptr<CancelSlot> slot,
         std::shared_ptr<Notifier> notifier)
      : requests_(std::move(requests)),
        responses_(std::move(responses)),
        slot_(std::move(slot)),
        notifier_(std::move(notifier)) {}

  void run() {
    for (;;) {
      std::optional<WorkerRequest> request = requests_->receive();
      if (!request || std::holds_alternative<ShutdownRequest>(*request)) break;
      if (!responses_->send(handle(std::move(*request)))) break;
      notifier_->notify();
    }
    // Later sends vanish; a settle still drains what was answered.
    requests_->close();
    responses_->close();
    live_.reset();
  }

 private:
  WorkerResponse handle(WorkerRequest&& request) {
    return std::visit(
        [this](auto&& r) -> WorkerResponse {
          using T = std::decay_t<decltype(r)>;
          if constexpr (std::is_same_v<T, ConnectRequest>) {
            return connect_to(r);
          } else if constexpr (std::is_same_v<T, RunQueryRequest>) {
            return run_query(r);
          } else if constexpr (std::is_same_v<T, BrowseTableRequest>) {
            return browse(r);
          } else {
            // Shutdown never gets here.
            return ConnectFailedResponse{"worker shutting down", Uuid{}};
          }
        },
        std::move(request));
  }

  WorkerResponse connect_to(const ConnectRequest& request) {
    const ConnectionConfig& config = request.config;
    std::string name = config.name;
    // The previous session ends first: it belongs to another entry (or to
    // this one's old settings) and must not outlive the switch.
    live_.reset();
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
    Result<Catalog> catalog = opened->live->load_catalog();
    live_ = std::move(opened->live);
    return ConnectedResponse{std::move(name),     catalog ? std::move(*catalog) : Catalog{},
                             config.id,           live_->server_version(),
                             live_->encryption(), std::move(opened->saved_password)};
  }

  WorkerResponse run_query(const RunQueryRequest& r) {
    if (!slot_->fill({live_ ? live_->cancel_handle() : nullptr, r.connection_id, r.generation})) {
      return QueryFinishedResponse{fail("Query cancelled before it started"),
                                   r.connection_id,
                                   r.generation,
                                   {},
                                   live_ && live_->in_transaction()};
    }
    if (!live_) {
      slot_->finish(r.connection_id, r.generation);
      return QueryFinishedResponse{fail(NO_LIVE_CONNECTION), r.connection_id, r.generation, {}};
    }
    Result<QueryResult> outcome = live_->run_statement(r.sql);
    if (slot_->finish(r.connection_id, r.generation)) live_->absorb_cancel();
    std::optional<Catalog> catalog;
    if (outcome && !outcome->has_result_set) {
      Result<Catalog> reloaded = live_->load_catalog();
      if (reloaded) catalog = std::move(*reloaded);
    }
    return QueryFinishedResponse{std::move(outcome), r.connection_id, r.generation,
                                 std::move(catalog), live_->in_transaction()};
  }

  WorkerResponse browse(const BrowseTableRequest& r) {
    if (!live_) {
      return TablePageResponse{fail(NO_LIVE_CONNECTION), r.schema, r.relation, r.connection_id,
                               r.offset};
    }
    return TablePageResponse{live_->browse_rows(r.schema, r.relation, r.limit, r.offset), r.schema,
                             r.relation, r.connection_id, r.offset};
  }

  std::shared_ptr<Channel<WorkerRequest>> requests_;
  std::shared_ptr<Channel<WorkerResponse>> responses_;
  std::shared_ptr<CancelSlot> slot_;
  std::shared_ptr<Notifier> notifier_;
  std::unique_ptr<LiveConnection> live_;
};

}  // namespace

// ---- Handle ---------------------------------------------------------------

WorkerHandle::WorkerHandle(std::shared_ptr<Notifier> notifier)
    : requests_(std::make_shared<Channel<WorkerRequest>>()),
      responses_(std::make_shared<Channel<WorkerResponse>>()),
      slot_(std::make_shared<CancelSlot>()) {
  try {
    thread_ =
        std::thread([worker = Worker(requests_, responses_, slot_, std::move(notifier))]() mutable {
          pthread_setname_np(pthread_self(), "db-worker");
          worker.run();
        });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "spawn db worker thread: %s\n", e.what());
    std::abort();
  }
}

WorkerHandle::~WorkerHandle() {
  // Closing must not wait for a statement that may run for hours.
  if (std::shared_ptr<CancelHandle> running = slot_->any_handle()) running->cancel();
  requests_->send(ShutdownRequest{});
  if (thread_.joinable()) thread_.join();
}

void WorkerHandle::send(WorkerRequest request) {
  std::optional<std::pair<Uuid, Generation>> statement;
  if (const auto* run = std::get_if<RunQueryRequest>(&request)) {
    statement.emplace(run->connection_id, run->generation);
  }
  ++outstanding_;
  if (!requests_->send(std::move(request))) {
    --outstanding_;
    return;
  }
  if (statement) unanswered_.push_back(*statement);
}

void WorkerHandle::answered(const WorkerResponse& response) {
  const auto* finished = std::get_if<QueryFinishedResponse>(&response);
  if (finished == nullptr) return;
  const std::pair<Uuid, Generation> mark{finished->connection_id, finished->generation};
  std::erase(unanswered_, mark);
}

std::vector<WorkerResponse> WorkerHandle::poll() {
  std::vector<WorkerResponse> out;
  while (std::optional<WorkerResponse> r = responses_->try_receive()) {
    answered(*r);
    out.push_back(std::move(*r));
    drop_one();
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
    --outstanding_;
  }
  return out;
}

bool WorkerHandle::cancel(const Uuid& connection_id, Generation generation) {
  const std::pair<Uuid, Generation> mark{connection_id, generation};
  if (std::find(unanswered_.begin(), unanswered_.end(), mark) == unanswered_.end()) return false;
  return slot_->cancel(connection_id, generation);
}

}  // namespace db_client

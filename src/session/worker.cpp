// session/worker.cpp — the worker loop and the UI thread's handle on it.
//
// The worker owns the live connection outright; nothing else ever touches
// it. The cancel slot hands out shared copies of the connection's cancel
// handle, which stay safe to fire after the connection has closed.
#include "session/worker.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace db_client {

// ---- Cancel slot ----------------------------------------------------------

void CancelSlot::fill(Entry entry) {
  std::lock_guard lock(mutex_);
  entry_ = std::move(entry);
}

void CancelSlot::clear_if(const Uuid& connection_id, Generation generation) {
  std::lock_guard lock(mutex_);
  if (entry_ && entry_->connection_id == connection_id && entry_->generation == generation) {
    entry_.reset();
  }
}

std::shared_ptr<CancelHandle> CancelSlot::handle_for(const Uuid& connection_id,
                                                     Generation generation) {
  std::lock_guard lock(mutex_);
  if (!entry_ || entry_->connection_id != connection_id || entry_->generation != generation) {
    return nullptr;
  }
  return entry_->handle;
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
         std::shared_ptr<Channel<WorkerResponse>> responses, std::shared_ptr<CancelSlot> slot)
      : requests_(std::move(requests)), responses_(std::move(responses)), slot_(std::move(slot)) {}

  void run() {
    for (;;) {
      std::optional<WorkerRequest> request = requests_->receive();
      if (!request || std::holds_alternative<ShutdownRequest>(*request)) break;
      if (!responses_->send(handle(std::move(*request)))) break;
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
            return connect_to(r.config);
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

  WorkerResponse connect_to(const ConnectionConfig& config) {
    std::string name = config.name;
    // The previous session ends first: it belongs to another entry (or to
    // this one's old settings) and must not outlive the switch.
    live_.reset();
    Result<std::unique_ptr<LiveConnection>> opened = connect(config);
    if (!opened) return ConnectFailedResponse{std::move(opened.error()), config.id};
    Result<Catalog> catalog = (*opened)->load_catalog();
    live_ = std::move(*opened);
    return ConnectedResponse{std::move(name), catalog ? std::move(*catalog) : Catalog{}, config.id,
                             live_->server_version(), live_->encryption()};
  }

  WorkerResponse run_query(const RunQueryRequest& r) {
    if (!live_)
      return QueryFinishedResponse{fail(NO_LIVE_CONNECTION), r.connection_id, r.generation, {}};
    slot_->fill({live_->cancel_handle(), r.connection_id, r.generation});
    Result<QueryResult> outcome = live_->run_statement(r.sql);
    slot_->clear_if(r.connection_id, r.generation);
    std::optional<Catalog> catalog;
    if (outcome && !outcome->has_result_set) {
      Result<Catalog> reloaded = live_->load_catalog();
      if (reloaded) catalog = std::move(*reloaded);
    }
    return QueryFinishedResponse{std::move(outcome), r.connection_id, r.generation,
                                 std::move(catalog)};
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
  std::unique_ptr<LiveConnection> live_;
};

}  // namespace

// ---- Handle ---------------------------------------------------------------

WorkerHandle::WorkerHandle()
    : requests_(std::make_shared<Channel<WorkerRequest>>()),
      responses_(std::make_shared<Channel<WorkerResponse>>()),
      slot_(std::make_shared<CancelSlot>()) {
  try {
    thread_ = std::thread([worker = Worker(requests_, responses_, slot_)]() mutable {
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
  ++outstanding_;
  if (!requests_->send(std::move(request))) --outstanding_;
}

std::vector<WorkerResponse> WorkerHandle::poll() {
  std::vector<WorkerResponse> out;
  while (std::optional<WorkerResponse> r = responses_->try_receive()) {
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
      break;
    }
    out.push_back(std::move(*r));
    --outstanding_;
  }
  return out;
}

bool WorkerHandle::cancel(const Uuid& connection_id, Generation generation) {
  std::shared_ptr<CancelHandle> handle = slot_->handle_for(connection_id, generation);
  if (!handle) return false;
  handle->cancel();
  return true;
}

}  // namespace db_client

// session/row_counter.cpp — the counting thread: one job at a time, one
// table at a time, so that a pause or a newer connection takes effect
// between two counts (and cancels the one under way).
#include "session/row_counter.h"

#include "session/open_connection.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <system_error>

namespace db_client {

namespace {

// Counts are handed to the UI in batches: after this many tables, or when
// the job is done.
constexpr std::size_t BATCH = 50;
constexpr std::chrono::seconds JOIN_LIMIT{3};

}  // namespace

struct RowCounter::State {
  struct Job {
    ConnectionConfig config;
    std::uint64_t epoch = 0;
    std::deque<std::pair<std::string, std::string>> tables;
  };

  std::shared_ptr<Notifier> notifier;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Job> jobs;
  std::vector<RowCounts> answers;
  std::uint64_t epoch = 0;
  bool paused = false;
  bool stopping = false;
  std::shared_ptr<CancelHandle> running;  // the count under way
  bool interrupted = false;               // it was cancelled on purpose
  bool ended = false;
  std::condition_variable ended_signal;

  // REQUIRES: mutex held.
  void cancel_running() {
    if (!running) return;
    interrupted = true;
    running->cancel();
  }
};

RowCounter::RowCounter(std::shared_ptr<Notifier> notifier) : state_(std::make_shared<State>()) {
  state_->notifier = std::move(notifier);
  try {
    thread_ = std::thread([state = state_] {
      pthread_setname_np(pthread_self(), "db-counter");
      run(state);
      {
        std::lock_guard lock(state->mutex);
        state->ended = true;
      }
      state->ended_signal.notify_all();
    });
  } catch (const std::system_error& e) {
    std::fprintf(stderr, "spawn db counter thread: %s\n", e.what());
    std::abort();
  }
}

RowCounter::~RowCounter() {
  std::unique_lock lock(state_->mutex);
  state_->stopping = true;
  state_->cancel_running();
  state_->wake.notify_all();
  if (state_->ended_signal.wait_for(lock, JOIN_LIMIT, [this] { return state_->ended; })) {
    lock.unlock();
    thread_.join();
  } else {
    // Stuck opening its session: it ends on its own, owning its state.
    lock.unlock();
    thread_.detach();
  }
}

void RowCounter::count(const ConnectionConfig& config, std::uint64_t epoch,
                       std::vector<std::pair<std::string, std::string>> tables) {
  if (tables.empty()) return;
  std::lock_guard lock(state_->mutex);
  if (epoch > state_->epoch) {
    state_->epoch = epoch;
    std::erase_if(state_->jobs, [&](const State::Job& job) { return job.epoch < epoch; });
  }
  State::Job job{config, epoch, {}};
  job.tables.assign(std::make_move_iterator(tables.begin()), std::make_move_iterator(tables.end()));
  state_->jobs.push_back(std::move(job));
  state_->wake.notify_all();
}

void RowCounter::forget(std::uint64_t epoch) {
  std::lock_guard lock(state_->mutex);
  state_->epoch = std::max(state_->epoch, epoch);
  std::erase_if(state_->jobs, [&](const State::Job& job) { return job.epoch < epoch; });
  state_->cancel_running();
}

void RowCounter::pause() {
  std::lock_guard lock(state_->mutex);
  state_->paused = true;
  state_->cancel_running();
}

void RowCounter::resume() {
  std::lock_guard lock(state_->mutex);
  state_->paused = false;
  state_->wake.notify_all();
}

std::vector<RowCounts> RowCounter::take() {
  std::lock_guard lock(state_->mutex);
  return std::exchange(state_->answers, {});
}

bool RowCounter::has_answers() {
  std::lock_guard lock(state_->mutex);
  return !state_->answers.empty();
}

void RowCounter::run(const std::shared_ptr<State>& state) {
  std::unique_ptr<LiveConnection> connection;
  Uuid connected_to;
  RowCounts batch;
  const auto flush = [&](std::unique_lock<std::mutex>&) {
    if (batch.tables.empty()) return;
    state->answers.push_back(std::move(batch));
    batch = RowCounts{};
    state->notifier->notify();
  };
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->wake.wait(lock,
                     [&] { return state->stopping || (!state->paused && !state->jobs.empty()); });
    if (state->stopping) break;
    State::Job& job = state->jobs.front();
    if (job.epoch < state->epoch || job.tables.empty()) {
      state->jobs.pop_front();
      flush(lock);
      continue;
    }
    if (!connection || !(connected_to == job.config.id)) {
      const ConnectionConfig config = job.config;
      const std::uint64_t epoch = job.epoch;
      lock.unlock();
      connection.reset();
      // Opened like the user's session (through its SSH tunnel, if any).
      auto opened = open_connection(config, OpenOptions{});
      if (opened) opened->live->prepare_for_counting();
      lock.lock();
      if (!opened) {
        // Without a session of its own nothing is counted: the estimates stay.
        std::erase_if(state->jobs, [&](const State::Job& j) { return j.epoch <= epoch; });
        continue;
      }
      connection = std::move(opened->live);
      connected_to = config.id;
      continue;  // the queue may have changed meanwhile
    }
    if (batch.tables.empty()) {
      batch.connection_id = job.config.id;
      batch.epoch = job.epoch;
    } else if (batch.epoch != job.epoch || !(batch.connection_id == job.config.id)) {
      flush(lock);
      continue;
    }
    const auto [schema, table] = job.tables.front();
    const std::uint64_t epoch = job.epoch;
    state->running = connection->cancel_handle();
    state->interrupted = false;
    lock.unlock();
    Result<std::int64_t> counted = connection->count_rows(schema, table);
    lock.lock();
    state->running.reset();
    if (state->interrupted) continue;  // paused or forgotten: counted again, or not at all
    // The queue may have changed while the count ran.
    if (!state->jobs.empty() && state->jobs.front().epoch == epoch &&
        !state->jobs.front().tables.empty() &&
        state->jobs.front().tables.front() == std::pair(schema, table)) {
      state->jobs.front().tables.pop_front();
    }
    if (epoch < state->epoch) continue;
    batch.tables.push_back(
        {schema, table, counted ? std::optional<std::int64_t>(*counted) : std::nullopt});
    if (batch.tables.size() >= BATCH || state->jobs.empty() || state->jobs.front().tables.empty()) {
      flush(lock);
    }
  }
}

}  // namespace db_client

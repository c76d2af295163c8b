// engines/cancel_thread.cpp
#include "engines/cancel_thread.h"

#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>

namespace db_client {

namespace {

constexpr auto EXIT_WAIT = std::chrono::seconds(5);

struct Running {
  std::mutex mutex;
  std::condition_variable ended;
  int count = 0;
};

// Never destroyed: a thread that outlives the exit wait still finds it.
Running& running() {
  static Running* const r = new Running;
  return *r;
}

// Destroyed at exit before the shared libraries run their finalisers.
struct ExitWait {
  ~ExitWait() {
    Running& r = running();
    std::unique_lock lock(r.mutex);
    r.ended.wait_for(lock, EXIT_WAIT, [&] { return r.count == 0; });
  }
};

}  // namespace

bool start_cancel_thread(const char* name, std::function<void()> work) {
  static ExitWait exit_wait;
  Running& r = running();
  {
    const std::lock_guard lock(r.mutex);
    ++r.count;
  }
  try {
    std::thread([name, work = std::move(work), &r] {
      pthread_setname_np(pthread_self(), name);
      work();
      const std::lock_guard lock(r.mutex);
      --r.count;
      r.ended.notify_all();
    }).detach();
    return true;
  } catch (...) {
    const std::lock_guard lock(r.mutex);
    --r.count;
    return false;
  }
}

}  // namespace db_client

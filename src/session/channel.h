// session/channel.h
//
// An unbounded FIFO channel between threads: any number of senders, one
// receiver. Closing it makes further sends fail; a receiver still drains what
// was sent before the close.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

namespace db_client {

template <class T>
class Channel {
 public:
  // False when the channel is closed; the value is then dropped.
  bool send(T value) {
    {
      std::lock_guard lock(mutex_);
      if (closed_) return false;
      queue_.push_back(std::move(value));
    }
    ready_.notify_one();
    return true;
  }
  // Blocks until a value arrives; none once the channel is closed and empty.
  // Quick answers usually arrive within microseconds while a sleeping thread
  // takes tens of microseconds to wake, so it looks again for a short while
  // (yielding the processor) before it sleeps.
  [[nodiscard]] std::optional<T> receive() {
    const auto spin_until = std::chrono::steady_clock::now() + SPIN;
    for (;;) {
      {
        std::unique_lock lock(mutex_);
        if (closed_ || !queue_.empty()) return take(lock);
      }
      if (std::chrono::steady_clock::now() >= spin_until) break;
      std::this_thread::yield();
    }
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return take(lock);
  }
  // The next value if one is waiting; never blocks.
  [[nodiscard]] std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }
  // Whether a value is waiting; never blocks. Any thread.
  [[nodiscard]] bool has_pending() {
    std::lock_guard lock(mutex_);
    return !queue_.empty();
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
  static constexpr std::chrono::microseconds SPIN{100};

  std::optional<T> take(std::unique_lock<std::mutex>&) {
    if (queue_.empty()) return std::nullopt;
    std::optional<T> value(std::move(queue_.front()));
    queue_.pop_front();
    return value;
  }

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<T> queue_;
  bool closed_ = false;
};

}  // namespace db_client

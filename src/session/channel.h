// session/channel.h
//
// An unbounded FIFO channel between threads: any number of senders, one
// receiver. Closing it makes further sends fail; a receiver still drains what
// was sent before the close.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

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
  [[nodiscard]] std::optional<T> receive() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return closed_ || !queue_.empty(); });
    return take(lock);
  }
  // The next value if one is waiting; never blocks.
  [[nodiscard]] std::optional<T> try_receive() {
    std::unique_lock lock(mutex_);
    return take(lock);
  }
  void close() {
    {
      std::lock_guard lock(mutex_);
      closed_ = true;
    }
    ready_.notify_all();
  }

 private:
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

// session/background.h
//
// One piece of blocking work (a connection test, a keyring call) on a
// short-lived thread of its own, whose single answer the UI thread picks up
// without waiting. The Notifier (may be null) is told when the answer is
// there, so the UI needs no polling.
//
// A Background lives on the UI thread. Dropping it before the answer came
// abandons the work: the thread finishes on its own and its answer is
// thrown away.
#pragma once

#include <pthread.h>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>

#include "session/worker.h"

namespace db_client {

template <class T>
class Background {
 public:
  // Runs `work` on a thread named `thread_name` (at most 15 bytes). When no
  // thread can be started, `failed(reason)` is the answer at once.
  [[nodiscard]] static Background start(const char* thread_name, std::function<T()> work,
                                        std::function<T(std::string)> failed,
                                        std::shared_ptr<Notifier> notifier) {
    auto state = std::make_shared<State>();
    try {
      std::thread([state, thread_name, work = std::move(work), notifier = std::move(notifier)] {
        pthread_setname_np(pthread_self(), thread_name);
        T answer = work();
        {
          const std::lock_guard lock(state->mutex);
          state->answer.emplace(std::move(answer));
        }
        if (notifier) notifier->notify();
      }).detach();
    } catch (const std::exception& e) {
      const std::lock_guard lock(state->mutex);
      state->answer.emplace(failed(e.what()));
    }
    return Background(std::move(state));
  }

  // Whether poll() would hand out the answer now.
  [[nodiscard]] bool answered() const {
    if (!state_) return false;
    const std::lock_guard lock(state_->mutex);
    return state_->answer.has_value();
  }

  // The answer once it has arrived, handed out once; none before and after.
  [[nodiscard]] std::optional<T> poll() {
    if (!state_) return std::nullopt;
    std::optional<T> answer;
    {
      const std::lock_guard lock(state_->mutex);
      if (!state_->answer) return std::nullopt;
      answer = std::move(state_->answer);
    }
    state_.reset();
    return answer;
  }

 private:
  struct State {
    std::mutex mutex;
    std::optional<T> answer;
  };
  explicit Background(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace db_client

// session/connection_probe.cpp — one connect on a thread of its own.
#include "session/connection_probe.h"

#include <pthread.h>

#include <mutex>
#include <thread>

#include "engines/engine.h"

namespace db_client {

struct ConnectionProbe::State {
  std::mutex mutex;
  std::optional<Result<ProbeReport>> answer;
};

std::string probe_summary(EngineKind engine, const ProbeReport& report) {
  std::string text = "Connected: " + report.server_version;
  if (engine == EngineKind::SQLite) return text;
  return text + (report.encryption.empty() ? " \u00b7 not encrypted"
                                           : " \u00b7 encrypted (" + report.encryption + ")");
}

ConnectionProbe ConnectionProbe::start(ConnectionConfig config) {
  auto state = std::make_shared<State>();
  const auto run = [state, config = std::move(config)] {
    pthread_setname_np(pthread_self(), "db-probe");
    Result<ProbeReport> answer = [&]() -> Result<ProbeReport> {
      auto opened = connect(config);
      if (!opened) return std::unexpected(std::move(opened.error()));
      return ProbeReport{(*opened)->server_version(), (*opened)->encryption()};
    }();
    const std::lock_guard lock(state->mutex);
    state->answer = std::move(answer);
  };
  try {
    std::thread(run).detach();
  } catch (const std::exception& e) {
    const std::lock_guard lock(state->mutex);
    state->answer = fail(std::string("could not start the connection test: ") + e.what());
  }
  return ConnectionProbe(std::move(state));
}

std::optional<Result<ProbeReport>> ConnectionProbe::poll() {
  if (!state_) return std::nullopt;
  std::optional<Result<ProbeReport>> answer;
  {
    const std::lock_guard lock(state_->mutex);
    if (!state_->answer) return std::nullopt;
    answer = std::move(state_->answer);
  }
  state_.reset();  // answered once; later polls report nothing
  return answer;
}

}  // namespace db_client

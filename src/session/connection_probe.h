// session/connection_probe.h
//
// Test connection: connects a configuration once on a short-lived thread
// of its own ("db-probe"), reads the server's version and whether the
// session is encrypted, and closes again. The Session, its worker and the
// live connection are never touched.
//
// A ConnectionProbe lives on the UI thread; poll() never blocks. Dropping a
// probe that has not answered abandons it: the thread finishes on its own
// and closes whatever it opened.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "engines/connection_config.h"
#include "engines/result.h"

namespace db_client {

struct ProbeReport {
  std::string server_version;  // e.g. "PostgreSQL 15.4"
  std::string encryption;      // the TLS protocol; empty when not encrypted
  friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

// "Connected: PostgreSQL 15.4 · encrypted (TLSv1.3)", or "… · not encrypted"
// for a server session; SQLite files have no encryption to report.
[[nodiscard]] std::string probe_summary(EngineKind engine, const ProbeReport& report);

class ConnectionProbe {
 public:
  // Starts connecting. When no thread can be started the probe answers at
  // once with the error.
  [[nodiscard]] static ConnectionProbe start(ConnectionConfig config);

  ConnectionProbe(ConnectionProbe&&) noexcept = default;
  ConnectionProbe& operator=(ConnectionProbe&&) noexcept = default;
  ~ConnectionProbe() = default;

  // The answer, once it has arrived; none before. Each answer is handed
  // out once.
  [[nodiscard]] std::optional<Result<ProbeReport>> poll();

  struct State;

 private:
  explicit ConnectionProbe(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace db_client

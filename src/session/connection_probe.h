// session/connection_probe.h
//
// Test connection: opens a configuration once, the way the worker would
// (saved password, engine), on a short-lived thread of its own ("db-probe"),
// reads the server's version and whether the session is encrypted, and
// closes again. The Session, its worker and the live connection are never
// touched.
#pragma once

#include <memory>
#include <string>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "session/background.h"

namespace db_client {

struct ProbeReport {
  std::string server_version;  // e.g. "PostgreSQL 15.4"
  std::string encryption;      // the TLS protocol; empty when not encrypted
  friend bool operator==(const ProbeReport&, const ProbeReport&) = default;
};

// "Connected: PostgreSQL 15.4 · encrypted (TLSv1.3)", or "… · not encrypted"
// for a server session; SQLite files have no encryption to report.
[[nodiscard]] std::string probe_summary(EngineKind engine, const ProbeReport& report);

using ConnectionProbe = Background<Result<ProbeReport>>;

// Starts the test; `notifier` (may be null) is told when it has answered.
[[nodiscard]] ConnectionProbe start_probe(ConnectionConfig config,
                                          std::shared_ptr<Notifier> notifier = nullptr);

}  // namespace db_client

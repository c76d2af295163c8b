// session/connection_probe.cpp — one connect on a thread of its own.
#include "session/connection_probe.h"

#include "session/open_connection.h"

namespace db_client {

// For a server with version V and empty encryption the result is "Connected: V · not encrypted".
// For SQLite it is just "Connected: V".
std::string probe_summary(EngineKind engine, const ProbeReport& report) {
  std::string text = "Connected: " + report.server_version;
  if (engine == EngineKind::SQLite) return text;
  return text + (report.encryption.empty() ? " \u00b7 not encrypted"
                                           : " \u00b7 encrypted (" + report.encryption + ")");
}

// Runs one open on the "db-probe" thread and reports version and encryption.
ConnectionProbe start_probe(ConnectionConfig config, std::shared_ptr<Notifier> notifier) {
  return ConnectionProbe::start(
      "db-probe",
      [config = std::move(config)]() -> Result<ProbeReport> {
        OpenOptions options;
        // The keyring is consulted only when the config has no password.
        options.use_keyring = config.password.empty();
        auto opened = open_connection(config, options);
        if (!opened) {
          std::string message = std::move(opened.error().message);
          // A failure on an unknown host key gets a hint to connect and trust the key.
          if (opened.error().unknown_host_key) {
            message += " Connect to review the key and trust it.";
          }
          return fail(std::move(message));
        }
        return ProbeReport{opened->live->server_version(), opened->live->encryption()};
      },
      [](std::string reason) -> Result<ProbeReport> {
        return fail("could not start the connection test: " + reason);
      },
      std::move(notifier));
}

}  // namespace db_client

// host/doc/owned_logs.h
//
// Which logs of a document folder this user's processes started on this
// machine. A file lock says nothing across machines (a folder kept by a sync
// tool or a network share has one copy per machine), so a process takes over
// an existing log only when this record names it: the record lives in the
// user's state folder, which is private to the machine, and each line also
// carries the machine's id and the user's uid, so a state folder that travels
// (a synced home) still never hands one machine another machine's log.
//
// One record file per document folder: "logs-<32 hex digits>" (the first 16
// bytes of the SHA-256 of the folder's absolute path), one line per log,
// "<machine id> <uid> <log file name>". Not thread-safe; used while opening.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"

namespace vumo_ui::persist {

class OwnedLogs {
 public:
  // The record of `document_folder` inside `state_folder`. An empty state
  // folder means no record: nothing is ever taken over.
  OwnedLogs(std::filesystem::path state_folder, const std::filesystem::path& document_folder);

  // Log names of this machine and user, oldest first; empty when there is no
  // record or it cannot be read.
  [[nodiscard]] std::vector<std::string> names() const;
  // Appends `log_name` to the record (creating the state folder) and syncs
  // it; an error text when it cannot be written.
  [[nodiscard]] base::Result<void> add(const std::string& log_name) const;
  [[nodiscard]] bool enabled() const { return !record_.empty(); }

 private:
  std::filesystem::path record_;
};

// This machine's id (/etc/machine-id, else D-Bus's copy, else the host name).
[[nodiscard]] std::string machine_id();

}  // namespace vumo_ui::persist

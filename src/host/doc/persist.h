// host/doc/persist.h
//
// The shared document on disk. A document folder holds one append-only log
// per actor ("<actor-hex>.log", written only by the process that holds its
// flock) and one snapshot per participant ("snapshot-<actor-hex>.bin"): the
// whole merged state that participant has seen, and how far it read each
// log (persist_files.h has the bytes). Appends and fsyncs happen on a writer
// thread; the UI thread only hands over bytes; a failed append is kept and
// retried, and status() says that changes are not being saved until a retry
// succeeds. A snapshot is written after every snapshot_after_bytes of log
// read or written (more as the document grows) and on close, never holding
// a change our log does not.
//
// Opening loads the snapshot that has seen the most and merges in every
// other that saw something more, so a change survives while any
// participant's snapshot holds it, whatever became of its log; then each log
// is read from where that snapshot stopped. A process takes over an existing
// log only when this user started it on this machine (OwnedLogs) and nobody
// holds its lock; after locking it reads the log again from where the first
// reading ended, so a writer that appended in between loses nothing, and
// only a tail that is really torn is cut off. Other logs are never written.
// Once every participant's snapshot holds a stretch of our log, the log is
// rewritten without it (compaction).
//
// Following other participants is sync(): a stat per log, and the new bytes
// of the logs that changed; a log that cannot be read or shows a damaged
// record is read again once the file changes, a rewritten one from its start.
// A damaged or missing log is reported once, in the log and in status().
//
// A Handle is used on the UI thread only; its writer thread touches nothing
// but its own queue, our log and our snapshot.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/doc/crdt.h"

#include "base/result.h"

namespace vumo_ui::persist {

using base::Result;

// Receives one line per notable event (damaged logs, write failures). Always
// called on the UI thread: the writer thread's reports are passed on by the
// next commit(), sync() or flush().
using LogSink = std::function<void(std::string_view line)>;

struct Options {
  // Bytes of log written or read after which a snapshot is written (at least
  // a quarter of the last snapshot's size).
  std::uint64_t snapshot_after_bytes = 1u << 20;
  // Our log is rewritten once at least this much of it (and at least half)
  // is held by every participant's snapshot.
  std::uint64_t compact_after_bytes = 256u << 10;
  // Defaults to a line on stderr.
  LogSink log;
  // The user's folder of machine-private state, where OwnedLogs keeps which
  // logs of the document folder are ours. Empty: no existing log is ever
  // taken over (every open starts a fresh one). open() fills it in.
  std::filesystem::path state_folder;
  // The first wait before a failed append is tried again; it doubles up to
  // MAX_RETRY_DELAY.
  std::chrono::milliseconds retry_delay{1000};
  // Called on the writer thread whenever status() may have changed, so the
  // UI can be woken; it must only signal (never touch the document).
  std::function<void()> on_status;
  // Runs after the logs are read and before one of them is locked (tests
  // use it to let a writer finish in between).
  std::function<void()> after_reading;
};

inline constexpr std::chrono::milliseconds MAX_RETRY_DELAY{30000};

// u32 length | u32 CRC | payload.
[[nodiscard]] std::string frame_record(std::string_view payload);
[[nodiscard]] std::uint32_t crc32(std::string_view bytes);

// The header of a log of the first format (still read; new logs have a
// second format with a file id, see persist_files.h).
inline constexpr std::string_view LOG_MAGIC{"VUMOLOG\x01", 8};
inline constexpr std::string_view SNAPSHOT_MAGIC{"VUMOSNP\x01", 8};

class Handle {
 public:
  struct Impl;
  explicit Handle(std::unique_ptr<Impl> impl);
  Handle(Handle&&) noexcept;
  Handle& operator=(Handle&&) noexcept;
  // Flushes what was handed over and stops the writer thread.
  ~Handle();

  [[nodiscard]] doc::Document& document();
  [[nodiscard]] const doc::Document& document() const;
  [[nodiscard]] const std::filesystem::path& folder() const;
  // Name of the log this handle appends to.
  [[nodiscard]] std::string log_name() const;

  // Commits the document's pending ops and hands the change to the writer.
  // Returns whether there was anything to commit.
  bool commit();
  // Waits until everything handed over is written and fsynced; false when
  // a write failed (the bytes stay queued and are retried).
  bool flush();
  // Commits and hands over our pending ops (like commit()), then reads what
  // other participants appended since the last call and applies it. Cheap
  // when nothing changed; meant for every frame or a short timer. Returns
  // whether others' changes altered the document.
  bool sync();
  // Our changes known to be on disk.
  [[nodiscard]] std::uint64_t durable_changes() const;
  // What the user must know about saving and reading the document: "Changes
  // are not being saved: …" while appends fail, else the first damaged log
  // found in this session; none when all is well. Any thread.
  [[nodiscard]] std::optional<std::string> status() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The folder of an application's document: $VUMO_DOC_DIR, else
// $XDG_DATA_HOME/vumo/<application id>/ (XDG_DATA_HOME defaults to
// ~/.local/share). An id that is not a plain file name is an error.
[[nodiscard]] Result<std::filesystem::path> folder_for(std::string_view application_id);
// The application's machine-private state folder:
// $XDG_STATE_HOME/vumo/<application id>/ (XDG_STATE_HOME defaults to
// ~/.local/state).
[[nodiscard]] Result<std::filesystem::path> state_folder_for(std::string_view application_id);

// Opens (creating when needed) the document of an application, with the
// application's state folder unless `options` names one.
[[nodiscard]] Result<Handle> open(std::string_view application_id, Options options = {});
// Opens the document kept in `folder`.
[[nodiscard]] Result<Handle> open_folder(const std::filesystem::path& folder, Options options = {});

}  // namespace vumo_ui::persist

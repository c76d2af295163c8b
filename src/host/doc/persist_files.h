// host/doc/persist_files.h
//
// The files of a document folder, byte for byte, and reading them safely.
//
// A log: a header, then records "u32 length | u32 CRC-32 | payload" (little
// endian; the payload is an encoded change, never empty). Header format 1 is
// the 8-byte LOG_MAGIC; format 2 is LOG_MAGIC_V2 followed by an 8-byte file
// id, drawn afresh whenever the log is rewritten (compacted), so an offset
// noted for one version of a log is never used in another.
//
// A snapshot (format 2): SNAPSHOT_MAGIC_V2, then records: the manifest (text,
// one line each: "log <name> <file id hex> <offset>" for every log whose
// changes the snapshot holds up to that offset, "seen <actor hex> <seq>" for
// every actor), the document's encoded state in chunks of at most
// SNAPSHOT_CHUNK bytes, and "end <chunks>". A snapshot of format 1 (from
// before) is its manifest, the encoded changes and "end <n>".
//
// Pure functions and plain file access; safe on any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/doc/crdt.h"

#include "base/result.h"

namespace vumo_ui::persist::detail {

namespace fs = std::filesystem;
using base::Result;

inline constexpr std::string_view LOG_MAGIC_1{"VUMOLOG\x01", 8};
inline constexpr std::string_view LOG_MAGIC_2{"VUMOLOG\x02", 8};
inline constexpr std::string_view SNAPSHOT_MAGIC_1{"VUMOSNP\x01", 8};
inline constexpr std::string_view SNAPSHOT_MAGIC_2{"VUMOSNP\x02", 8};
inline constexpr std::size_t SNAPSHOT_CHUNK = std::size_t{64} << 20;
// A change holds at most MAX_CHANGE_BYTES (72 MiB) and a few headers; a
// longer length is damage, never an allocation of that size.
inline constexpr std::uint32_t MAX_RECORD = 80u << 20;

[[nodiscard]] std::uint32_t crc32(std::string_view bytes);
void append_record(std::string& out, std::string_view payload);

enum class Stop { End, Short, Bad };

struct Parsed {
  std::vector<std::string_view> payloads;
  std::vector<std::size_t> ends;  // where each whole record ends
  std::size_t consumed = 0;       // bytes of whole good records
  Stop stop = Stop::End;
};
// Whole records from the start of `data` up to the first short or bad one.
// A bad record followed by nothing but zeros is what a crash leaves after
// the last append: reported as Short.
[[nodiscard]] Parsed parse_records(std::string_view data);

// The header at the start of a log's bytes.
struct LogHeader {
  enum class State { Log, Torn, Foreign };
  State state = State::Foreign;
  std::size_t size = 0;       // 8 or 16
  std::uint64_t file_id = 0;  // 0 for format 1
};
[[nodiscard]] LogHeader read_log_header(std::string_view data);
[[nodiscard]] std::string log_header(std::uint64_t file_id);

// The actor and seq of an encoded change, read from its first bytes; none
// when they cannot be.
[[nodiscard]] std::optional<std::pair<doc::ActorId, std::uint64_t>> change_origin(
    std::string_view payload);

struct LogMark {
  std::uint64_t file_id = 0;
  std::uint64_t offset = 0;
  friend bool operator==(const LogMark&, const LogMark&) = default;
};
struct Manifest {
  std::map<std::string, LogMark> logs;
  std::vector<std::pair<doc::ActorId, std::uint64_t>> seen;  // sorted by actor
  // The last seq of `actor` this snapshot holds (0 when none).
  [[nodiscard]] std::uint64_t seq_of(const doc::ActorId& actor) const;
};
[[nodiscard]] std::string encode_manifest(const Manifest& manifest);
[[nodiscard]] std::optional<Manifest> decode_manifest(std::string_view text);

// A whole snapshot file's bytes.
[[nodiscard]] std::string snapshot_bytes(const Manifest& manifest, std::string_view state);

struct Snapshot {
  int format = 2;
  Manifest manifest;
  std::string data;          // the file
  std::size_t state_at = 0;  // where the state is in `data` (one chunk)
  std::size_t state_size = 0;
  std::string joined;                // the state when it took several chunks
  std::vector<std::string> changes;  // format 1
  // Format 2: the encoded state.
  [[nodiscard]] std::string_view state() const {
    return joined.empty() ? std::string_view(data).substr(state_at, state_size)
                          : std::string_view(joined);
  }
};
// A whole snapshot, or an error text.
[[nodiscard]] Result<Snapshot> read_snapshot(const fs::path& path);
// Only the manifest of a format-2 snapshot, reading no more than it.
[[nodiscard]] std::optional<Manifest> read_snapshot_manifest(const fs::path& path);

// Reads [offset, end) of a regular file; an error text otherwise. Never
// waits on a FIFO and never reads a device someone left under a log's name.
[[nodiscard]] Result<std::string> read_from(const fs::path& path, std::uint64_t offset);
bool write_all(int fd, std::string_view bytes);
void fsync_folder(const fs::path& folder);
// "<prefix><32 hex digits><suffix>".
[[nodiscard]] bool is_hex_name(std::string_view name, std::string_view prefix,
                               std::string_view suffix);
[[nodiscard]] bool all_zero(std::string_view bytes);

// What tells one version of a file from the next: a log that grows, is
// rewritten or replaced by a sync tool gets a new stamp.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t inode = 0;
  bool valid = false;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
[[nodiscard]] FileStamp stamp_of(const fs::path& path);
[[nodiscard]] std::int64_t folder_mtime(const fs::path& folder);

}  // namespace vumo_ui::persist::detail

// host/doc/persist_files.cpp — the bytes of logs and snapshots (see persist_files.h).
#include "host/doc/persist_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace vumo_ui::persist::detail {

namespace {

// CRC-32 (IEEE) eight bytes at a time: tables[k][b] is the CRC of byte b
// followed by k zero bytes.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

// Row 0 is the classic byte-at-a-time table, built by eight shift-and-xor steps per byte. Each
// later row k is row k-1 pushed through one more zero byte. crc32 uses these rows to fold eight
// input bytes per step.
CrcTables make_crc_tables() {
  CrcTables t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    t[0][i] = c;
  }
  for (std::uint32_t i = 0; i < 256; ++i) {
    // Shifting right by 8 and xoring row 0 at the low byte feeds one zero byte through the
    // register, turning "byte then k-1 zeros" into "byte then k zeros".
    for (std::size_t k = 1; k < 8; ++k) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF];
  }
  return t;
}

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01. get_u32 reads them back in the
// same order.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// No bounds check: the caller must make sure four bytes exist at `at`. parse_records checks that
// eight remain before reading a header.
std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

// Always exactly 16 lowercase digits, zero-padded, so 255 becomes "00000000000000ff".
// decode_manifest parses it back in base 16.
std::string hex64(std::uint64_t v) {
  static const char* digits = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = digits[v & 0xF];
    v >>= 4;
  }
  return out;
}

// Accepts only text that is wholly one number in `base`. Empty text, trailing characters and
// values too large for 64 bits all give nullopt.
std::optional<std::uint64_t> parse_number(std::string_view text, int base) {
  std::uint64_t v = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, base);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return v;
}

}  // namespace

// The function-local static builds the tables once, on the first call. Each round xors the next
// four bytes into the register. Those four bytes still have seven down to four bytes after them in
// the block, so they use rows 7 to 4. The last four raw bytes use rows 3 to 0. A tail shorter than
// eight bytes goes one byte at a time through row 0.
std::uint32_t crc32(std::string_view bytes) {
  static const CrcTables t = make_crc_tables();
  std::uint32_t c = 0xFFFFFFFFu;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  std::size_t n = bytes.size();
  while (n >= 8) {
    const std::uint32_t lo = c ^ (std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                  std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
    c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
        t[3][p[4]] ^ t[2][p[5]] ^ t[1][p[6]] ^ t[0][p[7]];
    p += 8;
    n -= 8;
  }
  while (n-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

// The 8-byte header is the payload length, then the CRC of the payload only. parse_records expects
// exactly this layout.
void append_record(std::string& out, std::string_view payload) {
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  put_u32(out, crc32(payload));
  out.append(payload);
}

// True for an empty view as well.
bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

// Reads records from the start until one fails. `consumed` is the offset just after the last good
// record, and `ends` holds the end offset of each good record, so a caller can resume from any
// record boundary. Short means the data ran out inside a header or payload. Bad means a length out
// of range or a CRC mismatch.
Parsed parse_records(std::string_view data) {
  Parsed out;
  std::size_t at = 0;
  while (at < data.size()) {
    if (data.size() - at < 8) {
      out.stop = Stop::Short;
      break;
    }
    std::uint32_t length = get_u32(data, at);
    std::uint32_t crc = get_u32(data, at + 4);
    // No record is empty: zeros where a record should start are damage (or
    // the tail a crash left), not a run of empty records.
    if (length == 0 || length > MAX_RECORD) {
      out.stop = Stop::Bad;
      break;
    }
    // Cannot underflow, because at least 8 bytes remain here. Example: 20 bytes, at 0, length 15:
    // 20-0-8 = 12 < 15, so Short.
    if (data.size() - at - 8 < length) {
      out.stop = Stop::Short;
      break;
    }
    std::string_view payload = data.substr(at + 8, length);
    if (crc32(payload) != crc) {
      out.stop = Stop::Bad;
      break;
    }
    out.payloads.push_back(payload);
    at += 8 + length;
    out.ends.push_back(at);
  }
  out.consumed = at;
  // The checked range starts at the failing header. If everything from there on is zero, the stop
  // counts as a torn tail rather than damage.
  if (out.stop == Stop::Bad && all_zero(data.substr(at))) out.stop = Stop::Short;
  return out;
}

// Compares only the bytes present against both magics. A file shorter than 8 bytes that begins
// like a magic therefore counts as Torn, not as something other than a log. A format-2 magic with
// fewer than 16 bytes is also Torn. The format-2 file id is the 8 bytes after the magic,
// little-endian.
LogHeader read_log_header(std::string_view data) {
  LogHeader h;
  const std::string_view magic = data.substr(0, std::min<std::size_t>(8, data.size()));
  const bool v1 = LOG_MAGIC_1.substr(0, magic.size()) == magic;
  const bool v2 = LOG_MAGIC_2.substr(0, magic.size()) == magic;
  if (!v1 && !v2) return h;
  if (v1 && magic.size() == 8) {
    h.state = LogHeader::State::Log;
    h.size = 8;
    return h;
  }
  if (v2 && data.size() >= 16) {
    h.state = LogHeader::State::Log;
    h.size = 16;
    for (int i = 7; i >= 0; --i)
      h.file_id =
          (h.file_id << 8) | static_cast<std::uint8_t>(data[8 + static_cast<std::size_t>(i)]);
    return h;
  }
  h.state = LogHeader::State::Torn;
  return h;
}

// The inverse of read_log_header's format 2: the magic, then the file id as 8 little-endian bytes,
// 16 bytes in all.
std::string log_header(std::uint64_t file_id) {
  std::string out(LOG_MAGIC_2);
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>((file_id >> (8 * i)) & 0xFF));
  return out;
}

// Reads only the start of a change record. That is a tag byte of 1 or 2, 16 bytes of actor id,
// then seq as a varint of 7 bits per byte, low bits first, with the high bit meaning more follow.
// Example: bytes AC 02 give 0x2C | 2<<7 = 300. The minimum of 18 bytes allows one varint byte. A
// varint that runs off the end or is longer than ten bytes gives nullopt.
std::optional<std::pair<doc::ActorId, std::uint64_t>> change_origin(std::string_view payload) {
  if (payload.size() < 18 || (payload[0] != 1 && payload[0] != 2)) return std::nullopt;
  doc::ActorId actor{};
  std::copy(payload.begin() + 1, payload.begin() + 17, actor.begin());
  std::uint64_t seq = 0;
  std::size_t at = 17;
  for (int shift = 0; shift < 64; shift += 7) {
    if (at >= payload.size()) return std::nullopt;
    auto b = static_cast<std::uint8_t>(payload[at++]);
    seq |= static_cast<std::uint64_t>(b & 0x7F) << shift;
    if ((b & 0x80) == 0) return std::pair{actor, seq};
  }
  return std::nullopt;
}

// Binary search, so `seen` must be sorted by actor; decode_manifest sorts it. An actor not listed
// yields 0.
std::uint64_t Manifest::seq_of(const doc::ActorId& actor) const {
  auto it =
      std::lower_bound(seen.begin(), seen.end(), actor,
                       [](const auto& entry, const doc::ActorId& a) { return entry.first < a; });
  return it != seen.end() && it->first == actor ? it->second : 0;
}

// Text lines "log <name> <16-hex file id> <decimal offset>" and "seen <actor hex> <decimal seq>".
// Each ends in a newline, which decode_manifest requires.
std::string encode_manifest(const Manifest& manifest) {
  std::string out;
  for (const auto& [name, mark] : manifest.logs)
    out += "log " + name + " " + hex64(mark.file_id) + " " + std::to_string(mark.offset) + "\n";
  for (const auto& [actor, seq] : manifest.seen)
    out += "seen " + doc::to_hex(actor) + " " + std::to_string(seq) + "\n";
  return out;
}

// Any unknown or malformed line rejects the whole manifest, and so does a last line without a
// newline. Fields are split on single spaces, so a doubled space yields an empty field that fails
// parsing. A repeated log name keeps its last line; repeated seen lines are all kept.
std::optional<Manifest> decode_manifest(std::string_view text) {
  Manifest m;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl + 1);
    std::vector<std::string_view> fields;
    // `<=` makes a trailing space produce an empty last field, and an empty line produce one empty
    // field. Both then fail the checks below.
    for (std::size_t at = 0; at <= line.size();) {
      std::size_t space = line.find(' ', at);
      if (space == std::string_view::npos) space = line.size();
      fields.push_back(line.substr(at, space - at));
      at = space + 1;
    }
    if (fields.size() == 4 && fields[0] == "log") {
      auto id = parse_number(fields[2], 16);
      auto offset = parse_number(fields[3], 10);
      if (!id || !offset || !is_hex_name(fields[1], "", ".log")) return std::nullopt;
      m.logs[std::string(fields[1])] = LogMark{*id, *offset};
    } else if (fields.size() == 3 && fields[0] == "seen") {
      auto actor = doc::parse_actor_hex(fields[1]);
      auto seq = parse_number(fields[2], 10);
      if (!actor || !seq) return std::nullopt;
      m.seen.emplace_back(*actor, *seq);
    } else {
      return std::nullopt;
    }
  }
  // Sorts by actor, then by seq, so seq_of's lower_bound holds.
  std::sort(m.seen.begin(), m.seen.end());
  return m;
}

// Layout: magic, manifest record, state in SNAPSHOT_CHUNK-sized records, then "end <chunk count>".
// An empty state writes zero chunks and "end 0". The reserve allows 8 header bytes per chunk plus
// slack for the manifest.
std::string snapshot_bytes(const Manifest& manifest, std::string_view state) {
  std::string out(SNAPSHOT_MAGIC_2);
  out.reserve(state.size() + state.size() / SNAPSHOT_CHUNK * 8 + 4096);
  append_record(out, encode_manifest(manifest));
  std::size_t chunks = 0;
  for (std::size_t at = 0; at < state.size(); at += SNAPSHOT_CHUNK) {
    append_record(out, state.substr(at, SNAPSHOT_CHUNK));
    ++chunks;
  }
  append_record(out, "end " + std::to_string(chunks));
  return out;
}

// Reads the whole file. In format 1, the records between the first and the last are changes. In
// format 2, a single state chunk is returned as an offset and size into snap.data, which avoids a
// copy. Several chunks are concatenated into `joined`, and zero chunks leave both empty.
Result<Snapshot> read_snapshot(const fs::path& path) {
  Snapshot snap;
  auto data = read_from(path, 0);
  if (!data) return std::unexpected(data.error());
  snap.data = std::move(*data);
  const std::string_view bytes = snap.data;
  const std::string_view magic = bytes.substr(0, 8);
  const bool v1 = magic == SNAPSHOT_MAGIC_1;
  if (!v1 && magic != SNAPSHOT_MAGIC_2) return std::unexpected("not a snapshot");
  Parsed parsed = parse_records(bytes.substr(8));
  if (parsed.stop != Stop::End || parsed.payloads.size() < 2)
    return std::unexpected("damaged or incomplete");
  // The records between the first and the end record. The count check rejects a snapshot cut off
  // exactly at a record boundary, which parse_records alone would accept.
  const std::size_t inner = parsed.payloads.size() - 2;
  if (parsed.payloads.back() != "end " + std::to_string(inner))
    return std::unexpected("damaged or incomplete");
  snap.format = v1 ? 1 : 2;
  if (v1) {
    // Format 1 listed each log as "<name> <offset>"; only its changes count.
    for (std::size_t i = 1; i + 1 < parsed.payloads.size(); ++i)
      snap.changes.emplace_back(parsed.payloads[i]);
    return snap;
  }
  auto manifest = decode_manifest(parsed.payloads.front());
  if (!manifest) return std::unexpected("damaged manifest");
  snap.manifest = std::move(*manifest);
  if (inner == 1) {
    snap.state_at = static_cast<std::size_t>(parsed.payloads[1].data() - bytes.data());
    snap.state_size = parsed.payloads[1].size();
    return snap;
  }
  for (std::size_t i = 1; i + 1 < parsed.payloads.size(); ++i) snap.joined += parsed.payloads[i];
  return snap;
}

// Reads only the 16-byte head (magic, then the manifest record's length and CRC) and then the
// manifest payload, never the state. Only format 2 is handled. Any failure gives nullopt.
// O_NONBLOCK keeps the open from waiting on a FIFO, and the S_ISREG check then rejects it.
std::optional<Manifest> read_snapshot_manifest(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::string head(16, '\0');
  std::optional<Manifest> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
      std::string_view(head).substr(0, 8) == SNAPSHOT_MAGIC_2) {
    const std::uint32_t length = get_u32(head, 8);
    if (length > 0 && length <= MAX_RECORD) {
      // The record holds the 8 header bytes, then the payload read from offset 16, so CRC and
      // length come from the same buffer.
      std::string record = head.substr(8);
      record.resize(8 + length);
      if (::pread(fd, record.data() + 8, length, 16) == static_cast<ssize_t>(length) &&
          crc32(std::string_view(record).substr(8)) == get_u32(record, 4)) {
        out = decode_manifest(std::string_view(record).substr(8));
      }
    }
  }
  ::close(fd);
  return out;
}

// Reads from `offset` until pread returns 0, in 64 KiB pieces, so bytes appended during the read
// are included. An offset at or past the end gives an empty string. The up-front reserve is capped
// at 256 MiB.
Result<std::string> read_from(const fs::path& path, std::uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  std::string out;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  if (size > offset)
    out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(size - offset, 256u << 20)));
  char buffer[1 << 16];
  std::uint64_t at = offset;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(at));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string error = std::strerror(errno);
      ::close(fd);
      return std::unexpected(error);
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
    at += static_cast<std::uint64_t>(n);
  }
  ::close(fd);
  return out;
}

// Loops over partial writes and retries EINTR. False on an error or a zero-byte write; a prefix
// may already have been written by then.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Makes new or renamed entries in the folder durable. An open failure is ignored, and so is the
// fsync result.
void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// The name must be `prefix`, then exactly 32 characters that parse as an actor id, then `suffix`,
// as in "snapshot-<actor-hex>.bin".
bool is_hex_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 32 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  return doc::parse_actor_hex(name.substr(prefix.size(), 32)).has_value();
}

namespace {
std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}
}  // namespace

// A failed stat yields a value-initialized stamp. The inode is included, so a file replaced under
// the same name can be told apart even with equal size and mtime.
FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_size), mtime_ns(st),
          static_cast<std::uint64_t>(st.st_ino), true};
}

// -1 when the folder cannot be stat'ed.
std::int64_t folder_mtime(const fs::path& folder) {
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) return -1;
  return mtime_ns(st);
}

}  // namespace vumo_ui::persist::detail

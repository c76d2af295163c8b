// host/doc/persist.cpp
//
// Opening a document folder, the writer thread, snapshots and following the
// logs of other participants. Logs are the source of truth: a snapshot only
// saves reading the prefixes of the logs it lists (its manifest names each
// log and the offset it covers), and a damaged snapshot is simply ignored.
#include "host/doc/persist.h"

#include "host/doc/owned_logs.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <variant>

namespace vumo_ui::persist {

namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t MAX_RECORD = 64u << 20;

std::array<std::uint32_t, 256> make_crc_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
    table[i] = c;
  }
  return table;
}

void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

enum class Stop { End, Short, Bad };

struct Parsed {
  std::vector<std::string_view> payloads;
  std::size_t consumed = 0;  // bytes of whole good records
  Stop stop = Stop::End;
};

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
  }
  out.consumed = at;
  return out;
}

bool is_hex_name(std::string_view name, std::string_view prefix, std::string_view suffix) {
  if (name.size() != prefix.size() + 32 + suffix.size()) return false;
  if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix)
    return false;
  return doc::parse_actor_hex(name.substr(prefix.size(), 32)).has_value();
}

// Reads [offset, end) of a file; an error text when it cannot be read.
// Anyone with access to the folder can put a FIFO or a link to a device
// under a log's name: opening does not wait for a writer, and only regular
// files are read (a FIFO would block the open, /dev/zero never ends).
Result<std::string> read_from(const fs::path& path, std::uint64_t offset) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string("not a regular file"));
  }
  std::string out;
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

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

void fsync_folder(const fs::path& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// What tells one version of a file from the next: a log that grows, is
// rewritten in place or replaced by a sync tool gets a new stamp.
struct FileStamp {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  std::uint64_t inode = 0;
  bool valid = false;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stamp_of(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return {static_cast<std::uint64_t>(st.st_size), mtime_ns(st),
          static_cast<std::uint64_t>(st.st_ino), true};
}

// True when `bytes` holds nothing but zeros: what a crash can leave after
// the last record when the file's size reached the disk before its data.
bool all_zero(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return c == 0; });
}

}  // namespace

std::uint32_t crc32(std::string_view bytes) {
  static const std::array<std::uint32_t, 256> table = make_crc_table();
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) c = table[(c ^ static_cast<std::uint8_t>(ch)) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

std::string frame_record(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 8);
  put_u32(out, static_cast<std::uint32_t>(payload.size()));
  put_u32(out, crc32(payload));
  out.append(payload);
  return out;
}

// ---------------------------------------------------------------- writer

namespace {

struct SnapshotJob {
  std::vector<std::shared_ptr<const doc::Change>> changes;
  std::string manifest;
  fs::path temp;
  fs::path final_path;
};

struct AppendJob {
  std::string bytes;
  std::uint64_t changes = 0;
};

using Job = std::variant<AppendJob, SnapshotJob>;

}  // namespace

struct Handle::Impl {
  fs::path folder;
  Options options;
  doc::Document document;

  // Our log.
  int fd = -1;
  std::string own_name;
  std::uint64_t own_size = 0;  // bytes handed over, counting the magic
  std::uint64_t size_at_snapshot = 0;

  // Other logs.
  struct Follow {
    std::uint64_t offset = 0;  // end of the whole records read so far
    bool started = false;      // magic checked
    FileStamp read;            // the file as it was when last read whole
    bool damaged = false;      // reading stopped at a damaged record (reported once)
    bool unreadable = false;   // the last read failed (reported once)
  };
  std::map<std::string, Follow> others;
  std::int64_t folder_mtime = -1;
  std::chrono::steady_clock::time_point last_scan{};

  // Writer thread state, under mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> queue;
  std::string unwritten;  // bytes of failed appends, retried first
  std::uint64_t unwritten_changes = 0;
  std::uint64_t handed = 0;
  std::uint64_t durable = 0;
  bool busy = false;
  bool stopping = false;
  std::vector<std::string> writer_lines;
  std::string save_failure;             // why appends fail now; empty while they work
  std::optional<SnapshotJob> deferred;  // waits until failed appends are on disk
  std::string damage;                   // the first damaged log of this session
  std::thread writer;

  void log(std::string_view line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "vumo document: %.*s\n", static_cast<int>(line.size()), line.data());
    }
  }

  void start_writer() {
    writer = std::thread([this] { run_writer(); });
  }

  void notify_status() const {
    if (options.on_status) options.on_status();
  }

  void run_writer() {
    std::unique_lock lock(mutex);
    std::chrono::milliseconds delay = options.retry_delay;
    for (;;) {
      const auto ready = [&] { return stopping || !queue.empty(); };
      if (unwritten.empty()) {
        delay = options.retry_delay;
        wake.wait(lock, ready);
      } else if (!wake.wait_for(lock, delay, ready)) {
        // Nothing new arrived meanwhile: try the failed bytes again.
        queue.push_back(AppendJob{});
        delay = std::min(delay * 2, MAX_RETRY_DELAY);
      }
      if (queue.empty() && stopping) return;
      Job job = std::move(queue.front());
      queue.pop_front();
      busy = true;
      lock.unlock();
      std::string failure;
      std::uint64_t now_durable = 0;
      bool status_changed = false;
      if (auto* append = std::get_if<AppendJob>(&job)) {
        now_durable = write_append(*append, failure);
        std::optional<SnapshotJob> waiting;
        {
          std::lock_guard guard(mutex);
          durable += now_durable;
          now_durable = 0;
          const bool was_failing = !save_failure.empty();
          if (failure.empty() && unwritten.empty()) {
            save_failure.clear();
            waiting = std::move(deferred);
            deferred.reset();
          } else if (!failure.empty()) {
            save_failure = failure;
          }
          status_changed = was_failing != !save_failure.empty();
        }
        // A snapshot that waited for these bytes may now say they are there.
        if (waiting) write_snapshot(*waiting, failure);
      } else {
        auto& snapshot = std::get<SnapshotJob>(job);
        bool wait_for_appends = false;
        {
          std::lock_guard guard(mutex);
          wait_for_appends = !unwritten.empty();
          if (wait_for_appends) deferred = std::move(snapshot);
        }
        // A snapshot must never hold changes that are not in our log.
        if (!wait_for_appends) write_snapshot(snapshot, failure);
      }
      lock.lock();
      // The sink belongs to the UI thread: lines wait for its next call.
      if (!failure.empty()) writer_lines.push_back(std::move(failure));
      durable += now_durable;
      busy = false;
      idle.notify_all();
      if (status_changed) {
        lock.unlock();
        notify_status();
        lock.lock();
      }
    }
  }

  // Appends (after any bytes that failed before) and fsyncs; returns how many
  // changes became durable.
  std::uint64_t write_append(AppendJob& job, std::string& failure) {
    std::string bytes;
    std::uint64_t changes = job.changes;
    {
      std::lock_guard guard(mutex);
      bytes = std::move(unwritten);
      unwritten.clear();
      changes += unwritten_changes;
      unwritten_changes = 0;
    }
    bytes += job.bytes;
    if (bytes.empty()) return 0;
    off_t before = ::lseek(fd, 0, SEEK_END);
    if (before >= 0 && write_all(fd, bytes) && ::fdatasync(fd) == 0) return changes;
    failure = "writing " + own_name + " failed (" + std::string(std::strerror(errno)) + ")";
    // Leave no torn record behind: cut back to the last whole one, retry later.
    if (before >= 0 && ::ftruncate(fd, before) != 0) failure += " (and cutting it back failed)";
    std::lock_guard guard(mutex);
    unwritten = std::move(bytes);
    unwritten_changes = changes;
    return 0;
  }

  void write_snapshot(const SnapshotJob& job, std::string& failure) {
    std::string content(SNAPSHOT_MAGIC);
    content += frame_record(job.manifest);
    for (const auto& change : job.changes) content += frame_record(change->bytes);
    content += frame_record("end " + std::to_string(job.changes.size()));
    // The temporary name is predictable and the folder shared: a fresh file
    // only, never through a link or FIFO someone left under that name.
    std::error_code stale;
    fs::remove(job.temp, stale);
    int out = ::open(job.temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0 && write_all(out, content) && ::fsync(out) == 0;
    if (out >= 0) ::close(out);
    std::error_code ec;
    if (ok) fs::rename(job.temp, job.final_path, ec);
    if (!ok || ec) {
      failure = "writing a document snapshot failed: " +
                (ec ? ec.message() : std::string(std::strerror(errno)));
      fs::remove(job.temp, ec);
      return;
    }
    fsync_folder(folder);
    // Older snapshots are covered by this one (and logs stay the truth).
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (is_hex_name(name, "snapshot-", ".bin") && entry.path() != job.final_path)
        fs::remove(entry.path(), ec);
    }
  }

  void enqueue(Job job) {
    std::lock_guard guard(mutex);
    if (auto* append = std::get_if<AppendJob>(&job)) handed += append->changes;
    queue.push_back(std::move(job));
    wake.notify_one();
  }

  // Passes on what the writer thread had to report. UI thread.
  void drain_lines() {
    std::vector<std::string> lines;
    {
      std::lock_guard guard(mutex);
      lines.swap(writer_lines);
    }
    for (const auto& line : lines) log(line);
  }

  bool commit() {
    drain_lines();
    document.commit();
    auto changes = document.take_local_changes();
    if (changes.empty()) return false;
    AppendJob job;
    for (const auto& change : changes) job.bytes += frame_record(change->bytes);
    job.changes = changes.size();
    own_size += job.bytes.size();
    enqueue(std::move(job));
    if (own_size - size_at_snapshot >= options.snapshot_after_bytes && document.queued() == 0)
      snapshot();
    return true;
  }

  void snapshot() {
    size_at_snapshot = own_size;
    SnapshotJob job;
    job.changes = document.changes();
    job.manifest = own_name + " " + std::to_string(own_size) + "\n";
    for (const auto& [name, follow] : others)
      job.manifest += name + " " + std::to_string(follow.offset) + "\n";
    std::string base = "snapshot-" + doc::to_hex(document.actor()) + ".bin";
    job.final_path = folder / base;
    job.temp = folder / (base + ".tmp");
    enqueue(std::move(job));
  }

  // Applies the records of `data`; returns how many changed the document.
  std::size_t apply_records(const std::string& name, const Parsed& parsed, bool& reported) {
    std::size_t applied = 0;
    for (auto payload : parsed.payloads) {
      auto r = document.apply_encoded(payload);
      if (!r) {
        if (!reported) log("skipping a bad change in " + name + ": " + r.error());
        reported = true;
      } else if (*r) {
        ++applied;
      }
    }
    return applied;
  }

  // Notes a damaged log (`what`: "<name> is damaged at byte N"): in the log
  // and, for the first one of the session, in status(). Callers report each
  // log once.
  void report_damage(const std::string& what) {
    log("damaged document log: " + what + "; what follows cannot be read");
    bool first = false;
    {
      std::lock_guard guard(mutex);
      first = damage.empty();
      if (first) damage = what;
    }
    if (first) notify_status();
  }

  // Reads the new part of another log; returns whether the document changed.
  // Nothing about a log is final: after a failed read, a damaged record or
  // content that is not a log, the file is read again once it changes (a
  // sync tool may still be writing it).
  bool follow(const std::string& name, Follow& f) {
    const fs::path path = folder / name;
    FileStamp now = stamp_of(path);
    if (!now.valid || now == f.read) return false;
    if (now.size < f.offset) {
      // Replaced by a shorter file: start over; what was applied stays and
      // is recognised again by its hash.
      f.offset = 0;
      f.started = false;
    }
    auto data = read_from(path, f.offset);
    if (!data) {
      if (!f.unreadable) log("cannot read " + name + ": " + data.error() + "; trying again later");
      f.unreadable = true;
      return false;
    }
    f.unreadable = false;
    f.read = now;
    std::string_view view = *data;
    if (!f.started) {
      if (view.size() < LOG_MAGIC.size() && LOG_MAGIC.substr(0, view.size()) == view) return false;
      if (view.substr(0, LOG_MAGIC.size()) != LOG_MAGIC) {
        if (!f.damaged) report_damage(name + " is not a document log");
        f.damaged = true;
        return false;
      }
      f.started = true;
      f.offset += LOG_MAGIC.size();
      view.remove_prefix(LOG_MAGIC.size());
    }
    Parsed parsed = parse_records(view);
    // Zeros after the last record are a writer's crash, not damage: its log
    // may still be taken over and continued.
    if (parsed.stop == Stop::Bad && !all_zero(view.substr(parsed.consumed)) && !f.damaged) {
      f.damaged = true;
      report_damage(name + " is damaged at byte " + std::to_string(f.offset + parsed.consumed));
    }
    if (!parsed.payloads.empty() && document.has_pending()) commit();
    bool reported = false;
    std::size_t applied = apply_records(name, parsed, reported);
    f.offset += parsed.consumed;
    return applied > 0;
  }

  void scan_names() {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (name != own_name && is_hex_name(name, "", ".log") && others.find(name) == others.end()) {
        others.emplace(name, Follow{});
      }
    }
  }

  bool sync() {
    // Our own edits go out first (and must be committed before others'
    // changes are applied anyway).
    commit();
    auto now = std::chrono::steady_clock::now();
    struct stat st {};
    bool rescan = now - last_scan > std::chrono::seconds(1);
    if (::stat(folder.c_str(), &st) == 0 && mtime_ns(st) != folder_mtime) {
      folder_mtime = mtime_ns(st);
      rescan = true;
    }
    if (rescan) {
      last_scan = now;
      scan_names();
    }
    bool changed = false;
    for (auto& [name, f] : others) changed = follow(name, f) || changed;
    return changed;
  }

  ~Impl() {
    // Edits made since the last commit are not lost on a normal close.
    if (fd >= 0 && writer.joinable()) commit();
    {
      std::lock_guard guard(mutex);
      stopping = true;
      wake.notify_all();
    }
    if (writer.joinable()) writer.join();
    drain_lines();
    if (!unwritten.empty())
      log("document changes could not be written before closing: " + save_failure);
    if (fd >= 0) ::close(fd);
  }
};

// ---------------------------------------------------------------- opening

namespace {

struct Snapshot {
  std::vector<std::string_view> changes;
  std::map<std::string, std::uint64_t> offsets;
  std::string data;
};

// A complete snapshot or none.
std::optional<Snapshot> read_snapshot(const fs::path& path) {
  auto data = read_from(path, 0);
  if (!data || data->substr(0, SNAPSHOT_MAGIC.size()) != SNAPSHOT_MAGIC) return std::nullopt;
  Snapshot snap;
  snap.data = std::move(*data);
  Parsed parsed = parse_records(std::string_view(snap.data).substr(SNAPSHOT_MAGIC.size()));
  if (parsed.stop != Stop::End || parsed.payloads.size() < 2) return std::nullopt;
  std::string end = "end " + std::to_string(parsed.payloads.size() - 2);
  if (parsed.payloads.back() != end) return std::nullopt;
  std::string_view manifest = parsed.payloads.front();
  while (!manifest.empty()) {
    std::size_t nl = manifest.find('\n');
    if (nl == std::string_view::npos) return std::nullopt;
    std::string_view line = manifest.substr(0, nl);
    manifest.remove_prefix(nl + 1);
    std::size_t space = line.find(' ');
    if (space == std::string_view::npos) return std::nullopt;
    std::string name(line.substr(0, space));
    std::uint64_t offset = 0;
    try {
      offset = std::stoull(std::string(line.substr(space + 1)));
    } catch (...) {
      return std::nullopt;
    }
    if (!is_hex_name(name, "", ".log")) return std::nullopt;
    snap.offsets[name] = offset;
  }
  snap.changes.assign(parsed.payloads.begin() + 1, parsed.payloads.end() - 1);
  return snap;
}

}  // namespace

Result<fs::path> folder_for(std::string_view application_id) {
  if (const char* dir = std::getenv("VUMO_DOC_DIR"); dir != nullptr && *dir != '\0')
    return fs::path(dir);
  if (application_id.empty() || application_id == "." || application_id == ".." ||
      application_id.find('/') != std::string_view::npos ||
      application_id.find('\0') != std::string_view::npos) {
    return std::unexpected("application id is not usable as a folder name: " +
                           std::string(application_id));
  }
  fs::path base;
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".local" / "share";
  } else {
    return std::unexpected("neither XDG_DATA_HOME nor HOME is set");
  }
  return base / "vumo" / std::string(application_id);
}

Result<fs::path> state_folder_for(std::string_view application_id) {
  if (application_id.empty() || application_id == "." || application_id == ".." ||
      application_id.find('/') != std::string_view::npos ||
      application_id.find('\0') != std::string_view::npos) {
    return std::unexpected("application id is not usable as a folder name: " +
                           std::string(application_id));
  }
  fs::path base;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg != nullptr && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    base = fs::path(home) / ".local" / "state";
  } else {
    return std::unexpected("neither XDG_STATE_HOME nor HOME is set");
  }
  return base / "vumo" / std::string(application_id);
}

Result<Handle> open(std::string_view application_id, Options options) {
  auto folder = folder_for(application_id);
  if (!folder) return std::unexpected(folder.error());
  if (options.state_folder.empty()) {
    // Without a state folder the document still opens; it only never takes
    // over an earlier log of ours.
    if (auto state = state_folder_for(application_id)) options.state_folder = *state;
  }
  return open_folder(*folder, std::move(options));
}

namespace {

struct Loaded {
  std::uint64_t good_end = 0;
  Stop stop = Stop::End;
  bool foreign = false;
  bool all_decoded = true;
};

// Locks `name` and makes it ours when it is whole up to what the first
// reading saw. What a departing writer appended after that reading is read
// and applied now; only a tail that is short, or zeros, is cut. Returns the
// descriptor, or -1 when the log cannot be ours.
int take_over(Handle::Impl& impl, const std::string& name, const Loaded& loaded) {
  const fs::path path = impl.folder / name;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      static_cast<std::uint64_t>(st.st_size) < loaded.good_end) {
    ::close(fd);
    return -1;
  }
  auto tail = read_from(path, loaded.good_end);
  if (!tail) {
    ::close(fd);
    return -1;
  }
  Parsed parsed = parse_records(*tail);
  bool reported = false;
  impl.apply_records(name, parsed, reported);
  const std::uint64_t end = loaded.good_end + parsed.consumed;
  const std::string_view rest = std::string_view(*tail).substr(parsed.consumed);
  const bool torn = parsed.stop == Stop::Short || (parsed.stop == Stop::Bad && all_zero(rest));
  if (reported || (parsed.stop == Stop::Bad && !torn) || impl.document.queued() != 0) {
    // Damaged inside, or its changes cannot all be applied: never write it.
    impl.others[name].offset = end;
    ::close(fd);
    return -1;
  }
  if (torn) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      ::close(fd);
      return -1;
    }
    ::fsync(fd);
    impl.log("cut the torn end of " + name + " at byte " + std::to_string(end));
  }
  impl.own_size = end;
  return fd;
}

}  // namespace

Result<Handle> open_folder(const fs::path& folder, Options options) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec)
    return std::unexpected("cannot create the document folder " + folder.string() + ": " +
                           ec.message());
  auto impl = std::make_unique<Handle::Impl>();
  impl->folder = folder;
  impl->options = std::move(options);

  std::vector<std::string> logs;
  std::vector<std::string> snapshots;
  for (const auto& entry : fs::directory_iterator(folder, ec)) {
    std::string name = entry.path().filename().string();
    if (is_hex_name(name, "", ".log")) logs.push_back(name);
    if (is_hex_name(name, "snapshot-", ".bin")) snapshots.push_back(name);
  }
  if (ec)
    return std::unexpected("cannot list the document folder " + folder.string() + ": " +
                           ec.message());
  std::sort(logs.begin(), logs.end());

  // The snapshot that covers the most; the others are ignored.
  std::optional<Snapshot> best;
  for (const auto& name : snapshots) {
    auto snap = read_snapshot(folder / name);
    if (!snap) {
      impl->log("ignoring the damaged snapshot " + name);
    } else if (!best || snap->changes.size() > best->changes.size()) {
      best = std::move(snap);
    }
  }
  if (best) {
    for (auto payload : best->changes) (void)impl->document.apply_encoded(payload);
  }

  std::map<std::string, Loaded> loaded;
  for (const auto& name : logs) {
    Handle::Impl::Follow f;
    Loaded l;
    std::uint64_t start = 0;
    if (best) {
      auto it = best->offsets.find(name);
      if (it != best->offsets.end()) start = it->second;
    }
    const FileStamp stamp = stamp_of(folder / name);
    auto data = read_from(folder / name, 0);
    if (!data) {
      // Left for sync() to read again.
      impl->log("cannot read " + name + ": " + data.error() + "; trying again later");
      f.unreadable = true;
      impl->others.emplace(name, f);
      continue;
    }
    f.read = stamp;
    std::string_view view = *data;
    if (view.size() < LOG_MAGIC.size() || view.substr(0, LOG_MAGIC.size()) != LOG_MAGIC) {
      bool torn_start = view.size() < LOG_MAGIC.size() && LOG_MAGIC.substr(0, view.size()) == view;
      if (!torn_start) impl->report_damage(name + " is not a document log");
      l.foreign = true;
      f.damaged = !torn_start;
      impl->others.emplace(name, f);
      loaded.emplace(name, l);
      continue;
    }
    if (start < LOG_MAGIC.size() || start > view.size()) start = LOG_MAGIC.size();
    Parsed parsed = parse_records(view.substr(start));
    impl->document.reserve_changes(parsed.payloads.size());
    bool reported = false;
    impl->apply_records(name, parsed, reported);
    l.all_decoded = !reported;
    l.good_end = start + parsed.consumed;
    l.stop = parsed.stop;
    if (parsed.stop == Stop::Bad && all_zero(view.substr(l.good_end))) l.stop = Stop::Short;
    if (l.stop == Stop::Bad) {
      impl->report_damage(name + " is damaged at byte " + std::to_string(l.good_end));
    }
    f.started = true;
    f.offset = l.good_end;
    f.damaged = l.stop == Stop::Bad;
    impl->others.emplace(name, f);
    loaded.emplace(name, l);
  }

  // Take over a log of ours that nobody holds (a previous run on this
  // machine), when it is whole or merely torn at its end; otherwise start a
  // fresh one. Logs of other machines or users are never written.
  if (impl->options.after_reading) impl->options.after_reading();
  OwnedLogs owned(impl->options.state_folder, folder);
  for (const auto& name : owned.names()) {
    auto it = loaded.find(name);
    if (it == loaded.end()) continue;
    const Loaded& l = it->second;
    if (l.foreign || l.stop == Stop::Bad || !l.all_decoded || impl->document.queued() != 0)
      continue;
    int fd = take_over(*impl, name, l);
    if (fd < 0) continue;
    impl->fd = fd;
    impl->own_name = name;
    impl->document.set_actor(*doc::parse_actor_hex(std::string_view(name).substr(0, 32)));
    impl->others.erase(name);
    break;
  }
  if (impl->fd < 0) {
    for (int attempt = 0; attempt < 8 && impl->fd < 0; ++attempt) {
      doc::ActorId actor = doc::random_actor();
      std::string name = doc::to_hex(actor) + ".log";
      int fd =
          ::open((folder / name).c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd < 0)
        return std::unexpected("cannot create a document log in " + folder.string() + ": " +
                               std::strerror(errno));
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, LOG_MAGIC) || ::fsync(fd) != 0) {
        ::close(fd);
        return std::unexpected("cannot start a document log in " + folder.string() + ": " +
                               std::strerror(errno));
      }
      fsync_folder(folder);
      if (auto noted = owned.add(name); !noted) {
        impl->log(noted.error() + "; the next start will begin a new log");
      }
      impl->fd = fd;
      impl->own_name = name;
      impl->own_size = LOG_MAGIC.size();
      impl->document.set_actor(actor);
    }
    if (impl->fd < 0)
      return std::unexpected("cannot pick a fresh document log name in " + folder.string());
  }
  impl->size_at_snapshot = impl->own_size;
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) impl->folder_mtime = mtime_ns(st);
  impl->last_scan = std::chrono::steady_clock::now();
  impl->start_writer();
  return Handle(std::move(impl));
}

// ---------------------------------------------------------------- handle

Handle::Handle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Handle::Handle(Handle&&) noexcept = default;
Handle& Handle::operator=(Handle&&) noexcept = default;
Handle::~Handle() = default;

doc::Document& Handle::document() {
  return impl_->document;
}
const doc::Document& Handle::document() const {
  return impl_->document;
}
const fs::path& Handle::folder() const {
  return impl_->folder;
}
std::string Handle::log_name() const {
  return impl_->own_name;
}
bool Handle::commit() {
  return impl_->commit();
}
bool Handle::sync() {
  return impl_->sync();
}

bool Handle::flush() {
  bool ok = false;
  {
    std::unique_lock lock(impl_->mutex);
    impl_->idle.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
    if (!impl_->unwritten.empty()) {
      // Retry the failed bytes once more now.
      impl_->queue.push_back(AppendJob{});
      impl_->wake.notify_one();
      impl_->idle.wait(lock, [&] { return impl_->queue.empty() && !impl_->busy; });
    }
    ok = impl_->unwritten.empty();
  }
  impl_->drain_lines();
  return ok;
}

std::uint64_t Handle::durable_changes() const {
  std::lock_guard guard(impl_->mutex);
  return impl_->durable;
}

std::optional<std::string> Handle::status() const {
  std::lock_guard guard(impl_->mutex);
  if (!impl_->save_failure.empty()) return "Changes are not being saved: " + impl_->save_failure;
  if (!impl_->damage.empty()) return "Some shared changes cannot be read: " + impl_->damage;
  return std::nullopt;
}

}  // namespace vumo_ui::persist

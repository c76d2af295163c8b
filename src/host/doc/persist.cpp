// host/doc/persist.cpp
//
// Opening a document folder, the writer thread, snapshots, compaction and
// following the logs of other participants.
//
// Each participant writes one snapshot of its own ("snapshot-<actor>.bin"):
// the whole merged state it has seen, and up to where it read each log.
// Opening loads the snapshot that has seen the most, merges in any other
// that saw something it did not (so changes survive as long as one
// participant's snapshot holds them, whatever happened to their log), and
// reads each log from where that snapshot stopped. A participant compacts
// its own log once every participant's snapshot holds changes of it: those
// records are dropped (the log is rewritten under a new file id), nothing
// else is.
#include "host/doc/persist.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <variant>

#include "host/doc/owned_logs.h"
#include "host/doc/persist_files.h"

namespace vumo_ui::persist {

namespace fs = std::filesystem;
using namespace detail;

std::uint32_t crc32(std::string_view bytes) {
  return detail::crc32(bytes);
}

std::string frame_record(std::string_view payload) {
  std::string out;
  out.reserve(payload.size() + 8);
  append_record(out, payload);
  return out;
}

namespace {

std::uint64_t random_file_id() {
  auto bytes = base::random_array<8>();
  std::uint64_t id = 0;
  for (auto b : bytes) id = (id << 8) | b;
  return id == 0 ? 1 : id;
}

struct SnapshotJob {
  std::string state;
  Manifest manifest;  // others' logs and what was seen; the writer adds our log
};

struct AppendJob {
  std::string bytes;
  std::uint64_t changes = 0;
};

// Parts of other logs to check for damage: [header, end) of each.
struct VerifyJob {
  struct Range {
    std::string name;
    std::uint64_t file_id = 0;
    std::uint64_t end = 0;
  };
  std::vector<Range> ranges;
};

using Job = std::variant<AppendJob, SnapshotJob, VerifyJob>;

}  // namespace

struct Handle::Impl {
  fs::path folder;
  Options options;
  doc::Document document;
  std::string own_name;

  // The writer thread's once it runs (before: opening's; after: closing's).
  int fd = -1;
  std::uint64_t own_file_id = 0;
  std::uint64_t own_written = 0;  // size of our log: header and whole records

  // UI thread.
  std::uint64_t grown = 0;  // bytes we appended or read from others since the last snapshot
  std::uint64_t last_state_size = 0;
  bool changed = false;  // anything to snapshot since the last one

  struct Follow {
    std::uint64_t offset = 0;      // end of the whole records read so far
    bool started = false;          // header read
    std::uint64_t file_id = 0;     // of the version of the log being read
    FileStamp read;                // the file as it was when last read whole
    bool damaged = false;          // reading stopped at a damaged record (reported once)
    bool unreadable = false;       // the last read failed (reported once)
    std::uint64_t skipped_to = 0;  // opening skipped [header, here): a snapshot held it
  };
  std::map<std::string, Follow> others;
  std::int64_t seen_folder_mtime = -1;
  std::chrono::steady_clock::time_point last_scan{};
  std::map<std::string, FileStamp> snapshot_stamps;  // others' snapshots as last looked at

  // Writer thread state, under mutex.
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Job> queue;
  std::string unwritten;  // bytes of failed appends, retried first
  std::uint64_t unwritten_changes = 0;
  std::uint64_t durable = 0;
  bool busy = false;
  bool stopping = false;
  std::vector<std::string> writer_lines;
  std::string save_failure;             // why appends fail now; empty while they work
  std::optional<SnapshotJob> deferred;  // waits until failed appends are on disk
  std::optional<VerifyJob> background;  // checks of others' logs: run when nothing else waits
  std::string damage;                   // the first damaged log of this session
  std::thread writer;

  void log(std::string_view line) const {
    if (options.log) {
      options.log(line);
    } else {
      std::fprintf(stderr, "vumo document: %.*s\n", static_cast<int>(line.size()), line.data());
    }
  }

  void notify_status() const {
    if (options.on_status) options.on_status();
  }

  // ---------------------------------------------------------------- writer

  void start_writer() {
    writer = std::thread([this] { run_writer(); });
  }

  void run_writer() {
    std::unique_lock lock(mutex);
    std::chrono::milliseconds delay = options.retry_delay;
    for (;;) {
      const auto ready = [&] { return stopping || !queue.empty() || background.has_value(); };
      if (unwritten.empty()) {
        delay = options.retry_delay;
        wake.wait(lock, ready);
      } else if (!wake.wait_for(lock, delay, ready)) {
        // Nothing new arrived meanwhile: try the failed bytes again.
        queue.push_back(AppendJob{});
        delay = std::min(delay * 2, MAX_RETRY_DELAY);
      }
      if (queue.empty() && stopping) return;
      Job job;
      if (!queue.empty()) {
        job = std::move(queue.front());
        queue.pop_front();
        // Appends that queued up behind this one go in the same write and
        // fsync.
        if (auto* append = std::get_if<AppendJob>(&job)) {
          while (!queue.empty() && std::holds_alternative<AppendJob>(queue.front())) {
            auto& next = std::get<AppendJob>(queue.front());
            append->bytes += next.bytes;
            append->changes += next.changes;
            queue.pop_front();
          }
        }
      } else {
        // Checking others' logs waits until nothing else does.
        job = std::move(*background);
        background.reset();
      }
      busy = true;
      lock.unlock();
      std::vector<std::string> lines;
      bool status_changed = false;
      if (auto* append = std::get_if<AppendJob>(&job)) {
        std::string failure;
        const std::uint64_t now_durable = write_append(*append, failure);
        std::optional<SnapshotJob> waiting;
        {
          std::lock_guard guard(mutex);
          durable += now_durable;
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
        if (!failure.empty()) lines.push_back(std::move(failure));
        // A snapshot that waited for these bytes may now say they are there.
        if (waiting) write_snapshot(*waiting, lines);
      } else if (auto* check = std::get_if<VerifyJob>(&job)) {
        status_changed = check_logs(*check, lines);
      } else {
        auto& snapshot = std::get<SnapshotJob>(job);
        bool wait_for_appends = false;
        {
          std::lock_guard guard(mutex);
          wait_for_appends = !unwritten.empty();
          if (wait_for_appends) deferred = std::move(snapshot);
        }
        // A snapshot must never hold changes that are not in our log.
        if (!wait_for_appends) write_snapshot(snapshot, lines);
      }
      lock.lock();
      // The sink belongs to the UI thread: lines wait for its next call.
      for (auto& line : lines) writer_lines.push_back(std::move(line));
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
    if (bytes.empty()) {
      bytes = std::move(job.bytes);
    } else {
      bytes += job.bytes;
    }
    if (bytes.empty()) return 0;
    off_t before = ::lseek(fd, 0, SEEK_END);
    if (before >= 0 && write_all(fd, bytes) && ::fdatasync(fd) == 0) {
      own_written = static_cast<std::uint64_t>(before) + bytes.size();
      return changes;
    }
    failure = "writing " + own_name + " failed (" + std::string(std::strerror(errno)) + ")";
    // Leave no torn record behind: cut back to the last whole one, retry later.
    if (before >= 0 && ::ftruncate(fd, before) != 0) failure += " (and cutting it back failed)";
    std::lock_guard guard(mutex);
    unwritten = std::move(bytes);
    unwritten_changes = changes;
    return 0;
  }

  void write_snapshot(SnapshotJob& job, std::vector<std::string>& lines) {
    job.manifest.logs[own_name] = LogMark{own_file_id, own_written};
    const std::string content = snapshot_bytes(job.manifest, job.state);
    job.state = {};
    const std::string base = "snapshot-" + own_name.substr(0, 32) + ".bin";
    const fs::path final_path = folder / base;
    const fs::path temp = folder / (base + ".tmp");
    // The temporary name is predictable and the folder shared: a fresh file
    // only, never through a link or FIFO someone left under that name.
    std::error_code ec;
    fs::remove(temp, ec);
    int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    bool ok = out >= 0 && write_all(out, content) && ::fsync(out) == 0;
    const std::string error = std::strerror(errno);
    if (out >= 0) ::close(out);
    if (ok) fs::rename(temp, final_path, ec);
    if (!ok || ec) {
      lines.push_back("writing a document snapshot failed: " + (ec ? ec.message() : error));
      fs::remove(temp, ec);
      return;
    }
    fsync_folder(folder);
    compact(lines);
  }

  // Reads the ranges of other logs that opening skipped; a damaged record
  // there is reported like one found while reading. Returns whether the
  // status changed. Writer thread.
  bool check_logs(const VerifyJob& job, std::vector<std::string>& lines) {
    bool first = false;
    for (const auto& range : job.ranges) {
      {
        std::lock_guard guard(mutex);
        if (stopping) break;
      }
      auto data = read_from(folder / range.name, 0);
      if (!data) continue;
      const LogHeader header = read_log_header(*data);
      if (header.state != LogHeader::State::Log || header.file_id != range.file_id ||
          range.end > data->size() || range.end < header.size)
        continue;
      const Parsed parsed =
          parse_records(std::string_view(*data).substr(header.size, range.end - header.size));
      if (parsed.stop == Stop::End) continue;
      const std::string what =
          range.name + " is damaged at byte " + std::to_string(header.size + parsed.consumed);
      lines.push_back("damaged document log: " + what +
                      " (a snapshot holds its changes up to byte " + std::to_string(range.end) +
                      ")");
      std::lock_guard guard(mutex);
      if (damage.empty()) {
        damage = what;
        first = true;
      }
    }
    return first;
  }

  // Drops the records of our log that every participant's snapshot holds.
  // Writer thread.
  void compact(std::vector<std::string>& lines) {
    std::error_code ec;
    std::vector<Manifest> manifests;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      if (!is_hex_name(name, "", ".log")) continue;
      auto manifest = read_snapshot_manifest(folder / ("snapshot-" + name.substr(0, 32) + ".bin"));
      // A participant without a snapshot holds nothing of ours for sure.
      if (!manifest) return;
      manifests.push_back(std::move(*manifest));
    }
    if (ec || manifests.empty()) return;
    auto held = [&](std::string_view payload) {
      auto origin = change_origin(payload);
      if (!origin) return false;
      return std::all_of(manifests.begin(), manifests.end(), [&](const Manifest& m) {
        return m.seq_of(origin->first) >= origin->second;
      });
    };
    auto data = read_from(folder / own_name, 0);
    if (!data) return;
    const LogHeader header = read_log_header(*data);
    if (header.state != LogHeader::State::Log) return;
    const std::string_view body = std::string_view(*data).substr(header.size);
    const Parsed parsed = parse_records(body);
    if (parsed.stop != Stop::End) return;  // ours is always whole; never guess
    std::uint64_t held_bytes = 0;
    for (auto payload : parsed.payloads) {
      if (held(payload)) held_bytes += payload.size() + 8;
    }
    if (held_bytes == 0 ||
        held_bytes < std::max<std::uint64_t>(options.compact_after_bytes, body.size() / 2))
      return;
    const std::uint64_t file_id = random_file_id();
    std::string content = log_header(file_id);
    std::size_t kept = 0;
    for (auto payload : parsed.payloads) {
      if (held(payload)) continue;
      append_record(content, payload);
      ++kept;
    }
    const fs::path temp = folder / (own_name + ".compact");
    fs::remove(temp, ec);
    int out =
        ::open(temp.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (out < 0) return;
    // Locked before it takes the log's name, so no other process of ours
    // can take it over in between.
    if (::flock(out, LOCK_EX | LOCK_NB) != 0 || !write_all(out, content) || ::fsync(out) != 0) {
      ::close(out);
      fs::remove(temp, ec);
      return;
    }
    fs::rename(temp, folder / own_name, ec);
    if (ec) {
      ::close(out);
      fs::remove(temp, ec);
      return;
    }
    fsync_folder(folder);
    ::close(fd);
    fd = out;
    own_file_id = file_id;
    own_written = content.size();
    lines.push_back("compacted " + own_name + ": kept " + std::to_string(kept) + " of " +
                    std::to_string(parsed.payloads.size()) + " changes");
  }

  void enqueue(Job job) {
    std::lock_guard guard(mutex);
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

  // ---------------------------------------------------------------- UI thread

  bool commit() {
    drain_lines();
    document.commit();
    auto changes = document.take_local_changes();
    if (changes.empty()) return false;
    AppendJob job;
    std::size_t size = 0;
    for (const auto& change : changes) size += change->bytes.size() + 8;
    job.bytes.reserve(size);
    for (const auto& change : changes) append_record(job.bytes, change->bytes);
    job.changes = changes.size();
    grown += job.bytes.size();
    changed = true;
    enqueue(std::move(job));
    maybe_snapshot();
    return true;
  }

  void maybe_snapshot() {
    if (grown >= std::max(options.snapshot_after_bytes, last_state_size / 4)) snapshot();
  }

  void snapshot() {
    SnapshotJob job;
    job.state = document.encode_state();
    last_state_size = job.state.size();
    job.manifest.seen = document.seen();
    for (const auto& [name, f] : others) {
      if (f.started) job.manifest.logs[name] = LogMark{f.file_id, f.offset};
    }
    grown = 0;
    changed = false;
    enqueue(std::move(job));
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

  // Applies the records of a log; returns how many changed the document.
  // Changes the document holds already (by their actor's seq) are skipped
  // unread.
  std::size_t apply_records(const std::string& name, const Parsed& parsed, bool& reported) {
    std::size_t applied = 0;
    for (auto payload : parsed.payloads) {
      if (auto origin = change_origin(payload);
          origin && document.last_seq(origin->first) >= origin->second) {
        continue;
      }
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

  // Reads the new part of another log; returns whether the document changed.
  // Nothing about a log is final: after a failed read, a damaged record or
  // content that is not a log, the file is read again once it changes (a
  // sync tool may still be writing it); a log rewritten by its owner is read
  // again from its start.
  bool follow(const std::string& name, Follow& f) {
    const fs::path path = folder / name;
    FileStamp now = stamp_of(path);
    if (!now.valid || now == f.read) return false;
    if (f.started && (now.inode != f.read.inode || now.size < f.offset)) {
      f.started = false;
      f.offset = 0;
    }
    auto data = read_from(path, f.started ? f.offset : 0);
    if (!data) {
      if (!f.unreadable) log("cannot read " + name + ": " + data.error() + "; trying again later");
      f.unreadable = true;
      return false;
    }
    f.unreadable = false;
    f.read = now;
    std::string_view view = *data;
    if (!f.started) {
      const LogHeader header = read_log_header(view);
      if (header.state == LogHeader::State::Torn) return false;
      if (header.state == LogHeader::State::Foreign) {
        if (!f.damaged) report_damage(name + " is not a document log");
        f.damaged = true;
        return false;
      }
      if (header.file_id != f.file_id) f.damaged = false;
      f.started = true;
      f.file_id = header.file_id;
      f.offset = header.size;
      view.remove_prefix(header.size);
    }
    Parsed parsed = parse_records(view);
    if (parsed.stop == Stop::Bad && !f.damaged) {
      f.damaged = true;
      report_damage(name + " is damaged at byte " + std::to_string(f.offset + parsed.consumed));
    }
    if (!parsed.payloads.empty() && document.has_pending()) commit();
    bool reported = false;
    std::size_t applied = apply_records(name, parsed, reported);
    f.offset += parsed.consumed;
    grown += parsed.consumed;
    if (applied > 0) changed = true;
    return applied > 0;
  }

  // Finds new logs, and takes in what other participants' snapshots hold
  // that we lack: a participant compacts its log by what the participants it
  // knows of hold, and one whose log its folder did not show yet (a copy the
  // sync tool had not delivered) finds the dropped changes in the snapshot
  // instead. Returns whether the document changed.
  bool scan_folder() {
    std::error_code ec;
    std::vector<std::string> snapshots;
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
      std::string name = entry.path().filename().string();
      if (name != own_name && is_hex_name(name, "", ".log") && others.find(name) == others.end()) {
        others.emplace(name, Follow{});
      }
      if (is_hex_name(name, "snapshot-", ".bin") && name.substr(9, 32) != own_name.substr(0, 32))
        snapshots.push_back(std::move(name));
    }
    bool any = false;
    for (const auto& name : snapshots) {
      const FileStamp stamp = stamp_of(folder / name);
      FileStamp& known = snapshot_stamps[name];
      if (stamp == known) continue;
      known = stamp;
      auto manifest = read_snapshot_manifest(folder / name);
      if (!manifest ||
          std::none_of(manifest->seen.begin(), manifest->seen.end(),
                       [&](const auto& e) { return document.last_seq(e.first) < e.second; }))
        continue;
      auto snap = read_snapshot(folder / name);
      if (!snap) continue;  // still being written, or damaged: its next version may do
      auto state = doc::Document::decode_state(snap->state(), document.actor());
      if (!state) continue;
      if (document.has_pending()) commit();
      document.merge_state(*state);
      changed = true;
      any = true;
    }
    return any;
  }

  bool sync() {
    // Our own edits go out first (and must be committed before others'
    // changes are applied anyway).
    commit();
    auto now = std::chrono::steady_clock::now();
    bool rescan = now - last_scan > std::chrono::seconds(1);
    if (std::int64_t mtime = folder_mtime(folder); mtime != seen_folder_mtime) {
      seen_folder_mtime = mtime;
      rescan = true;
    }
    bool any = false;
    if (rescan) {
      last_scan = now;
      any = scan_folder();
    }
    for (auto& [name, f] : others) any = follow(name, f) || any;
    maybe_snapshot();
    return any;
  }

  ~Impl() {
    if (fd >= 0 && writer.joinable()) {
      // Edits made since the last commit are not lost on a normal close, and
      // the next start opens from what this one saw.
      commit();
      if (changed) snapshot();
    }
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
  std::uint64_t file_id = 0;
  std::uint64_t last_seq = 0;  // of the log's own actor, in its records read
};

// The greatest seq of `actor`'s changes among `payloads`.
std::uint64_t last_seq_of(const doc::ActorId& actor,
                          const std::vector<std::string_view>& payloads) {
  std::uint64_t last = 0;
  for (auto payload : payloads) {
    if (auto origin = change_origin(payload); origin && origin->first == actor)
      last = std::max(last, origin->second);
  }
  return last;
}

// Loads the snapshots of the folder: the one that saw the most as the
// document, then every other that saw something it did not, merged in.
// Returns the manifest the logs are read after.
Manifest load_snapshots(Handle::Impl& impl, const std::vector<std::string>& names) {
  struct Candidate {
    std::string name;
    Manifest manifest;
    std::uint64_t total = 0;
  };
  std::vector<Candidate> candidates;
  std::vector<std::string> old_format;
  for (const auto& name : names) {
    auto manifest = read_snapshot_manifest(impl.folder / name);
    if (!manifest) {
      old_format.push_back(name);  // format 1, or damaged: read whole below
      continue;
    }
    std::uint64_t total = 0;
    for (const auto& [actor, seq] : manifest->seen) total += seq;
    candidates.push_back({name, std::move(*manifest), total});
  }
  std::sort(candidates.begin(), candidates.end(),
            [](const Candidate& a, const Candidate& b) { return a.total > b.total; });
  Manifest base;
  bool have_base = false;
  for (const auto& c : candidates) {
    const bool news =
        !have_base ||
        std::any_of(c.manifest.seen.begin(), c.manifest.seen.end(), [&](const auto& entry) {
          return impl.document.last_seq(entry.first) < entry.second;
        });
    if (!news) continue;
    auto snap = read_snapshot(impl.folder / c.name);
    auto state = snap ? doc::Document::decode_state(snap->state(), impl.document.actor())
                      : Result<doc::Document>(std::unexpected(snap.error()));
    if (!state) {
      impl.log("ignoring the damaged snapshot " + c.name + " (" + state.error() + ")");
      continue;
    }
    if (!have_base) {
      state->retain_changes(false);
      impl.document = std::move(*state);
      base = snap->manifest;
      have_base = true;
    } else {
      impl.document.merge_state(*state);
    }
  }
  for (const auto& name : old_format) {
    auto snap = read_snapshot(impl.folder / name);
    if (!snap || snap->format != 1) {
      impl.log("ignoring the damaged snapshot " + name);
      continue;
    }
    for (const auto& change : snap->changes) (void)impl.document.apply_encoded(change);
  }
  return base;
}

// Locks `name` and makes it ours when it is whole up to what the first
// reading saw. What a departing writer appended after that reading is read
// and applied now; only a tail that is short, or zeros, is cut. Returns the
// descriptor, or -1 when the log cannot be ours.
int take_over(Handle::Impl& impl, const std::string& name, const Loaded& loaded) {
  const fs::path path = impl.folder / name;
  int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return -1;
  struct stat st {};
  struct stat at_path {};
  // The lock must be on the file that has the name now: a log being
  // compacted is replaced by a file locked before the rename.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      ::stat(path.c_str(), &at_path) != 0 || at_path.st_ino != st.st_ino ||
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
  const doc::ActorId actor = *doc::parse_actor_hex(std::string_view(name).substr(0, 32));
  const std::uint64_t last = std::max(loaded.last_seq, last_seq_of(actor, parsed.payloads));
  if (reported || parsed.stop == Stop::Bad || impl.document.last_seq(actor) < last) {
    // Damaged inside, or some of its own changes wait for others that are
    // missing: going on would give a seq twice. Never write it.
    impl.others[name].offset = end;
    ::close(fd);
    return -1;
  }
  if (parsed.stop == Stop::Short) {
    if (::ftruncate(fd, static_cast<off_t>(end)) != 0) {
      ::close(fd);
      return -1;
    }
    ::fsync(fd);
    impl.log("cut the torn end of " + name + " at byte " + std::to_string(end));
  }
  impl.own_written = end;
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
  impl->document.retain_changes(false);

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
  std::sort(snapshots.begin(), snapshots.end());
  const Manifest base = load_snapshots(*impl, snapshots);
  for (const auto& [name, mark] : base.logs) {
    if (!std::binary_search(logs.begin(), logs.end(), name))
      impl->report_damage(name + " is missing from the folder");
  }

  std::map<std::string, Loaded> loaded;
  for (const auto& name : logs) {
    Handle::Impl::Follow f;
    Loaded l;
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
    const LogHeader header = read_log_header(view);
    if (header.state != LogHeader::State::Log) {
      if (header.state == LogHeader::State::Foreign)
        impl->report_damage(name + " is not a document log");
      l.foreign = true;
      f.damaged = header.state == LogHeader::State::Foreign;
      impl->others.emplace(name, f);
      loaded.emplace(name, l);
      continue;
    }
    // Read from where the snapshot stopped in this very version of the log.
    std::uint64_t start = header.size;
    if (auto it = base.logs.find(name);
        it != base.logs.end() && it->second.file_id == header.file_id &&
        it->second.offset >= header.size && it->second.offset <= view.size()) {
      start = it->second.offset;
      f.skipped_to = start;
    }
    Parsed parsed = parse_records(view.substr(start));
    bool reported = false;
    if (impl->apply_records(name, parsed, reported) > 0) impl->changed = true;
    impl->grown += parsed.consumed;
    l.all_decoded = !reported;
    l.good_end = start + parsed.consumed;
    l.stop = parsed.stop;
    l.file_id = header.file_id;
    if (auto actor = doc::parse_actor_hex(std::string_view(name).substr(0, 32)))
      l.last_seq = last_seq_of(*actor, parsed.payloads);
    if (l.stop == Stop::Bad)
      impl->report_damage(name + " is damaged at byte " + std::to_string(l.good_end));
    f.started = true;
    f.file_id = header.file_id;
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
    if (l.foreign || l.stop == Stop::Bad || !l.all_decoded) continue;
    int fd = take_over(*impl, name, l);
    if (fd < 0) continue;
    impl->fd = fd;
    impl->own_name = name;
    impl->own_file_id = l.file_id;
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
      const std::uint64_t file_id = random_file_id();
      const std::string header = log_header(file_id);
      if (::flock(fd, LOCK_EX | LOCK_NB) != 0 || !write_all(fd, header) || ::fsync(fd) != 0) {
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
      impl->own_file_id = file_id;
      impl->own_written = header.size();
      impl->document.set_actor(actor);
    }
    if (impl->fd < 0)
      return std::unexpected("cannot pick a fresh document log name in " + folder.string());
  }
  // Our snapshot must show what we hold now (it may be missing, or older than
  // what another participant's snapshot gave us): else nobody can compact
  // what we hold, and the next close writes it.
  auto own_manifest =
      read_snapshot_manifest(folder / ("snapshot-" + impl->own_name.substr(0, 32) + ".bin"));
  if (!own_manifest || own_manifest->seen != impl->document.seen()) impl->changed = true;
  // The parts of logs a snapshot let us skip are checked in the background:
  // damage there costs nothing now, but is still told.
  VerifyJob verify;
  for (const auto& [name, f] : impl->others) {
    if (f.started && f.skipped_to > 0) verify.ranges.push_back({name, f.file_id, f.skipped_to});
  }
  if (!verify.ranges.empty()) impl->background = std::move(verify);
  impl->seen_folder_mtime = folder_mtime(folder);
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

// libFuzzer target: a document folder as other participants leave it. The
// input becomes one foreign log (written by a live participant that holds its
// flock, or by nobody, but always one this machine's user started, so taking
// it over is up to its lock and its state) and maybe one snapshot of the
// first format; the folder is opened with persist::open_folder, the rest of
// the foreign log is appended in two steps with a sync() after each, and the
// folder is opened once more, at once (from the snapshot of the second
// format the first handle wrote on closing).
//
// What holds by design, checked against a small model of the record format
// (with its own CRC-32):
//   - opening never fails because of what another actor wrote, nor waits on
//     a FIFO left under a log's name;
//   - no more changes apply than the snapshot, the late log, our edit and
//     the foreign log's records before its first damaged one hold (reading
//     starts after the magic: the offsets a first-format snapshot lists are
//     not trusted);
//   - a damaged record is reported, and so is a file that is not a log, and
//     nothing is reported as damaged that is not;
//   - a log held by someone else is never written; a log nobody holds is
//     taken over only when whole or torn at its end, and then cut back to its
//     last whole record, otherwise it is left as it was;
//   - sync() says the document changed exactly when it gained changes;
//   - following the log as it grows ends with the same changes, heads and
//     JSON view as reopening the finished folder from the snapshot the first
//     handle wrote (and the logs after it).
//
// Input: a 7-byte header, then chunks separated by SEP.
//   h[0]  flags: LOCKED, RAW_LOG, SNAPSHOT, RAW_SNAPSHOT, OWN_EDIT (an edit
//         of ours committed before the last sync, with a snapshot written
//         after every commit when nothing waits), LATE_LOG (the last h[3] >> 2
//         of the log's chunks make a whole log of a third actor instead, which
//         appears only after the folder is open), FIFO_LOG (the log is a
//         FIFO nobody writes: opening must not wait for it)
//   h[1]  how many chunks go to the log; the others go to the snapshot
//   h[2]  index of the log record to damage (framed log), h[3] & 3 how
//   h[4..5] bytes of the log present at open (u16, clamped); the rest is
//         appended later
//   h[6]  the framed snapshot's manifest entry for the log: 0 none, 1..127 a
//         record boundary (index h[6]-1, clamped), 128.. a raw offset (never
//         trusted: reading must not depend on it)
// A framed log is the magic and one record per chunk, framed with
// persist::frame_record; a raw log is the chunks as they are. A framed
// snapshot is the magic, the manifest, one record per chunk and the end
// record; a raw one is the chunks as they are.
//
// With FUZZ_WRITE_SEEDS=<folder> the binary writes its seed inputs there
// (built from changes made with the document API) and exits.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "host/doc/owned_logs.h"
#include "host/doc/persist.h"

namespace doc = vumo_ui::doc;
namespace persist = vumo_ui::persist;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view SEP{"\n\xF5\xF5\n", 4};
constexpr std::size_t HEADER = 7;
// The reader's limit on a record's length: a longer one is damage, a shorter
// one that runs past the end of the file is a torn tail.
constexpr std::uint64_t MAX_RECORD = 80u << 20;

enum Flag : std::uint8_t {
  LOCKED = 1,
  RAW_LOG = 2,
  SNAPSHOT = 4,
  RAW_SNAPSHOT = 8,
  OWN_EDIT = 16,
  LATE_LOG = 32,
  FIFO_LOG = 64
};

// The folder of the input being run, left in place when a check fails.
std::string case_folder;

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_persist: %s\n", what);
    if (!case_folder.empty())
      std::fprintf(stderr, "fuzz_persist: the folder is left in %s\n", case_folder.c_str());
    std::abort();
  }
}

doc::ActorId actor(std::uint8_t fill) {
  doc::ActorId a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(fill + i);
  return a;
}

const std::string& log_name() {
  static const std::string name = doc::to_hex(actor(0xA0)) + ".log";
  return name;
}

const std::string& late_log_name() {
  static const std::string name = doc::to_hex(actor(0xB0)) + ".log";
  return name;
}

const std::string& snapshot_name() {
  static const std::string name = "snapshot-" + doc::to_hex(actor(0x50)) + ".bin";
  return name;
}

// ---------------------------------------------------------------- model

// Bit by bit, so the model does not lean on the table of the code under test.
std::uint32_t model_crc(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (char ch : bytes) {
    c ^= static_cast<std::uint8_t>(ch);
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return c ^ 0xFFFFFFFFu;
}

std::string u32le(std::uint32_t v) {
  std::string out;
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return out;
}

std::uint32_t get_u32(std::string_view in, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i)
    v = (v << 8) | static_cast<std::uint8_t>(in[at + static_cast<std::size_t>(i)]);
  return v;
}

// The records of `data` from `from` up to the first short or damaged one.
struct Records {
  std::vector<std::string> payloads;
  std::vector<std::size_t> boundaries;  // `from`, then the end of each whole record
  std::size_t end = 0;                  // end of the last whole record
  bool bad = false;                     // stopped at damage, not at a torn tail
};

Records model_parse(std::string_view data, std::size_t from) {
  Records r;
  std::size_t at = from;
  r.boundaries.push_back(at);
  while (at < data.size() && data.size() - at >= 8) {
    const std::uint32_t length = get_u32(data, at);
    if (length == 0 || length > MAX_RECORD) {
      r.bad = true;
      break;
    }
    if (data.size() - at - 8 < length) break;
    std::string_view payload = data.substr(at + 8, length);
    if (model_crc(payload) != get_u32(data, at + 4)) {
      r.bad = true;
      break;
    }
    r.payloads.emplace_back(payload);
    at += 8 + length;
    r.boundaries.push_back(at);
  }
  r.end = at;
  // Zeros after the last record are what a crash leaves, not damage.
  if (r.bad && std::all_of(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(),
                           [](char ch) { return ch == 0; }))
    r.bad = false;
  return r;
}

std::string frame(std::string_view payload) {
  std::string framed = persist::frame_record(payload);
  check(framed == u32le(static_cast<std::uint32_t>(payload.size())) + u32le(model_crc(payload)) +
                      std::string(payload),
        "frame_record does not frame as documented");
  return framed;
}

// ---------------------------------------------------------------- the case

struct Case {
  bool locked = false;
  bool own_edit = false;
  bool fifo = false;
  std::string log;  // the foreign log once finished
  std::string late_log;
  std::set<std::string> late_payloads;
  std::size_t cut = 0;
  std::optional<std::string> snapshot;
  bool framed_snapshot = false;  // whole by construction
  // The offset the framed snapshot lists for the log.
  std::optional<std::uint64_t> listed;
  // False when a raw snapshot may name the log: the offset reading starts at
  // is then unknown to the model.
  bool start_known = true;
  std::set<std::string> snapshot_payloads;
};

std::vector<std::string_view> split(std::string_view rest) {
  std::vector<std::string_view> chunks;
  for (;;) {
    std::size_t at = rest.find(SEP);
    if (at == std::string_view::npos) break;
    chunks.push_back(rest.substr(0, at));
    rest.remove_prefix(at + SEP.size());
  }
  chunks.push_back(rest);
  return chunks;
}

void damage(std::string& record, std::uint8_t how) {
  const std::uint32_t length = get_u32(record, 0);
  switch (how & 3) {
    case 0:
      record[4] = static_cast<char>(record[4] ^ 0x01);
      break;
    case 1:
      record.replace(0, 4, u32le(0xFFFFFFFFu));
      break;
    case 2:
      record.replace(0, 4, u32le(length + 1));
      break;
    default:
      if (length > 0) {
        record[8 + length / 2] = static_cast<char>(record[8 + length / 2] ^ 0x20);
      } else {
        record[5] = static_cast<char>(record[5] ^ 0x01);
      }
  }
}

Case make_case(const std::uint8_t* h, std::string_view rest) {
  Case c;
  const std::uint8_t flags = h[0];
  c.locked = (flags & LOCKED) != 0;
  c.own_edit = (flags & OWN_EDIT) != 0;
  c.fifo = (flags & FIFO_LOG) != 0;
  std::vector<std::string_view> chunks = split(rest);
  const std::size_t in_log = std::min<std::size_t>(h[1], chunks.size());
  const std::size_t late = (flags & LATE_LOG) != 0 ? std::min<std::size_t>(h[3] >> 2, in_log) : 0;
  if (late > 0) {
    c.late_log = persist::LOG_MAGIC;
    for (std::size_t i = in_log - late; i < in_log; ++i) {
      c.late_log += frame(chunks[i]);
      c.late_payloads.emplace(chunks[i]);
    }
  }
  if ((flags & RAW_LOG) != 0) {
    for (std::size_t i = 0; i < in_log - late; ++i) c.log += chunks[i];
  } else {
    c.log = persist::LOG_MAGIC;
    for (std::size_t i = 0; i < in_log - late; ++i) {
      std::string record = frame(chunks[i]);
      if (i == h[2]) damage(record, h[3]);
      c.log += record;
    }
  }
  if (c.fifo) c.log.clear();  // nothing can be read from it
  c.cut = std::min<std::size_t>(static_cast<std::size_t>(h[4] | (h[5] << 8)), c.log.size());
  if ((flags & SNAPSHOT) == 0) return c;
  if ((flags & RAW_SNAPSHOT) != 0) {
    std::string snapshot;
    for (std::size_t i = in_log; i < chunks.size(); ++i) snapshot += chunks[i];
    for (auto& payload : model_parse(snapshot, persist::SNAPSHOT_MAGIC.size()).payloads)
      c.snapshot_payloads.insert(std::move(payload));
    c.start_known = snapshot.find(log_name()) == std::string::npos;
    c.snapshot = std::move(snapshot);
    return c;
  }
  std::string manifest;
  if (h[6] != 0) {
    std::uint64_t offset = h[6] & 0x7F;
    if ((h[6] & 0x80) == 0) {
      const auto boundaries = model_parse(c.log, persist::LOG_MAGIC.size()).boundaries;
      offset = boundaries[std::min<std::size_t>(h[6] - 1u, boundaries.size() - 1)];
    }
    c.listed = offset;
    manifest = log_name() + " " + std::to_string(offset) + "\n";
  }
  std::string snapshot(persist::SNAPSHOT_MAGIC);
  snapshot += frame(manifest);
  for (std::size_t i = in_log; i < chunks.size(); ++i) {
    snapshot += frame(chunks[i]);
    c.snapshot_payloads.emplace(chunks[i]);
  }
  snapshot += frame("end " + std::to_string(chunks.size() - in_log));
  c.snapshot = std::move(snapshot);
  // No record is empty, and the folder always lists its own log: an empty
  // manifest or an empty change makes a snapshot the folder never writes,
  // which is refused whole (the logs are then read from their start).
  const bool any_empty = std::any_of(chunks.begin() + static_cast<std::ptrdiff_t>(in_log),
                                     chunks.end(), [](std::string_view p) { return p.empty(); });
  c.framed_snapshot = !manifest.empty() && !any_empty;
  if (!c.framed_snapshot) c.listed.reset();
  return c;
}

// Where reading the log starts when the folder is opened: after its magic.
// A snapshot of the first format only adds its changes (the offsets it lists
// are not trusted); one of the second format names the very version of a
// log by its file id, which a log of the first format has not.
std::size_t start_of(const Case&, std::size_t) {
  return persist::LOG_MAGIC.size();
}

// ---------------------------------------------------------------- files

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_fd(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    check(n > 0, "cannot write the case's files");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

void write_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  check(fd >= 0, "cannot create the case's files");
  write_fd(fd, bytes);
  ::close(fd);
}

void append_file(const fs::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  check(fd >= 0, "cannot reopen the foreign log");
  write_fd(fd, bytes);
  ::close(fd);
}

// A folder of its own for the whole process (tmpfs when there is one: open
// fsyncs), emptied for every input and removed at exit.
const fs::path& base_folder() {
  // Never destroyed: the exit handler below still needs it.
  static const fs::path* base = [] {
    std::error_code ec;
    fs::path parent = fs::is_directory("/dev/shm", ec) && ::access("/dev/shm", W_OK) == 0
                          ? fs::path("/dev/shm")
                          : fs::temp_directory_path();
    std::string name = (parent / "fuzz_persist-XXXXXX").string();
    check(::mkdtemp(name.data()) != nullptr, "cannot make a temporary folder");
    return new fs::path(name);
  }();
  static const bool cleaned_at_exit = [] {
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(*base, ignored);
    });
    return true;
  }();
  (void)cleaned_at_exit;
  return *base;
}

// ---------------------------------------------------------------- checks

struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  persist::Options options(bool snapshots) const {
    persist::Options o;
    o.state_folder = base_folder() / "state";
    o.snapshot_after_bytes = snapshots ? 0 : std::uint64_t{1} << 40;
    auto sink = lines;
    o.log = [sink](std::string_view line) { sink->emplace_back(line); };
    return o;
  }
  bool any(const std::string& part) const {
    return std::any_of(lines->begin(), lines->end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

struct Seen {
  std::size_t changes = 0;
  std::vector<doc::ChangeHash> heads;
  std::string json;
};

Seen seen(const doc::Document& document) {
  Seen s;
  s.changes = document.change_count();
  s.heads = document.heads();
  s.json = doc::to_json(document);
  check(!s.json.empty(), "empty JSON view");
  return s;
}

// Checks an open handle against the model, `log` being the foreign log as
// it was read in the end, `start` where reading it began and `own` the
// bytes of our own change, if any.
void check_document(const Case& c, const persist::Handle& handle, const Lines& lines,
                    std::string_view log, std::size_t start, const std::string& own) {
  const std::string_view magic = persist::LOG_MAGIC;
  const bool is_log = log.substr(0, magic.size()) == magic;
  const bool torn_magic = log.size() < magic.size() && magic.substr(0, log.size()) == log;
  for (const auto& line : *lines.lines) check(!line.empty(), "an empty report line");
  check(lines.any(log_name() + " is not a document log") == (!is_log && !torn_magic),
        "a log without its magic is not reported, or one with it is");
  check(!(c.framed_snapshot && lines.any("damaged snapshot")),
        "a whole snapshot is reported damaged");
  if (c.snapshot && !c.start_known) return;
  Records region;
  if (is_log) region = model_parse(log, start);
  check(lines.any(log_name() + " is damaged at byte") == region.bad,
        "damage in the log is not reported, or whole records are reported damaged");
  std::set<std::string> sources(region.payloads.begin(), region.payloads.end());
  sources.insert(c.snapshot_payloads.begin(), c.snapshot_payloads.end());
  sources.insert(c.late_payloads.begin(), c.late_payloads.end());
  if (!own.empty()) sources.insert(own);
  check(handle.document().change_count() <= sources.size(),
        "more changes applied than the snapshot, the log before its first damage, the late "
        "log and our edit hold");
}

void run_case(const Case& c) {
  const fs::path folder = base_folder() / "folder";
  std::error_code ec;
  fs::remove_all(folder, ec);
  check(fs::create_directory(folder, ec), "cannot make the case's folder");
  case_folder = folder.string();
  const fs::path log = folder / log_name();
  const std::string_view initial = std::string_view(c.log).substr(0, c.cut);
  if (c.fifo) {
    check(::mkfifo(log.c_str(), 0644) == 0, "cannot make a FIFO");
  } else {
    write_file(log, initial);
  }
  int held = -1;
  if (c.locked && !c.fifo) {
    held = ::open(log.c_str(), O_RDWR | O_APPEND | O_CLOEXEC);
    check(held >= 0 && ::flock(held, LOCK_EX | LOCK_NB) == 0, "cannot lock the foreign log");
  }
  if (c.snapshot) write_file(folder / snapshot_name(), *c.snapshot);
  // The foreign log counts as one this machine started: taking it over is
  // then up to its lock and its state.
  check(persist::OwnedLogs(base_folder() / "state", folder).add(log_name()).has_value(),
        "cannot record the log as ours");

  std::string log_read = c.log;  // what the first handle reads of the log in the end
  Seen followed;
  std::string own;  // our change's bytes
  fs::path own_snapshot;
  {
    Lines lines;
    auto opened = persist::open_folder(folder, lines.options(c.own_edit));
    check(opened.has_value(), "opening failed because of another actor's files");
    persist::Handle& handle = *opened;
    const bool taken_over = handle.log_name() == log_name();
    const std::size_t start = start_of(c, initial.size());
    own_snapshot = folder / ("snapshot-" + doc::to_hex(handle.document().actor()) + ".bin");
    auto edit = [&] {
      check(handle.document().put(doc::ROOT, "fuzz", std::int64_t{7}).has_value(),
            "an edit of the root failed");
      auto change = handle.document().commit();
      check(change != nullptr, "an edit committed nothing");
      own = change->bytes;
      handle.commit();
    };
    if (taken_over) {
      check(!c.locked, "a log someone holds was taken over");
      check(initial.substr(0, persist::LOG_MAGIC.size()) == persist::LOG_MAGIC,
            "a log without its magic was taken over");
      const Records region = model_parse(initial, start);
      check(!region.bad, "a damaged log was taken over");
      check(read_file(log) == initial.substr(0, region.end),
            "a log taken over was not cut back to its last whole record");
      log_read = std::string(initial);
      if (c.own_edit) edit();
    } else {
      check(c.fifo || read_file(log) == initial, "another actor's log was written");
      if (!c.late_log.empty()) write_file(folder / late_log_name(), c.late_log);
      // The rest arrives in two steps.
      const std::size_t mid = c.cut + (c.log.size() - c.cut) / 2;
      const std::size_t steps[] = {c.cut, mid, c.log.size()};
      for (int step = 0; step < 2; ++step) {
        const std::size_t from = steps[step], to = steps[step + 1];
        if (to > from && c.locked) {
          write_fd(held, std::string_view(c.log).substr(from, to - from));
        } else if (to > from) {
          append_file(log, std::string_view(c.log).substr(from, to - from));
        }
        if (c.own_edit && step == 1) edit();
        const std::size_t known = handle.document().change_count();
        const bool changed = handle.sync();
        check(changed == (handle.document().change_count() > known),
              "sync() misreports whether the document changed");
      }
      check(c.fifo || read_file(log) == c.log, "another actor's log was written");
    }
    if (c.own_edit) check(handle.flush(), "writing our change failed");
    check_document(c, handle, lines, log_read, start, own);
    followed = seen(handle.document());
  }

  // The finished folder read at once ends where following it did: it opens
  // from the snapshot the first handle wrote on closing (which names where
  // it stopped in each log). A late log is read in another order (and found
  // only once the folder's mtime moves on or a second has passed), so with
  // one only the checks above apply.
  {
    const bool ours = c.own_edit && fs::exists(own_snapshot, ec);
    Lines lines;
    auto opened = persist::open_folder(folder, lines.options(false));
    check(opened.has_value(), "reopening failed because of another actor's files");
    const std::size_t start = start_of(c, log_read.size());
    if (!ours) check_document(c, *opened, lines, log_read, start, own);
    if (c.late_log.empty() && (ours || start == start_of(c, initial.size()))) {
      const Seen at_once = seen(opened->document());
      check(at_once.changes == followed.changes && at_once.heads == followed.heads,
            "following the log and reading it at once applied different changes");
      check(at_once.json == followed.json,
            "following the log and reading it at once gave different documents");
    }
  }
  if (held >= 0) ::close(held);
  case_folder.clear();
  fs::remove_all(folder, ec);
}

// ---------------------------------------------------------------- seeds

template <class T>
T must(doc::Result<T> r) {
  check(r.has_value(), "building a seed document failed");
  return std::move(*r);
}
void must(doc::Result<void> r) {
  check(r.has_value(), "building a seed document failed");
}

// Changes of the log's actor, each on top of the one before, and one of
// another actor made on top of them all.
std::vector<std::string> seed_changes() {
  std::vector<std::string> out;
  doc::Document a(actor(0xA0));
  must(a.put(doc::ROOT, "title", std::string("Queries")));
  auto items = must(a.put_object(doc::ROOT, "items", doc::ObjKind::List));
  for (int i = 0; i < 3; ++i) must(a.insert(items, 0, std::int64_t{i}));
  auto notes = must(a.put_object(doc::ROOT, "notes", doc::ObjKind::Text));
  must(a.splice_text(notes, 0, 0, "h\xC3\xA9llo"));
  out.push_back(a.commit()->bytes);
  must(a.remove_at(items, 1));
  must(a.splice_text(notes, 1, 2, "a"));
  out.push_back(a.commit()->bytes);
  auto nested = must(a.put_object(doc::ROOT, "nested", doc::ObjKind::Map));
  must(a.put(nested, "flag", true));
  must(a.put(doc::ROOT, "count", std::int64_t{-3}));
  out.push_back(a.commit()->bytes);
  must(a.put(doc::ROOT, "title", std::string("Saved queries")));
  out.push_back(a.commit()->bytes);
  must(a.insert(items, 2, std::uint64_t{1} << 63));
  out.push_back(a.commit()->bytes);
  doc::Document b(actor(0xB0));
  for (const auto& bytes : out) check(must(b.apply_encoded(bytes)), "seed change did not apply");
  must(b.splice_text(notes, 0, 0, "\xE2\x80\x94 "));
  must(b.remove(nested, "flag"));
  out.push_back(b.commit()->bytes);
  return out;
}

std::string seed(std::array<std::uint8_t, HEADER> header, const std::vector<std::string>& chunks) {
  std::string out(header.begin(), header.end());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    check(chunks[i].find(SEP) == std::string::npos, "a seed chunk holds the separator");
    if (i > 0) out += SEP;
    out += chunks[i];
  }
  return out;
}

std::vector<std::string> seeds() {
  const std::vector<std::string> changes = seed_changes();
  const auto n = static_cast<std::uint8_t>(changes.size());
  std::string whole_log(persist::LOG_MAGIC);
  for (const auto& change : changes) whole_log += frame(change);
  std::string whole_snapshot(persist::SNAPSHOT_MAGIC);
  // Its manifest names a log that is not there.
  whole_snapshot += frame(doc::to_hex(actor(0xC0)) + ".log 8\n");
  for (std::size_t i = 0; i < 2; ++i) whole_snapshot += frame(changes[i]);
  whole_snapshot += frame("end 2");
  const std::vector<std::string> rest(changes.begin() + 2, changes.end());
  std::vector<std::string> split_at_2 = rest;
  split_at_2.insert(split_at_2.end(), changes.begin(), changes.begin() + 2);
  return {
      // A live participant's whole log, all there at open.
      seed({LOCKED, n, 0xFF, 0, 0xFF, 0xFF, 0}, changes),
      // The same arriving later, torn in the middle of its third record.
      seed({LOCKED, n, 0xFF, 0, 0x60, 0, 0}, changes),
      // Damage in the second record, whole records after it.
      seed({LOCKED, n, 1, 0, 0xFF, 0xFF, 0}, changes),
      seed({LOCKED, n, 2, 1, 0x30, 0, 0}, changes),
      seed({LOCKED, n, 3, 3, 0xFF, 0xFF, 0}, changes),
      // A snapshot of the first two changes covering the log up to them.
      seed({LOCKED | SNAPSHOT, static_cast<std::uint8_t>(n - 2), 0xFF, 0, 0x40, 0, 1}, split_at_2),
      seed({LOCKED | SNAPSHOT, n, 0xFF, 0, 0xFF, 0xFF, 3},
           [&] {
             auto all = changes;
             all.insert(all.end(), changes.begin(), changes.begin() + 2);
             return all;
           }()),
      // A FIFO under the log's name, the changes in a snapshot.
      seed({FIFO_LOG | SNAPSHOT | OWN_EDIT, 0, 0xFF, 0, 0, 0, 1}, changes),
      // A log nobody holds: whole, torn at its end, damaged.
      seed({0, n, 0xFF, 0, 0xFF, 0xFF, 0}, changes),
      seed({0, n, 0xFF, 0, 0xF0, 0, 0}, changes),
      seed({0, n, 2, 0, 0xFF, 0xFF, 0}, changes),
      // An edit of ours, with a snapshot after it, among the foreign changes.
      seed({LOCKED | OWN_EDIT, n, 0xFF, 0, 0x60, 0, 0}, changes),
      seed({LOCKED | SNAPSHOT | OWN_EDIT, static_cast<std::uint8_t>(n - 2), 0xFF, 0, 0x40, 0, 1},
           split_at_2),
      seed({OWN_EDIT, n, 0xFF, 0, 0xF0, 0, 0}, changes),
      // A third actor's log appearing after open, beside a torn or damaged one.
      seed({LOCKED | LATE_LOG, n, 0xFF, 2 << 2, 0x30, 0, 0}, changes),
      seed({LOCKED | LATE_LOG | OWN_EDIT, n, 1, 3 << 2, 0xFF, 0xFF, 0}, changes),
      // Raw files: a whole log and a whole snapshot, a torn magic, not a log.
      seed({LOCKED | RAW_LOG | SNAPSHOT | RAW_SNAPSHOT, 1, 0xFF, 0, 0x50, 0, 0},
           {whole_log, whole_snapshot}),
      seed({LOCKED | RAW_LOG, 1, 0xFF, 0, 4, 0, 0}, {whole_log}),
      seed({RAW_LOG, 1, 0xFF, 0, 0xFF, 0xFF, 0}, {std::string("SQLite format 3\0", 16)}),
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_WRITE_SEEDS");
  if (folder == nullptr) return 0;
  const auto made = seeds();
  for (std::size_t i = 0; i < made.size(); ++i) {
    write_file(fs::path(folder) / ("folder_" + std::to_string(i)), made[i]);
  }
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < HEADER) return 0;
  const Case c = make_case(
      data, std::string_view(reinterpret_cast<const char*>(data) + HEADER, size - HEADER));
  run_case(c);
  return 0;
}

// host/doc/persist_test.cpp
//
// The document folder: save and load, two participants on one folder, a
// writer killed in the middle of its commit loop, damaged logs kept as files
// in testdata/doc/ (each named <case>.keeps<N>.log: loading it must yield its
// first N changes, which put the keys r0 … r<N-1>), and snapshots.
#include "host/doc/persist.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <future>
#include <thread>

#include "host/doc/owned_logs.h"
#include "host/doc/persist_host.h"

namespace vumo_ui::persist {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using doc::ObjKind;
using doc::ROOT;

fs::path test_base() {
  return fs::temp_directory_path() / ("vumo-persist-" + std::to_string(::getpid()));
}

// Removes this run's folders when the test program ends.
struct RemoveFolders {
  pid_t owner = ::getpid();
  ~RemoveFolders() {
    std::error_code ec;
    if (::getpid() == owner) fs::remove_all(test_base(), ec);
  }
} remove_folders;

fs::path fresh_folder(const std::string& name) {
  fs::path base = test_base();
  fs::path dir = base / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

// This test program's machine-private state folder: handles opened with it
// may take over the logs they started before.
const fs::path STATE = test_base() / "state";

Options ours(Options o = {}) {
  o.state_folder = STATE;
  return o;
}

struct Lines {
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  Options options() const {
    Options o = ours();
    auto sink = lines;
    o.log = [sink](std::string_view line) { sink->emplace_back(line); };
    return o;
  }
  [[nodiscard]] bool any(std::string_view part) const {
    return std::any_of(lines->begin(), lines->end(),
                       [&](const std::string& l) { return l.find(part) != std::string::npos; });
  }
};

// The map key of the i-th entry the tests write: "k12", "r3".
std::string numbered(const char* prefix, std::uint64_t i) {
  std::string key(prefix);
  key += std::to_string(i);
  return key;
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST(Persist, SavedDocumentLoadsEqual) {
  fs::path dir = fresh_folder("roundtrip");
  std::string json;
  std::vector<doc::ChangeHash> heads;
  {
    auto h = open_folder(dir);
    ASSERT_TRUE(h) << h.error();
    auto& d = h->document();
    auto text = d.put_object(ROOT, "text", ObjKind::Text);
    ASSERT_TRUE(text);
    ASSERT_TRUE(d.splice_text(*text, 0, 0, "SELECT 1;"));
    EXPECT_TRUE(h->commit());
    EXPECT_FALSE(h->commit());
    auto list = d.put_object(ROOT, "list", ObjKind::List);
    ASSERT_TRUE(d.insert(*list, 0, std::string("x")));
    ASSERT_TRUE(d.put(ROOT, "flag", true));
    // Left pending: closing commits it.
    json = doc::to_json(d);
  }
  auto h = open_folder(dir);
  ASSERT_TRUE(h);
  EXPECT_EQ(doc::to_json(h->document()), json);
  EXPECT_EQ(h->document().change_count(), 2u);
}

TEST(Persist, TwoParticipantsOnOneFolderSeeEachOther) {
  fs::path dir = fresh_folder("two");
  auto a = open_folder(dir);
  auto b = open_folder(dir);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->log_name(), b->log_name());
  ASSERT_TRUE(a->document().put(ROOT, "from_a", std::string("1")));
  a->commit();
  ASSERT_TRUE(a->flush());
  EXPECT_TRUE(b->sync());
  EXPECT_EQ(doc::as_string(b->document().get(ROOT, "from_a")), "1");
  EXPECT_FALSE(b->sync());

  // Concurrent edits on both sides, then each follows the other.
  ASSERT_TRUE(a->document().put(ROOT, "k", std::int64_t{1}));
  ASSERT_TRUE(b->document().put(ROOT, "k", std::int64_t{2}));
  ASSERT_TRUE(b->document().put(ROOT, "from_b", true));
  a->commit();
  b->commit();
  a->flush();
  b->flush();
  a->sync();
  b->sync();
  EXPECT_EQ(doc::to_json(a->document()), doc::to_json(b->document()));
  EXPECT_EQ(a->document().heads(), b->document().heads());
  EXPECT_EQ(a->document().length(ROOT), 3u);
}

TEST(Persist, ALaterParticipantIsFoundAndFollowed) {
  fs::path dir = fresh_folder("later");
  auto a = open_folder(dir, ours());
  ASSERT_TRUE(a);
  ASSERT_TRUE(a->document().put(ROOT, "a", true));
  a->commit();
  a->flush();
  {
    auto b = open_folder(dir, ours());  // joins later: loads a's log, writes its own
    ASSERT_TRUE(b);
    EXPECT_EQ(doc::as_bool(b->document().get(ROOT, "a")), true);
    auto text = b->document().put_object(ROOT, "t", ObjKind::Text);
    ASSERT_TRUE(b->document().splice_text(*text, 0, 0, "from b"));
    b->commit();
    b->flush();
  }
  EXPECT_TRUE(a->sync());
  auto t = doc::as_object(a->document().get(ROOT, "t"));
  ASSERT_TRUE(t);
  EXPECT_EQ(a->document().text(t->id), "from b");
  // The log of a process that went away is taken over by the next one, so
  // the folder does not collect one log per run.
  std::size_t logs = 0;
  for (const auto& e : fs::directory_iterator(dir)) logs += e.path().extension() == ".log";
  auto c = open_folder(dir, ours());
  ASSERT_TRUE(c);
  std::size_t after = 0;
  for (const auto& e : fs::directory_iterator(dir)) after += e.path().extension() == ".log";
  EXPECT_EQ(after, logs);
  EXPECT_EQ(doc::to_json(c->document()), doc::to_json(a->document()));
}

// The writer of the killed-writer test: runs in a child process started
// from this same test program, commits forever and writes the number of
// every change it saw flushed to the file descriptor it was given.
[[noreturn]] void run_killed_writer(const char* dir, int ack_fd) {
  Options quiet = ours();
  quiet.state_folder = fs::path(dir).parent_path() / "killed-state";
  quiet.log = [](std::string_view) {};
  auto h = open_folder(dir, quiet);
  if (!h) ::_exit(2);
  auto text = h->document().put_object(ROOT, "text", ObjKind::Text);
  if (!text) ::_exit(3);
  for (std::uint64_t i = 0;; ++i) {
    (void)h->document().put(ROOT, numbered("k", i), std::int64_t(i));
    (void)h->document().splice_text(*text, 0, 0, std::string(1 + i % 50, 'x'));
    h->commit();
    if (i % 4 == 0 && h->flush()) {
      if (::write(ack_fd, &i, sizeof i) != sizeof i) ::_exit(4);
    }
  }
}

TEST(Persist, WriterKilledInsideCommitLoopKeepsEveryAcknowledgedChange) {
  if (const char* child_dir = std::getenv("VUMO_KILLED_WRITER_DIR")) {
    run_killed_writer(child_dir, std::atoi(std::getenv("VUMO_KILLED_WRITER_FD")));
  }
  fs::path dir = fresh_folder("killed");
  int pipe_fds[2];
  ASSERT_EQ(::pipe(pipe_fds), 0);
  // A fresh process image (not a bare fork) so sanitizer runtimes and
  // threads stay sound in the child.
  std::string dir_env = "VUMO_KILLED_WRITER_DIR=" + dir.string();
  std::string fd_env = "VUMO_KILLED_WRITER_FD=" + std::to_string(pipe_fds[1]);
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
  env.push_back(dir_env.data());
  env.push_back(fd_env.data());
  env.push_back(nullptr);
  std::string filter =
      "--gtest_filter=Persist.WriterKilledInsideCommitLoopKeepsEveryAcknowledgedChange";
  char self[] = "/proc/self/exe";
  char* argv[] = {self, filter.data(), nullptr};
  posix_spawn_file_actions_t quiet_output;
  posix_spawn_file_actions_init(&quiet_output);
  posix_spawn_file_actions_addopen(&quiet_output, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int spawned = ::posix_spawn(&pid, "/proc/self/exe", &quiet_output, nullptr, argv, env.data());
  posix_spawn_file_actions_destroy(&quiet_output);
  ASSERT_EQ(spawned, 0);
  ::close(pipe_fds[1]);
  std::uint64_t acked = 0;
  bool any = false;
  while (!any || acked < 400) {
    std::uint64_t v = 0;
    ASSERT_EQ(::read(pipe_fds[0], &v, sizeof v), static_cast<ssize_t>(sizeof v));
    acked = v;
    any = true;
  }
  ::kill(pid, SIGKILL);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));
  for (std::uint64_t v = 0; ::read(pipe_fds[0], &v, sizeof v) == sizeof v;) acked = v;
  ::close(pipe_fds[0]);

  Lines lines;
  std::string log_name;
  Options same_machine = lines.options();
  same_machine.state_folder = dir.parent_path() / "killed-state";
  {
    auto h = open_folder(dir, same_machine);
    ASSERT_TRUE(h) << h.error();
    for (std::uint64_t i = 0; i <= acked; ++i) {
      ASSERT_TRUE(h->document().get(ROOT, numbered("k", i)))
          << "acknowledged change " << i << " is lost";
    }
    // The dead writer's log is taken over and keeps growing.
    log_name = h->log_name();
    ASSERT_TRUE(h->document().put(ROOT, "after", true));
    h->commit();
  }
  auto h = open_folder(dir, same_machine);
  ASSERT_TRUE(h);
  EXPECT_EQ(h->log_name(), log_name);
  EXPECT_EQ(doc::as_bool(h->document().get(ROOT, "after")), true);
  EXPECT_TRUE(h->document().get(ROOT, numbered("k", acked)));
}

// ---------------------------------------------------------------- damaged logs

const fs::path TESTDATA = fs::path(DBC_TEST_SOURCE_DIR) / "testdata" / "doc";

// Six changes of one actor; change i puts r<i> = i.
std::vector<std::string> six_changes() {
  doc::ActorId actor{};
  actor.fill(0x11);
  doc::Document d(actor);
  std::vector<std::string> out;
  for (int i = 0; i < 6; ++i) {
    EXPECT_TRUE(d.put(ROOT, numbered("r", i), std::int64_t(i)));
    out.push_back(d.commit()->bytes);
  }
  return out;
}

// Rewrites the damaged files; run with VUMO_WRITE_DOC_TESTDATA=1 after a
// change of format.
void write_testdata() {
  auto changes = six_changes();
  std::vector<std::string> records;
  for (const auto& c : changes) records.push_back(frame_record(c));
  auto log_of = [&](std::size_t n) {
    std::string out(LOG_MAGIC);
    for (std::size_t i = 0; i < n; ++i) out += records[i];
    return out;
  };
  fs::create_directories(TESTDATA);
  write_file(TESTDATA / "whole.keeps6.log", log_of(6));
  std::string torn = log_of(6);
  write_file(TESTDATA / "torn_tail.keeps5.log", torn.substr(0, torn.size() - 3));
  write_file(TESTDATA / "torn_header.keeps4.log", log_of(4) + records[4].substr(0, 5));
  std::string bad_crc = log_of(6);
  bad_crc[log_of(2).size() + 5] ^= 0x40;
  write_file(TESTDATA / "bad_crc.keeps2.log", bad_crc);
  std::string bad_byte = log_of(6);
  bad_byte[log_of(3).size() + 12] ^= 0x01;
  write_file(TESTDATA / "flipped_payload_byte.keeps3.log", bad_byte);
  std::string huge = log_of(3) + std::string("\xf0\xff\xff\xff\0\0\0\0", 8) + records[3];
  write_file(TESTDATA / "huge_length.keeps3.log", huge);
  write_file(TESTDATA / "garbage_after.keeps6.log",
             log_of(6) + "this is not a record at all, just text\n");
  // A well-framed record whose payload is not a change: the changes after it
  // depend on it and must wait forever.
  std::string bad_payload = log_of(3) + frame_record("not a change") + records[4] + records[5];
  write_file(TESTDATA / "undecodable_record.keeps3.log", bad_payload);
  write_file(TESTDATA / "no_magic.keeps0.log", std::string("SQLite format 3\0 foreign file", 29));
  write_file(TESTDATA / "empty.keeps0.log", "");
  write_file(TESTDATA / "torn_magic.keeps0.log", LOG_MAGIC.substr(0, 4));
}

TEST(PersistDamage, EachDamagedLogLoadsWhatPrecedesTheDamage) {
  if (std::getenv("VUMO_WRITE_DOC_TESTDATA") != nullptr) write_testdata();
  int files = 0;
  for (const auto& entry : fs::directory_iterator(TESTDATA)) {
    std::string file = entry.path().filename().string();
    // <case>.keeps<N>.log
    std::size_t mark = file.rfind(".keeps");
    if (mark == std::string::npos || !file.ends_with(".log")) continue;
    ++files;
    SCOPED_TRACE(file);
    int keeps = std::stoi(file.substr(mark + 6));
    fs::path dir = fresh_folder("damage-" + file);
    fs::path log = dir / "11111111111111111111111111111111.log";
    fs::copy_file(entry.path(), log);
    ASSERT_TRUE(OwnedLogs(STATE, dir).add(log.filename().string()));
    write_file(dir / "notes.txt", "a foreign file in the folder");
    write_file(dir / "snapshot-zz.bin", "not ours either");
    std::string before = read_file(log);
    Lines lines;
    {
      auto h = open_folder(dir, lines.options());
      ASSERT_TRUE(h) << h.error();
      auto& d = h->document();
      for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(d.get(ROOT, numbered("r", i)).has_value(), i < keeps) << "r" << i;
      }
      bool whole =
          file.starts_with("whole") || file.starts_with("empty") || file.starts_with("torn_magic");
      EXPECT_EQ(lines.lines->empty(), whole) << (lines.lines->empty() ? "" : lines.lines->front());
      ASSERT_TRUE(d.put(ROOT, "new", true));
      h->commit();
      ASSERT_TRUE(h->flush());
      bool torn =
          file.starts_with("torn") || file.starts_with("whole") || file.starts_with("empty");
      // Only a log that is whole or merely torn at its end is taken over.
      EXPECT_EQ(h->log_name() == log.filename().string(),
                torn && !file.starts_with("torn_magic") && !file.starts_with("empty"));
      if (h->log_name() != log.filename().string()) {
        EXPECT_EQ(read_file(log), before);
      }
    }
    auto again = open_folder(dir, lines.options());
    ASSERT_TRUE(again);
    EXPECT_EQ(doc::as_bool(again->document().get(ROOT, "new")), true);
    for (int i = 0; i < keeps; ++i) EXPECT_TRUE(again->document().get(ROOT, numbered("r", i)));
  }
  EXPECT_GE(files, 10);
}

// Anyone who can write the folder can leave a FIFO under a log's or a
// snapshot's name: opening must neither wait for a writer nor read it.
TEST(PersistDamage, AFifoUnderALogsNameDoesNotBlockOpening) {
  fs::path dir = fresh_folder("fifo");
  std::string log(LOG_MAGIC);
  for (const auto& c : six_changes()) log += frame_record(c);
  write_file(dir / "11111111111111111111111111111111.log", log);
  const fs::path fifos[] = {dir / "22222222222222222222222222222222.log",
                            dir / "snapshot-33333333333333333333333333333333.bin"};
  for (const auto& fifo : fifos) ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
  Lines lines;
  auto opening = std::async(std::launch::async, [&] { return open_folder(dir, lines.options()); });
  if (opening.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // Release the blocked open before failing, or the test never ends.
    while (opening.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
      for (const auto& fifo : fifos) {
        int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) ::close(fd);
      }
    }
    FAIL() << "opening waited on a FIFO";
  }
  auto h = opening.get();
  ASSERT_TRUE(h) << h.error();
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(h->document().get(ROOT, numbered("r", i)));
  h->sync();
  EXPECT_TRUE(std::any_of(lines.lines->begin(), lines.lines->end(), [](const std::string& l) {
    return l.find("22222222222222222222222222222222.log") != std::string::npos &&
           l.find("not a regular file") != std::string::npos;
  }));
}

// The snapshot's temporary name is predictable: a link left there must not
// lead the writer to overwrite the file it points at.
TEST(Persist, SnapshotDoesNotWriteThroughALinkAtItsTemporaryName) {
  fs::path dir = fresh_folder("snapshot-link");
  const fs::path victim = dir / "victim.txt";
  write_file(victim, "keep me");
  Options every_commit;
  every_commit.snapshot_after_bytes = 1;
  every_commit.log = [](std::string_view) {};
  std::string json;
  fs::path snapshot;
  {
    auto h = open_folder(dir, every_commit);
    ASSERT_TRUE(h) << h.error();
    snapshot = dir / ("snapshot-" + doc::to_hex(h->document().actor()) + ".bin");
    fs::create_symlink(victim, fs::path(snapshot.string() + ".tmp"));
    ASSERT_TRUE(h->document().put(ROOT, "k", std::int64_t{1}));
    h->commit();
    ASSERT_TRUE(h->flush());
    json = doc::to_json(h->document());
  }
  EXPECT_EQ(read_file(victim), "keep me");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(snapshot)));
  auto again = open_folder(dir, every_commit);
  ASSERT_TRUE(again);
  EXPECT_EQ(doc::to_json(again->document()), json);
}

TEST(Persist, SnapshotIsWrittenAtomicallyAndDamagedOnesAreIgnored) {
  fs::path dir = fresh_folder("snapshot");
  Options small;
  small.snapshot_after_bytes = 2000;
  small.log = [](std::string_view) {};
  std::string json;
  {
    auto h = open_folder(dir, small);
    ASSERT_TRUE(h);
    auto text = h->document().put_object(ROOT, "text", ObjKind::Text);
    ASSERT_TRUE(text);
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(h->document().splice_text(*text, 0, 0, "ab"));
      h->commit();
    }
    h->flush();
    json = doc::to_json(h->document());
  }
  std::vector<fs::path> snapshots;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    if (name.starts_with("snapshot-")) snapshots.push_back(e.path());
    EXPECT_FALSE(name.ends_with(".tmp")) << name;
  }
  ASSERT_EQ(snapshots.size(), 1u);
  {
    auto h = open_folder(dir);
    ASSERT_TRUE(h);
    EXPECT_EQ(doc::to_json(h->document()), json);
  }
  // Damaged snapshots change nothing: the logs are read whole instead.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (!e.path().filename().string().starts_with("snapshot-")) continue;
    std::string snap = read_file(e.path());
    snap[snap.size() / 2] ^= 0x10;
    write_file(e.path(), snap);
  }
  Lines lines;
  auto h = open_folder(dir, lines.options());
  ASSERT_TRUE(h);
  EXPECT_EQ(doc::to_json(h->document()), json);
  ASSERT_FALSE(lines.lines->empty());
  EXPECT_NE(lines.lines->front().find("damaged snapshot"), std::string::npos);
}

// ---------------------------------------------------------------- acknowledged changes

std::size_t log_count(const fs::path& dir) {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator(dir)) n += e.path().extension() == ".log";
  return n;
}

// A writer that appends, fsyncs and exits between another process reading
// the folder and locking that writer's log: nothing it acknowledged is cut.
TEST(PersistOwnership, ALogThatGrewBetweenReadingAndLockingKeepsItsNewTail) {
  fs::path dir = fresh_folder("read-then-lock");
  auto a = open_folder(dir, ours());
  ASSERT_TRUE(a);
  const std::string a_log = a->log_name();
  ASSERT_TRUE(a->document().put(ROOT, "first", true));
  a->commit();
  ASSERT_TRUE(a->flush());
  Options b_options = ours();
  b_options.after_reading = [&] {
    ASSERT_TRUE(a->document().put(ROOT, "acknowledged", true));
    a->commit();
    ASSERT_TRUE(a->flush());
    a = std::unexpected(std::string("closed"));  // releases the lock
  };
  Lines lines;
  b_options.log = lines.options().log;
  auto b = open_folder(dir, b_options);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->log_name(), a_log);
  EXPECT_EQ(doc::as_bool(b->document().get(ROOT, "acknowledged")), true);
  EXPECT_FALSE(lines.any("torn")) << lines.lines->front();
  ASSERT_TRUE(b->document().put(ROOT, "from_b", true));
  b->commit();
  ASSERT_TRUE(b->flush());
  b = std::unexpected(std::string("closed"));
  // A participant that only reads the logs sees all three, in one chain.
  auto c = open_folder(dir);
  ASSERT_TRUE(c);
  for (const char* key : {"first", "acknowledged", "from_b"})
    EXPECT_EQ(doc::as_bool(c->document().get(ROOT, key)), true) << key;
  EXPECT_EQ(c->document().queued(), 0u);
}

// Only a log this user started on this machine is ever taken over; a log
// another machine wrote (the folder is synced) is never appended to.
TEST(PersistOwnership, OnlyOurOwnLogsAreTakenOver) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir, const std::string& log)> record;
    bool taken;
  };
  const std::vector<Case> cases = {
      {"no record", [](const fs::path&, const std::string&) {}, false},
      {"another machine's record",
       [](const fs::path& dir, const std::string& log) {
         fs::path state = dir.parent_path() / (dir.filename().string() + "-state");
         // The record file of this folder, written as another machine would.
         ASSERT_TRUE(OwnedLogs(state, dir).add(log));
         fs::path record;
         for (const auto& e : fs::directory_iterator(state)) record = e.path();
         std::string text = read_file(record);
         text.replace(0, text.find(' '), "0123456789abcdef0123456789abcdef");
         write_file(record, text);
       },
       false},
      {"another user's record",
       [](const fs::path& dir, const std::string& log) {
         fs::path state = dir.parent_path() / (dir.filename().string() + "-state");
         ASSERT_TRUE(OwnedLogs(state, dir).add(log));
         fs::path record;
         for (const auto& e : fs::directory_iterator(state)) record = e.path();
         std::string text = read_file(record);
         std::size_t uid = text.find(' ') + 1;
         text.replace(uid, text.find(' ', uid) - uid, "4242424");
         write_file(record, text);
       },
       false},
      {"our own record",
       [](const fs::path& dir, const std::string& log) {
         ASSERT_TRUE(
             OwnedLogs(dir.parent_path() / (dir.filename().string() + "-state"), dir).add(log));
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path dir = fresh_folder("owned-" + std::to_string(&c - cases.data()));
    fs::path state = dir.parent_path() / (dir.filename().string() + "-state");
    fs::remove_all(state);
    std::string first_log;
    {
      auto a = open_folder(dir);  // no state folder: records nothing
      ASSERT_TRUE(a);
      first_log = a->log_name();
      ASSERT_TRUE(a->document().put(ROOT, "a", true));
      a->commit();
    }
    c.record(dir, first_log);
    const std::string before = read_file(dir / first_log);
    Options options;
    options.state_folder = state;
    auto b = open_folder(dir, options);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->log_name() == first_log, c.taken);
    ASSERT_TRUE(b->document().put(ROOT, "b", true));
    b->commit();
    ASSERT_TRUE(b->flush());
    EXPECT_EQ(read_file(dir / first_log) == before, !c.taken);
    EXPECT_EQ(log_count(dir), c.taken ? 1u : 2u);
  }
}

// Appends fail (the file-size limit stands in for a full disk): the writer
// keeps the bytes and retries, status() says why changes are not being
// saved, and no snapshot claims what the log does not hold.
TEST(PersistOwnership, AFailedAppendIsRetriedReportedAndNeverSnapshotted) {
  fs::path dir = fresh_folder("append-fails");
  auto old_handler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto limit_files = [&](rlim_t bytes) {
    rlimit lower = saved;
    lower.rlim_cur = bytes;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &lower), 0);
  };
  std::atomic<int> status_calls{0};
  Options options = ours();
  options.retry_delay = std::chrono::milliseconds(20);
  options.snapshot_after_bytes = 1;  // a snapshot after every commit
  options.log = [](std::string_view) {};
  options.on_status = [&] { ++status_calls; };
  {
    auto h = open_folder(dir, options);
    ASSERT_TRUE(h);
    ASSERT_TRUE(h->document().put(ROOT, "saved", true));
    h->commit();
    ASSERT_TRUE(h->flush());
    EXPECT_EQ(h->status(), std::nullopt);
    limit_files(static_cast<rlim_t>(fs::file_size(dir / h->log_name())));
    ASSERT_TRUE(h->document().put(ROOT, "retried", true));
    h->commit();
    EXPECT_FALSE(h->flush());
    auto status = h->status();
    ASSERT_TRUE(status);
    EXPECT_NE(status->find("Changes are not being saved"), std::string::npos) << *status;
    EXPECT_NE(status->find("File too large"), std::string::npos) << *status;
    EXPECT_GE(status_calls.load(), 1);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
    // The writer retries by itself.
    for (int i = 0; i < 500 && (h->status() || status_calls.load() < 2); ++i)
      std::this_thread::sleep_for(10ms);
    EXPECT_EQ(h->status(), std::nullopt);
    EXPECT_GE(status_calls.load(), 2);
    EXPECT_EQ(h->durable_changes(), 2u);
    // Fails again and closes while failing: that change is lost, and so
    // must be every trace of it.
    limit_files(static_cast<rlim_t>(fs::file_size(dir / h->log_name())));
    ASSERT_TRUE(h->document().put(ROOT, "lost", true));
    h->commit();
    EXPECT_FALSE(h->flush());
  }
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &saved), 0);
  ::signal(SIGXFSZ, old_handler);
  options.on_status = nullptr;
  {
    auto h = open_folder(dir, options);
    ASSERT_TRUE(h);
    EXPECT_EQ(doc::as_bool(h->document().get(ROOT, "retried")), true);
    EXPECT_FALSE(h->document().get(ROOT, "lost"));
    ASSERT_TRUE(h->document().put(ROOT, "after", true));
    h->commit();
    ASSERT_TRUE(h->flush());
  }
  // The log alone (no snapshot) holds one unbroken chain.
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().starts_with("snapshot-")) fs::remove(e.path());
  }
  auto logs_only = open_folder(dir);
  ASSERT_TRUE(logs_only);
  for (const char* key : {"saved", "retried", "after"})
    EXPECT_EQ(doc::as_bool(logs_only->document().get(ROOT, key)), true) << key;
  EXPECT_EQ(logs_only->document().queued(), 0u);
}

// Another participant's log seen half-synchronised (garbage where records
// should be) is reported once and read again when it changes.
TEST(PersistOwnership, AnotherLogThatReadsBadlyIsReadAgainWhenItChanges) {
  fs::path dir = fresh_folder("read-again");
  fs::path elsewhere = fresh_folder("read-again-source");
  std::string b_log;
  {
    auto b = open_folder(elsewhere);
    ASSERT_TRUE(b);
    b_log = b->log_name();
    for (int i = 0; i < 5; ++i) {
      std::string key = "b";  // appended: g++ 12 misreads "b" + string at -O3 (-Wrestrict)
      key += std::to_string(i);
      ASSERT_TRUE(b->document().put(ROOT, key, std::int64_t{i}));
      b->commit();
    }
  }
  const std::string whole = read_file(elsewhere / b_log);
  Lines lines;
  auto a = open_folder(dir, lines.options());
  ASSERT_TRUE(a);
  std::string half = whole;
  std::fill(half.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2), half.end(), '#');
  write_file(dir / b_log, half);
  a->sync();
  a->sync();
  EXPECT_EQ(
      std::count_if(lines.lines->begin(), lines.lines->end(),
                    [](const std::string& l) { return l.find("damaged") != std::string::npos; }),
      1);
  ASSERT_TRUE(a->status());
  EXPECT_NE(a->status()->find(b_log), std::string::npos);
  EXPECT_FALSE(a->document().get(ROOT, "b4"));
  fs::remove(dir / b_log);
  write_file(dir / b_log, whole);
  EXPECT_TRUE(a->sync());
  EXPECT_TRUE(a->document().get(ROOT, "b4"));
}

TEST(PersistOwnership, AFolderThatCannotBeOpenedSaysChangesAreNotSaved) {
  fs::path dir = fresh_folder("not-a-folder");
  write_file(dir / "file", "x");
  const char* saved = std::getenv("VUMO_DOC_DIR");
  ::setenv("VUMO_DOC_DIR", (dir / "file" / "doc").c_str(), 1);
  auto host = open_host("so.vumo.test");
  if (saved)
    ::setenv("VUMO_DOC_DIR", saved, 1);
  else
    ::unsetenv("VUMO_DOC_DIR");
  ASSERT_TRUE(host);
  auto notice = host->notice();
  ASSERT_TRUE(notice);
  EXPECT_TRUE(notice->starts_with("Changes are not being saved: ")) << *notice;
  EXPECT_NE(notice->find((dir / "file").string()), std::string::npos) << *notice;
}

// ---------------------------------------------------------------- snapshots

// Two participants write interleaved and see each other; then one byte of
// A's log flips, or A's log disappears. A newcomer still sees everything
// B saw (B's snapshot holds it), and hears of the damage once.
TEST(PersistSnapshots, ADamagedLogCostsOnlyItsOwnChanges) {
  fs::path dir = fresh_folder("damaged-one");
  std::string a_log;
  {
    auto a = open_folder(dir, ours());
    auto b = open_folder(dir, ours());
    ASSERT_TRUE(a && b);
    a_log = a->log_name();
    auto text = a->document().put_object(ROOT, "sql", ObjKind::Text);
    ASSERT_TRUE(text);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(
          a->document().put(ROOT, std::string("a").append(std::to_string(i)), std::int64_t{i}));
      ASSERT_TRUE(a->document().splice_text(*text, a->document().length(*text), 0, "select "));
      a->commit();
      ASSERT_TRUE(a->flush());
      b->sync();
      ASSERT_TRUE(
          b->document().put(ROOT, std::string("b").append(std::to_string(i)), std::int64_t{i}));
      b->commit();
      ASSERT_TRUE(b->flush());
      a->sync();
    }
  }
  const fs::path intact = fresh_folder("damaged-one-copy");
  fs::copy(dir, intact, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  std::string bytes = read_file(dir / a_log);
  bytes[bytes.size() / 2] ^= 0x20;
  write_file(dir / a_log, bytes);
  fs::remove(intact / a_log);

  for (const fs::path& folder : {dir, intact}) {
    SCOPED_TRACE(folder.filename().string());
    Lines lines;
    Options newcomer = lines.options();
    newcomer.state_folder.clear();
    auto c = open_folder(folder, newcomer);
    ASSERT_TRUE(c);
    for (int i = 0; i < 10; ++i) {
      EXPECT_TRUE(c->document().get(ROOT, std::string("a").append(std::to_string(i)))) << "a" << i;
      EXPECT_TRUE(c->document().get(ROOT, std::string("b").append(std::to_string(i)))) << "b" << i;
    }
    auto text = doc::as_object(c->document().get(ROOT, "sql"));
    ASSERT_TRUE(text);
    EXPECT_EQ(c->document().length(text->id), 70u);
    // The parts the snapshots held are checked in the background.
    for (int i = 0; i < 1000 && !c->status(); ++i) std::this_thread::sleep_for(5ms);
    c->sync();
    c->sync();
    EXPECT_EQ(
        std::count_if(lines.lines->begin(), lines.lines->end(),
                      [&](const std::string& l) { return l.find(a_log) != std::string::npos; }),
        1)
        << (lines.lines->empty() ? "" : lines.lines->front());
    ASSERT_TRUE(c->status());
    EXPECT_NE(c->status()->find(a_log), std::string::npos) << *c->status();
  }
}

std::size_t file_size_of(const fs::path& path) {
  return static_cast<std::size_t>(fs::file_size(path));
}

// A log shrinks once every participant's snapshot holds its changes, and
// not before: a participant away since long ago still finds what it lacks.
TEST(PersistSnapshots, LogsAreCompactedOnlyWhatEveryParticipantHolds) {
  fs::path dir = fresh_folder("compact");
  Options small = ours();
  small.snapshot_after_bytes = 2000;
  small.compact_after_bytes = 1000;
  small.log = [](std::string_view) {};
  Options late_state = small;
  late_state.state_folder = test_base() / "late-state";
  std::string late_log;
  {
    auto late = open_folder(dir, late_state);  // joins, sees nothing, leaves
    ASSERT_TRUE(late);
    late_log = late->log_name();
  }
  std::string a_log;
  {
    auto a = open_folder(dir, small);
    ASSERT_TRUE(a);
    a_log = a->log_name();
    auto text = a->document().put_object(ROOT, "t", ObjKind::Text);
    for (int i = 0; i < 400; ++i) {
      ASSERT_TRUE(a->document().splice_text(*text, 0, 0, "typing "));
      a->commit();
    }
    ASSERT_TRUE(a->flush());
  }
  const std::size_t full = file_size_of(dir / a_log);
  std::string json;
  {
    // The late participant's snapshot holds none of it: nothing is dropped.
    auto a = open_folder(dir, small);
    ASSERT_TRUE(a);
    ASSERT_EQ(a->log_name(), a_log);
    json = doc::to_json(a->document());
  }
  EXPECT_GE(file_size_of(dir / a_log), full);
  {
    auto late = open_folder(dir, late_state);
    ASSERT_TRUE(late);
    ASSERT_EQ(late->log_name(), late_log);
    EXPECT_EQ(doc::to_json(late->document()), json);
  }
  {
    // Now every snapshot holds A's changes: A's log is rewritten small.
    auto a = open_folder(dir, small);
    ASSERT_TRUE(a);
    ASSERT_TRUE(a->document().put(ROOT, "after", true));
    a->commit();
    ASSERT_TRUE(a->flush());
    json = doc::to_json(a->document());
  }
  EXPECT_LT(file_size_of(dir / a_log), full / 4);
  for (const Options& who : {small, late_state, Options{}}) {
    auto h = open_folder(dir, who);
    ASSERT_TRUE(h);
    EXPECT_EQ(doc::to_json(h->document()), json);
    EXPECT_EQ(h->document().queued(), 0u);
  }
}

TEST(Persist, FolderFollowsTheEnvironment) {
  const char* saved_dir = std::getenv("VUMO_DOC_DIR");
  const char* saved_xdg = std::getenv("XDG_DATA_HOME");
  ::unsetenv("VUMO_DOC_DIR");
  ::setenv("XDG_DATA_HOME", "/data", 1);
  EXPECT_EQ(folder_for("so.vumo.db-client"), fs::path("/data/vumo/so.vumo.db-client"));
  EXPECT_FALSE(folder_for("../escape"));
  EXPECT_FALSE(folder_for(".."));
  ::setenv("VUMO_DOC_DIR", "/shared/doc", 1);
  EXPECT_EQ(folder_for("so.vumo.db-client"), fs::path("/shared/doc"));
  if (saved_dir)
    ::setenv("VUMO_DOC_DIR", saved_dir, 1);
  else
    ::unsetenv("VUMO_DOC_DIR");
  if (saved_xdg)
    ::setenv("XDG_DATA_HOME", saved_xdg, 1);
  else
    ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace vumo_ui::persist

// document/crash_harness_test.cpp
//
// Three real processes share one document folder and edit it at random:
// connections added and removed, saved queries, text typed into the editor.
// Each reports a change once the document folder says it is on disk. One of
// them at a time is killed with SIGKILL at a random moment and started again
// (it takes its log back and goes on), at least DBC_CRASH_KILLS times (50 by
// default; scripts/crash-harness runs many more). In the end every process
// stops editing, follows the others until all is read, and writes down its
// document: the three are equal, hold every acknowledged change, and so does
// a newcomer that opens the folder afterwards.
//
// The participants are this test program itself, started again with
// DBC_HARNESS_DIR set (a fresh process image, not a bare fork).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "document/doc.h"
#include "host/doc/persist.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
namespace vdoc = vumo_ui::doc;
using namespace std::chrono_literals;

// ---------------------------------------------------------------- participant

void write_line(int fd, const std::string& line) {
  const std::string out = line + "\n";
  if (::write(fd, out.data(), out.size()) != static_cast<ssize_t>(out.size())) ::_exit(5);
}

// A command from the parent, without waiting: 'S' stop editing, 'F' finish.
char command(int fd) {
  char c = 0;
  return ::read(fd, &c, 1) == 1 ? c : 0;
}

[[noreturn]] void run_participant(const char* dir) {
  const int ack = std::atoi(std::getenv("DBC_HARNESS_ACK_FD"));
  const int commands = std::atoi(std::getenv("DBC_HARNESS_CMD_FD"));
  vumo_ui::persist::Options options;
  options.state_folder = std::getenv("DBC_HARNESS_STATE");
  options.snapshot_after_bytes = 4096;
  options.compact_after_bytes = 2048;
  options.log = [](std::string_view) {};
  auto h = vumo_ui::persist::open_folder(dir, options);
  if (!h) ::_exit(2);
  SharedDocument& d = h->document();
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  const std::string me = std::to_string(::getpid());
  std::vector<std::string> mine;  // connections this process added
  bool editing = true;
  for (int n = 0;; ++n) {
    const char c = command(commands);
    if (c == 'S') {
      editing = false;
      h->commit();
      write_line(ack, h->flush() ? "stopped" : "unsaved");
    }
    if (c == 'F') break;
    if (!editing) {
      h->sync();
      std::this_thread::sleep_for(5ms);
      continue;
    }
    std::string acked;
    switch (rng() % 6) {
      case 0: {
        const std::string id = Uuid::random().to_string();
        if (!apply_action(d, AddConnection{id, "c" + me + "-" + std::to_string(n), "sqlite", "", 0,
                                           "", "", "/tmp/x.db"}))
          ::_exit(3);
        mine.push_back(id);
        acked = "C " + id;
        break;
      }
      case 1: {
        const std::string id = Uuid::random().to_string();
        if (!apply_action(d, SaveQuery{id, "q" + me, "SELECT " + std::to_string(n)})) ::_exit(3);
        acked = "Q " + id;
        break;
      }
      case 2:
      case 3: {
        // A token at a token boundary, so every token stays whole.
        const vdoc::ObjId text = editor_text(d);
        const std::string now = editor_sql(d);
        std::vector<std::size_t> ends{0};
        std::size_t chars = 0;
        for (unsigned char b : now) {
          if ((b & 0xC0) != 0x80) ++chars;
          if (b == ';') ends.push_back(chars);
        }
        const std::string token = "[" + me + "." + std::to_string(n) + "];";
        if (!d.splice_text(text, ends[rng() % ends.size()], 0, token)) ::_exit(3);
        acked = "T " + token;
        break;
      }
      case 4:
        if (!mine.empty()) {
          const std::string id = mine[rng() % mine.size()];
          // Said before it is done: a removal on disk whose
          // acknowledgement a kill cut off is not a lost connection.
          write_line(ack, "r " + id);
          (void)apply_action(d, RemoveConnection{id});
          acked = "R " + id;
        }
        break;
      default:
        h->sync();
        break;
    }
    if (acked.empty()) continue;
    h->commit();
    if (h->flush()) write_line(ack, acked);
    if (rng() % 3 == 0) h->sync();
  }
  // Follow everyone until nothing new arrives, then write the document down.
  for (int quiet = 0; quiet < 5;) {
    quiet = h->sync() ? 0 : quiet + 1;
    std::this_thread::sleep_for(20ms);
  }
  std::ofstream(std::getenv("DBC_HARNESS_OUT")) << vdoc::to_json(h->document());
  ::_exit(0);
}

// ---------------------------------------------------------------- parent

struct Child {
  pid_t pid = -1;
  int acks = -1;      // read end
  int commands = -1;  // write end
  std::string buffer;
};

struct Acknowledged {
  std::set<std::string> connections, removing, removed, queries, tokens;
  void take(const std::string& line) {
    std::istringstream in(line);
    std::string kind, what;
    in >> kind >> what;
    if (kind == "C") connections.insert(what);
    if (kind == "r") removing.insert(what);
    if (kind == "R") removed.insert(what);
    if (kind == "Q") queries.insert(what);
    if (kind == "T") tokens.insert(what);
  }
};

class Harness {
 public:
  Harness(fs::path dir, fs::path state) : dir_(std::move(dir)), state_(std::move(state)) {}

  void start(std::size_t i) {
    int ack[2], cmd[2];
    ASSERT_EQ(::pipe2(ack, O_CLOEXEC), 0);
    ASSERT_EQ(::pipe2(cmd, O_CLOEXEC), 0);
    // The child polls its commands between edits.
    ::fcntl(cmd[0], F_SETFL, O_NONBLOCK);
    const std::vector<std::string> vars = {
        "DBC_HARNESS_DIR=" + dir_.string(),
        "DBC_HARNESS_STATE=" + state_.string(),
        "DBC_HARNESS_ACK_FD=" + std::to_string(ack[1]),
        "DBC_HARNESS_CMD_FD=" + std::to_string(cmd[0]),
        "DBC_HARNESS_OUT=" + out(i).string(),
    };
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e) env.push_back(*e);
    std::vector<std::string> owned = vars;
    for (auto& v : owned) env.push_back(v.data());
    env.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child keeps its ends across exec; the parent's stay closed there.
    posix_spawn_file_actions_adddup2(&actions, ack[1], ack[1]);
    posix_spawn_file_actions_adddup2(&actions, cmd[0], cmd[0]);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    std::string filter = "--gtest_filter=CrashHarness.*";
    char self[] = "/proc/self/exe";
    char* argv[] = {self, filter.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, "/proc/self/exe", &actions, nullptr, argv, env.data());
    posix_spawn_file_actions_destroy(&actions);
    ASSERT_EQ(spawned, 0);
    ::close(ack[1]);
    ::close(cmd[0]);
    ::fcntl(ack[0], F_SETFL, O_NONBLOCK);
    children_[i] = Child{pid, ack[0], cmd[1], {}};
  }

  // Reads what the children acknowledged so far.
  void drain(std::size_t i, Acknowledged& acked, std::vector<std::string>* other = nullptr) {
    Child& c = children_[i];
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(c.acks, buffer, sizeof buffer);
      if (n <= 0) break;
      c.buffer.append(buffer, static_cast<std::size_t>(n));
    }
    for (std::size_t nl; (nl = c.buffer.find('\n')) != std::string::npos;) {
      const std::string line = c.buffer.substr(0, nl);
      c.buffer.erase(0, nl + 1);
      if (line == "stopped" || line == "unsaved") {
        if (other != nullptr) other->push_back(line);
      } else {
        acked.take(line);
      }
    }
  }

  void kill(std::size_t i, Acknowledged& acked) {
    Child& c = children_[i];
    ::kill(c.pid, SIGKILL);
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    drain(i, acked);  // what it said before dying still counts
    ::close(c.acks);
    ::close(c.commands);
  }

  void send(std::size_t i, char command) {
    ASSERT_EQ(::write(children_[i].commands, &command, 1), 1);
  }

  // Waits until child i says `word`, reading its acknowledgements meanwhile.
  void await(std::size_t i, const std::string& word, Acknowledged& acked) {
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> said;
    while (std::find(said.begin(), said.end(), word) == said.end()) {
      ASSERT_LT(std::chrono::steady_clock::now(), deadline)
          << "child " << i << " never said " << word;
      pollfd fd{children_[i].acks, POLLIN, 0};
      ::poll(&fd, 1, 100);
      drain(i, acked, &said);
    }
    EXPECT_EQ(std::count(said.begin(), said.end(), "unsaved"), 0);
  }

  void finish(std::size_t i, Acknowledged& acked) {
    send(i, 'F');
    int status = 0;
    ASSERT_EQ(::waitpid(children_[i].pid, &status, 0), children_[i].pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    drain(i, acked);
    ::close(children_[i].acks);
    ::close(children_[i].commands);
  }

  [[nodiscard]] fs::path out(std::size_t i) const {
    return dir_.parent_path() / ("document-" + std::to_string(i) + ".json");
  }

 private:
  fs::path dir_, state_;
  std::map<std::size_t, Child> children_;
};

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(CrashHarness, KilledParticipantsLoseNothingAndAllEndEqual) {
  if (const char* dir = std::getenv("DBC_HARNESS_DIR")) run_participant(dir);
  const int kills = std::getenv("DBC_CRASH_KILLS") ? std::atoi(std::getenv("DBC_CRASH_KILLS")) : 50;
  const fs::path base = fs::temp_directory_path() / ("dbc-crash-" + std::to_string(::getpid()));
  fs::remove_all(base);
  fs::create_directories(base / "folder");
  Harness harness(base / "folder", base / "state");
  Acknowledged acked;
  std::mt19937 rng(static_cast<unsigned>(::getpid()));
  for (std::size_t i = 0; i < 3; ++i) harness.start(i);
  for (int k = 0; k < kills; ++k) {
    const auto until =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 120);
    while (std::chrono::steady_clock::now() < until) {
      for (std::size_t i = 0; i < 3; ++i) harness.drain(i, acked);
      std::this_thread::sleep_for(5ms);
    }
    const std::size_t victim = rng() % 3;
    harness.kill(victim, acked);
    harness.start(victim);
  }
  for (std::size_t i = 0; i < 3; ++i) harness.send(i, 'S');
  for (std::size_t i = 0; i < 3; ++i) harness.await(i, "stopped", acked);
  for (std::size_t i = 0; i < 3; ++i) harness.finish(i, acked);
  ASSERT_FALSE(HasFailure());

  const std::string json = read_file(harness.out(0));
  ASSERT_FALSE(json.empty());
  EXPECT_EQ(read_file(harness.out(1)), json);
  EXPECT_EQ(read_file(harness.out(2)), json);

  // A newcomer reads the same, and every acknowledged change is there.
  auto h = vumo_ui::persist::open_folder(base / "folder");
  ASSERT_TRUE(h) << h.error();
  EXPECT_EQ(vdoc::to_json(h->document()), json);
  EXPECT_EQ(h->document().queued(), 0u);
  std::set<std::string> live, saved;
  for (const auto& c : load_connections(h->document())) live.insert(c.id.to_string());
  for (const auto& q : load_saved_queries(h->document())) saved.insert(q.id.to_string());
  const std::string sql = editor_sql(h->document());
  for (const auto& id : acked.connections) {
    if (acked.removed.count(id) != 0) {
      EXPECT_EQ(live.count(id), 0u) << id << " was removed";
    } else if (acked.removing.count(id) == 0) {
      EXPECT_EQ(live.count(id), 1u) << id << " is lost";
    }
  }
  for (const auto& id : acked.queries) EXPECT_EQ(saved.count(id), 1u) << id;
  for (const auto& token : acked.tokens) EXPECT_NE(sql.find(token), std::string::npos) << token;
  EXPECT_GT(acked.connections.size() + acked.queries.size() + acked.tokens.size(), 50u);
  h = std::unexpected(std::string("closed"));
  fs::remove_all(base);
}

}  // namespace
}  // namespace db_client

// host/doc/sync_tool_test.cpp
//
// A stand-in for the sync tools people share a document folder with
// (Syncthing, Nextcloud, Dropbox, a network share): three machines, each
// with its own copy of the folder and its own state folder, and a tool that
// copies files between the copies at random: partly (a copy still being
// written in place), late, out of order (an older version after a newer
// one), and with conflict copies ("*.sync-conflict-*", "(conflicted copy)")
// left beside the logs. Participants edit, follow, restart and go on; once
// the tool has caught up, every participant holds the same document and
// every change it acknowledged.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "host/doc/persist.h"

namespace vumo_ui::persist {
namespace {

namespace fs = std::filesystem;
using doc::ObjKind;
using doc::ROOT;

fs::path test_base() {
  return fs::temp_directory_path() / ("vumo-sync-" + std::to_string(::getpid()));
}

struct RemoveFolders {
  pid_t owner = ::getpid();
  ~RemoveFolders() {
    std::error_code ec;
    if (::getpid() == owner) fs::remove_all(test_base(), ec);
  }
} remove_folders;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Writes `bytes` under `path` the way sync tools deliver a finished file:
// a temporary file renamed over the old one.
void deliver_whole(const fs::path& path, std::string_view bytes) {
  const fs::path temp = path.parent_path() / (".syncing-" + path.filename().string());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }
  fs::rename(temp, path);
}

// Writes `bytes` in place, as a network share shows a file being written.
void deliver_in_place(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Machine {
  fs::path folder;
  fs::path state;
  Options options;
  std::optional<Handle> handle;
  std::string log;                     // its participant's log
  std::set<std::string> logs;          // every log it ever wrote (the files only it writes)
  std::set<std::string> acknowledged;  // keys it wrote and saw flushed
  std::vector<std::string> tokens;     // text it inserted and saw flushed

  void open() {
    auto h = open_folder(folder, options);
    ASSERT_TRUE(h) << h.error();
    handle.emplace(std::move(*h));
    ASSERT_TRUE(log.empty() || handle->log_name() == log) << "a restart takes its log back";
    log = handle->log_name();
    logs.insert(log);
  }
  [[nodiscard]] bool owns(const std::string& name) const {
    for (const auto& l : logs) {
      if (name == l || name == "snapshot-" + l.substr(0, 32) + ".bin") return true;
    }
    return false;
  }
};

class SyncTool {
 public:
  explicit SyncTool(std::vector<Machine>& machines) : machines_(machines) {}

  // Takes note of the current version of every file of every machine.
  void notice() {
    for (std::size_t m = 0; m < machines_.size(); ++m) {
      for (const auto& entry : fs::directory_iterator(machines_[m].folder)) {
        const std::string name = entry.path().filename().string();
        if (!machines_[m].owns(name)) continue;
        auto& versions = history_[name];
        std::string bytes = read_file(entry.path());
        if (versions.empty() || versions.back() != bytes) versions.push_back(std::move(bytes));
        owner_[name] = m;
      }
    }
  }

  // One random act of the tool.
  void act(std::mt19937& rng) {
    notice();
    if (history_.empty()) return;
    auto it = history_.begin();
    std::advance(it, static_cast<long>(rng() % history_.size()));
    const std::string& name = it->first;
    const auto& versions = it->second;
    const std::size_t from = owner_[name];
    std::size_t to = rng() % machines_.size();
    if (to == from) to = (to + 1) % machines_.size();
    const fs::path target = machines_[to].folder / name;
    switch (rng() % 6) {
      case 0: {  // partly there, written in place
        const std::string& latest = versions.back();
        deliver_in_place(target, std::string_view(latest).substr(0, rng() % (latest.size() + 1)));
        break;
      }
      case 1:  // an older version, late
        deliver_whole(target, versions[rng() % versions.size()]);
        break;
      case 2: {  // a conflict copy beside it
        const std::string stem = name.substr(0, name.find('.'));
        const std::string ext = name.substr(name.find('.'));
        const std::string copy = rng() % 2 == 0
                                     ? stem + ".sync-conflict-20240607-101112-ABCDEFG" + ext
                                     : stem + " (conflicted copy 2024-06-07)" + ext;
        deliver_whole(machines_[to].folder / copy, versions[rng() % versions.size()]);
        break;
      }
      default:
        deliver_whole(target, versions.back());
    }
  }

  // Every machine gets the latest version of every file.
  void catch_up() {
    notice();
    for (const auto& [name, versions] : history_) {
      for (std::size_t m = 0; m < machines_.size(); ++m) {
        if (m != owner_[name]) deliver_whole(machines_[m].folder / name, versions.back());
      }
    }
  }

 private:
  std::vector<Machine>& machines_;
  std::map<std::string, std::vector<std::string>> history_;
  std::map<std::string, std::size_t> owner_;
};

TEST(PersistSync, ParticipantsOnSyncedCopiesOfTheFolderConverge) {
  for (unsigned seed = 1; seed <= 3; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    std::vector<Machine> machines(3);
    for (std::size_t m = 0; m < machines.size(); ++m) {
      const fs::path base = test_base() / std::string("seed").append(std::to_string(seed)) /
                            std::string("m").append(std::to_string(m));
      fs::create_directories(base);
      machines[m].folder = base / "folder";
      machines[m].state = base / "state";
      machines[m].options.state_folder = machines[m].state;
      machines[m].options.snapshot_after_bytes = 1500;
      machines[m].options.compact_after_bytes = 1000;
      machines[m].options.log = [](std::string_view) {};
      machines[m].open();
    }
    SyncTool tool(machines);
    // One text for all, made before anyone types (two made at once would be
    // a conflict, one hiding the other: the program's layout avoids that).
    ASSERT_TRUE(machines[0].handle->document().put_object(ROOT, "text", ObjKind::Text));
    machines[0].handle->commit();
    ASSERT_TRUE(machines[0].handle->flush());
    tool.catch_up();
    for (auto& m : machines) m.handle->sync();
    int next = 0;
    for (int step = 0; step < 240; ++step) {
      Machine& m = machines[rng() % machines.size()];
      Handle& h = *m.handle;
      switch (rng() % 7) {
        case 0:
        case 1: {
          const std::string key = std::string("k").append(std::to_string(next++));
          ASSERT_TRUE(h.document().put(ROOT, key, std::int64_t{step}));
          h.commit();
          if (h.flush()) m.acknowledged.insert(key);
          break;
        }
        case 2: {
          auto text = doc::as_object(h.document().get(ROOT, "text"));
          ASSERT_TRUE(text);
          const doc::ObjId id = text->id;
          const std::string token = std::string("<").append(std::to_string(next++)).append(">");
          // At a token boundary, so tokens stay whole.
          const std::string now = *h.document().text(id);
          std::size_t at = 0;
          if (!now.empty() && rng() % 2 == 0) at = doc::utf8_decode(now).size();
          ASSERT_TRUE(h.document().splice_text(id, at, 0, token));
          h.commit();
          if (h.flush()) m.tokens.push_back(token);
          break;
        }
        case 3:
          h.sync();
          break;
        case 4:
          if (rng() % 4 == 0) {
            m.handle.reset();  // a restart
            m.open();
          }
          break;
        default:
          tool.act(rng);
          break;
      }
    }
    // The tool catches up; everyone follows until nothing moves.
    for (int round = 0; round < 4; ++round) {
      for (auto& m : machines) {
        m.handle->commit();
        ASSERT_TRUE(m.handle->flush());
      }
      tool.catch_up();
      for (auto& m : machines) m.handle->sync();
    }
    const std::string json = doc::to_json(machines[0].handle->document());
    for (auto& m : machines) {
      EXPECT_EQ(doc::to_json(m.handle->document()), json);
      EXPECT_EQ(m.handle->document().queued(), 0u);
    }
    for (auto& m : machines) {
      for (const auto& key : m.acknowledged)
        EXPECT_TRUE(machines[0].handle->document().get(ROOT, key)) << key << " is lost";
      auto text = doc::as_object(machines[0].handle->document().get(ROOT, "text"));
      const std::string all = text ? *machines[0].handle->document().text(text->id) : "";
      for (const auto& token : m.tokens)
        EXPECT_NE(all.find(token), std::string::npos) << token << " is lost";
    }
    // Started afresh from each copy, a participant reads the same.
    for (auto& m : machines) {
      m.handle.reset();
      m.open();
      EXPECT_EQ(doc::to_json(m.handle->document()), json);
      m.handle.reset();
    }
  }
}

}  // namespace
}  // namespace vumo_ui::persist

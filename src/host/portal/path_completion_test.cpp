/*
 * Tests for path completion and its use in the in-window prompt. Each test builds a fresh
 * temporary folder holding three plain files, one hidden file and one subfolder, and removes it on
 * exit. The first test checks complete_path and path_candidates against a table of typed texts,
 * then the limit and "~/" expansion through a temporarily replaced HOME. The second test sends an
 * open request whose picker asks for a prompt, polls a SavePromptView until it shows it, and
 * drives it with accessibility actions and key events.
 */
#include "host/portal/path_completion.h"

#include "host/portal/save_prompt_view.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace vumo_ui {
namespace {

// A folder: music.db, music.sqlite, movies/, .hidden, notes.txt.
struct Folder {
  std::filesystem::path path;
  Folder() {
    char tmpl[] = "/tmp/path_completion.XXXXXX";
    // mkdtemp replaces the XXXXXX with a unique suffix, so parallel runs get separate folders.
    path = ::mkdtemp(tmpl);
    for (const char* file : {"music.db", "music.sqlite", ".hidden", "notes.txt"}) {
      std::ofstream(path / file).flush();
    }
    // The only folder, so "movies/" is the only name expected with a trailing '/'.
    std::filesystem::create_directories(path / "movies");
  }
  // remove_all also takes the files and subfolder, so nothing is left after each test.
  ~Folder() { std::filesystem::remove_all(path); }
};

TEST(PathCompletion, ExtendsByWhatEveryMatchShares) {
  Folder f;
  // The trailing '/' lets each case append a stem directly; the case with no stem lists the whole
  // folder.
  const std::string dir = f.path.string() + "/";
  const struct {
    std::string typed;
    std::string completed;
    std::vector<std::string> candidates;
  } cases[] = {
      {dir + "mu", dir + "music.", {"music.db", "music.sqlite"}},
      {dir + "music.s", dir + "music.sqlite", {"music.sqlite"}},
      {dir + "mov", dir + "movies/", {"movies/"}},
      {dir + "m", dir + "m", {"movies/", "music.db", "music.sqlite"}},
      {dir + ".h", dir + ".hidden", {".hidden"}},
      {dir, dir, {"movies/", "music.db", "music.sqlite", "notes.txt"}},
      {dir + "zzz", dir + "zzz", {}},
      {dir + "nowhere/x", dir + "nowhere/x", {}},
  };
  // "m" stays "m" because "movies/" and "music." differ at the second character; ".hidden" appears
  // only when the stem starts with '.'.
  for (const auto& c : cases) {
    EXPECT_EQ(complete_path(c.typed), c.completed) << c.typed;
    // A limit of 10 is above the largest expected list (four names), so no case is truncated.
    EXPECT_EQ(path_candidates(c.typed, 10), c.candidates) << c.typed;
  }
  EXPECT_EQ(path_candidates(dir, 2).size(), 2u) << "at most the limit";

  const char* home = std::getenv("HOME");
  // The value is copied because setenv may overwrite the text that getenv pointed at.
  const std::string saved = home != nullptr ? home : "";
  ::setenv("HOME", f.path.c_str(), 1);
  // Only "notes.txt" starts with "no", so the one match completes in full.
  EXPECT_EQ(complete_path("~/no"), dir + "notes.txt") << "~/ is the home folder";
  if (home != nullptr) {
    ::setenv("HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

// The in-window prompt of an open request: Tab completes and lists the
// matches, Enter answers with the path.
TEST(PathCompletion, OpenPromptCompletesOnTab) {
  Folder f;
  SavePromptQueue queue;
  queue.attach([] {});
  PickRequest request = PickRequest::open("Open SQLite database", "");
  // The picker answers needs_prompt, so the request is expected to reach the queue for the
  // in-window prompt.
  request.picker([](const PickContext&) { return PickReply::needs_prompt("no portal"); });
  request.prompts(queue);
  PickReceiver receiver = request.send();
  SavePromptView view;
  // Waits up to about two seconds (2000 polls, 1 ms apart) for the prompt to reach the view.
  for (int i = 0; i < 2000 && !view.is_open(); ++i) {
    view.poll(queue);
    if (!view.is_open()) ::usleep(1000);
  }
  ASSERT_TRUE(view.is_open());
  // Finds the path field by its accessibility id; an empty node stands in if it is absent, so the
  // expectations fail rather than crash.
  const auto path_of = [&] {
    for (const auto& child : view.accessibility().children) {
      if (child.control_id == "save-prompt.path") return child;
    }
    return AccessNode{};
  };
  EXPECT_TRUE(path_of().value->ends_with("/")) << "starts in the current folder";
  EXPECT_EQ(view.accessibility().children.back().label, "Open");
  // SetValue clears earlier candidates; the Tab that follows fills them again from the new text.
  ASSERT_TRUE(view.action("save-prompt.path", ActionKind::SetValue, f.path.string() + "/mu"));
  view.handle_event(Event{KeyPress{.key = Key::Tab}});
  EXPECT_EQ(path_of().value, f.path.string() + "/music.");
  EXPECT_EQ(path_of().description, "Matching: music.db, music.sqlite");
  // "music." plus "db" gives an existing file; opening answers without a replace question, so one
  // Enter closes the prompt.
  view.handle_event(Event{TextInputEvent{.text = "db"}});
  view.handle_event(Event{KeyPress{.key = Key::Enter}});
  EXPECT_FALSE(view.is_open());
  EXPECT_EQ(receiver.try_receive(), PickReply::path(f.path.string() + "/music.db"));
  queue.detach();
}

}  // namespace
}  // namespace vumo_ui

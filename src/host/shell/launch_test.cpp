// Launch arguments, window sizes, SDL input translation, node serialisation,
// and the order in which the loop calls the widget and the document host.
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "host/automation/automation.h"
#include "host/backend/window.h"
#include "host/doc/persist_host.h"
#include "host/shell/event_loop.h"
#include "host/shell/launch.h"

namespace vumo_ui {
namespace {

using namespace std::chrono_literals;

// has compares each argument whole with std::find, so "--status=1" does not answer "--status", a
// prefix such as "--emp" matches nothing, and the empty flag matches no argument; the width given
// to the constructor comes back unchanged.
TEST(LaunchArgs, HasMatchesWholeArgumentsOnly) {
  const LaunchArgs args({"--empty", "--status=1", "x"}, 820u);
  EXPECT_TRUE(args.has("--empty"));
  EXPECT_FALSE(args.has("--status"));
  EXPECT_FALSE(args.has("--emp"));
  EXPECT_FALSE(args.has(""));
  EXPECT_EQ(args.initial_width(), 820u);
  EXPECT_FALSE(LaunchArgs({}, std::nullopt).has("--empty"));
}

// "--empty" and "-x" are dropped for their leading '-', the "--" marker itself is dropped, and
// everything after it is kept even when it starts with '-', including a lone "-".
TEST(LaunchArgs, OperandsAreTheArgumentsThatAreNotSwitches) {
  const LaunchArgs args({"--empty", "/tmp/a.sqlite", "-x", "--", "--status", "-"}, std::nullopt);
  EXPECT_EQ(args.operands(), (std::vector<std::string>{"/tmp/a.sqlite", "--status", "-"}));
  EXPECT_TRUE(LaunchArgs({"--empty"}, std::nullopt).operands().empty());
}

// Each side must be one to five ASCII digits in 1…16384, split at a lowercase 'x'. Traced: "0x600"
// fails the lower bound, "16385x100" the upper one, "99999999999x1" is refused for its length
// before any digit is added, "800X600" has no lowercase 'x', and "x600" has an empty width.
TEST(LaunchArgs, WindowSizeParsing) {
  struct Case {
    const char* text;
    std::optional<std::pair<int, int>> size;
  };
  const Case cases[] = {
      {"1280x800", std::pair{1280, 800}},
      {"819x600", std::pair{819, 600}},
      {"1x1", std::pair{1, 1}},
      {"0x600", std::nullopt},
      {"800", std::nullopt},
      {"800x", std::nullopt},
      {"x600", std::nullopt},
      {"-5x600", std::nullopt},
      {"80 0x600", std::nullopt},
      {"99999999999x1", std::nullopt},
      {"16385x100", std::nullopt},
      {"800X600", std::nullopt},
  };
  // Streaming the text names the failing case in the report.
  for (const Case& c : cases) EXPECT_EQ(launch::parse_window_size(c.text), c.size) << c.text;
}

// Each name goes through keycode_from_name and then key_from_sdl. Both spellings of backspace are
// accepted, letters arrive lowercase whatever case the name had, and a function key beyond F12
// comes back as Key::Other.
TEST(SdlInput, KeyNamesAndKeyCodes) {
  struct Case {
    const char* name;
    Key key;
    char32_t character;
  };
  const Case cases[] = {
      {"Return", Key::Enter, 0},
      {"Escape", Key::Escape, 0},
      {"Tab", Key::Tab, 0},
      {"BackSpace", Key::Backspace, 0},
      {"Backspace", Key::Backspace, 0},
      {"Delete", Key::Delete, 0},
      {"Left", Key::Left, 0},
      {"Right", Key::Right, 0},
      {"Up", Key::Up, 0},
      {"Down", Key::Down, 0},
      {"Home", Key::Home, 0},
      {"End", Key::End, 0},
      {"PageUp", Key::PageUp, 0},
      {"PageDown", Key::PageDown, 0},
      {"N", Key::Character, U'n'},
      {"n", Key::Character, U'n'},
      {"7", Key::Character, U'7'},
      {"Space", Key::Character, U' '},
      {"F1", Key::F1, 0},
      {"F3", Key::F3, 0},
      {"F12", Key::F12, 0},
      {"/", Key::Character, U'/'},
      {"F13", Key::Other, 0},
  };
  for (const Case& c : cases) {
    const auto code = keycode_from_name(c.name);
    ASSERT_TRUE(code) << c.name;
    EXPECT_EQ(key_from_sdl(*code), (std::pair{c.key, c.character})) << c.name;
  }
  // Unknown and empty names give no key code, so callers must check the optional.
  EXPECT_FALSE(keycode_from_name("NoSuchKey"));
  EXPECT_FALSE(keycode_from_name(""));
}

TEST(SdlInput, EventsArriveInLogicalUnitsWithModifiers) {
  SDL_Event e{};
  e.type = SDL_MOUSEBUTTONDOWN;
  e.button.button = SDL_BUTTON_RIGHT;
  e.button.x = 200;
  e.button.y = 101;
  e.button.clicks = 2;
  auto press = translate_event(e, 0.5);  // two window units per logical unit
  ASSERT_TRUE(press);
  const auto& p = std::get<PointerPress>(press->kind);
  // Window positions are multiplied by the scale: 200 × 0.5 = 100 and 101 × 0.5 = 50.5.
  EXPECT_EQ(p.pos, (Point{100, 50.5}));
  EXPECT_EQ(p.button, PointerButton::Right);
  EXPECT_EQ(p.clicks, 2);

  e = {};
  e.type = SDL_KEYDOWN;
  e.key.keysym.sym = SDLK_a;
  // Left and right variants of a modifier fold into one flag each.
  e.key.keysym.mod = KMOD_LCTRL | KMOD_RSHIFT | KMOD_LGUI;
  e.key.repeat = 1;
  auto key = translate_event(e, 1.0);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->modifiers, mods::CTRL | mods::SHIFT | mods::SUPER);
  const auto& k = std::get<KeyPress>(key->kind);
  EXPECT_EQ(k.key, Key::Character);
  EXPECT_EQ(k.character, U'a');
  EXPECT_TRUE(k.repeat);

  e = {};
  e.type = SDL_MOUSEWHEEL;
  // preciseY is read rather than the whole-number y, and the flipped direction negates it, giving
  // −1.5 lines; the position 40,20 scales to 20,10.
  e.wheel.preciseY = 1.5f;
  e.wheel.y = 1;
  e.wheel.mouseX = 40;
  e.wheel.mouseY = 20;
  e.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
  auto wheel = translate_event(e, 0.5);
  ASSERT_TRUE(wheel);
  const auto& w = std::get<Wheel>(wheel->kind);
  EXPECT_EQ(w.pos, (Point{20, 10}));
  EXPECT_FALSE(w.pixel_delta);
  EXPECT_EQ(w.line_delta, (Point{0, -1.5}));

  e = {};
  e.type = SDL_TEXTINPUT;
  // A two-byte UTF-8 character passes through unchanged.
  std::strcpy(e.text.text, "é");
  auto text = translate_event(e, 1.0);
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<TextInputEvent>(text->kind).text, "é");

  e = {};
  e.type = SDL_TEXTEDITING;
  std::strcpy(e.edit.text, "ni");
  // The edit start becomes the cursor of the TextEditing event.
  e.edit.start = 2;
  auto editing = translate_event(e, 1.0);
  ASSERT_TRUE(editing);
  EXPECT_EQ(std::get<TextEditing>(editing->kind).text, "ni");
  EXPECT_EQ(std::get<TextEditing>(editing->kind).cursor, 2);

  e = {};
  // Window events translate to no input event.
  e.type = SDL_WINDOWEVENT;
  EXPECT_FALSE(translate_event(e, 1.0));
}

TEST(AccessNodeJson, FieldsInOrderAndAbsentOnesLeftOut) {
  AccessNode node("list item", "");
  node.with_position(2, 3).add_child(AccessNode("button", "Remove Shop")
                                         .with_id("db.connection.remove:1")
                                         .with_description("Shortcut")
                                         .with_value("v")
                                         .with_state("busy")
                                         .with_state("selected")
                                         .with_bounds(Rect{1, 2, 3.5, 4}));
  // Keys come out in a fixed order (role, label, description, value, id, states, bounds, then
  // position and children). The outer node's empty label is left out, and bounds always carry one
  // decimal.
  EXPECT_EQ(json_line(access_node_json(node)),
            R"({"role":"list item","position":[2,3],"children":[{"role":"button",)"
            R"("label":"Remove Shop","description":"Shortcut","value":"v",)"
            R"("id":"db.connection.remove:1","states":["busy","selected"],)"
            R"("bounds":[1.0,2.0,3.5,4.0]}]})");
  // Bytes that are not UTF-8 (a relation name from a database) do not break the answer.
  EXPECT_EQ(json_line(access_node_json(AccessNode("tree item", "a\xff"))),
            "{\"role\":\"tree item\",\"label\":\"a\xEF\xBF\xBD\"}");
}

// --- the loop's calls, in process and without a window ----------------------

struct CallLog {
  // One list shared by the fake document host and the recording widget, so the test sees how their
  // calls interleave.
  std::vector<std::string> calls;
};

// sync reports a change only when the eventfd counter is non-zero; reading it returns the count
// and resets it to zero.
class FakeDocumentHost final : public DocumentHost {
 public:
  explicit FakeDocumentHost(CallLog& log) : log_(log) {
    // Non-blocking, so a sync with nothing written returns at once instead of stalling the loop.
    fd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  }
  ~FakeDocumentHost() override { ::close(fd_); }
  // The loop only passes the document on; the recording widget never reads it.
  doc::Document& document() override { return *reinterpret_cast<doc::Document*>(&storage_); }
  void commit() override { log_.calls.push_back("commit"); }
  bool sync() override {
    std::uint64_t value = 0;
    const bool changed = ::read(fd_, &value, sizeof value) == sizeof value;
    log_.calls.push_back(changed ? "sync changed" : "sync");
    return changed;
  }
  int wake_fd() const override { return fd_; }
  // "b" comes before "a" so the test can see that the loop passes the document's key order through
  // rather than sorting it.
  std::string to_json() override { return R"({"b":1,"a":[true]})"; }
  // Another participant wrote: the descriptor becomes readable.
  void remote_change() {
    // Adds one to the eventfd counter; the loop sees the descriptor readable and the next sync
    // reads "sync changed".
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(fd_, &one, sizeof one);
  }

 private:
  CallLog& log_;
  int fd_ = -1;
  alignas(std::max_align_t) unsigned char storage_[64] = {};
};

// Records layout (with its whole-number size), draw and synchronise into the shared log. Any
// action asks for a commit.
class RecordingWidget final : public AppWidget {
 public:
  explicit RecordingWidget(CallLog& log) : log_(log) {}
  void layout(const Rect& window, Instant) override {
    log_.calls.push_back("layout " + std::to_string(static_cast<int>(window.width())) + "x" +
                         std::to_string(static_cast<int>(window.height())));
  }
  void draw(Scene&, TextRenderer&, const Theme&) override { log_.calls.push_back("draw"); }
  bool handle_event(const Event&) override { return false; }
  std::optional<AccessNode> accessibility() override { return std::nullopt; }
  bool action(std::string_view, ActionKind, const std::optional<std::string>&) override {
    commit_ = true;
    return true;
  }
  // std::exchange hands the request over and clears it, so each request causes at most one commit.
  bool take_commit_request() override { return std::exchange(commit_, false); }
  void synchronise(doc::Document&) override { log_.calls.push_back("synchronise"); }

 private:
  CallLog& log_;
  bool commit_ = true;  // the first frame commits
};

// The first frame syncs, synchronises, lays out, draws and commits. Nothing is logged while idle;
// the remote change brings one more frame, which does not commit because the request was already
// taken.
TEST(EventLoop, UpdatesSyncThenDrawThenCommitAndOnlyWhenSomethingHappened) {
  CallLog log;
  FakeDocumentHost document(log);
  LoopSettings settings;
  settings.title = "Loop";
  settings.headless_area = Rect{0, 0, 300, 200};
  EventLoop loop(std::make_unique<RecordingWidget>(log), &document, nullptr, Theme::dark_theme(),
                 std::make_unique<MonoTextRenderer>(), settings);
  std::thread other([&] {
    std::this_thread::sleep_for(300ms);  // idle: nothing may happen meanwhile
    document.remote_change();
    std::this_thread::sleep_for(300ms);
    // Asked from another thread; run then returns 0.
    loop.request_quit();
  });
  EXPECT_EQ(loop.run(), 0);
  other.join();
  const std::vector<std::string> expected = {
      "sync",         "synchronise", "layout 300x200", "draw", "commit",
      "sync changed", "synchronise", "layout 300x200", "draw",
  };
  EXPECT_EQ(log.calls, expected);
  // Two frames: the start and the remote change, none while idle.
  EXPECT_EQ(loop.frames_drawn(), 2u);
}

// Draws once at start and once more when its scheduled change comes.
class ScheduledWidget final : public AppWidget {
 public:
  explicit ScheduledWidget(Instant change) : change_(change) {}
  void layout(const Rect&, Instant now) override { drawn_at_.push_back(now); }
  void draw(Scene&, TextRenderer&, const Theme&) override {}
  bool handle_event(const Event&) override { return false; }
  std::optional<AccessNode> accessibility() override { return std::nullopt; }
  bool action(std::string_view, ActionKind, const std::optional<std::string>&) override {
    return false;
  }
  // True only once the change time has passed and the last layout came before it, so exactly one
  // extra frame follows.
  bool needs_frame(Instant now) override { return now >= change_ && drawn_at_.back() < change_; }
  // Hands the loop the change time to sleep until instead of polling; after it, there is no
  // further wake.
  std::optional<Instant> next_wake(Instant now) override {
    if (now < change_) return change_;
    return std::nullopt;
  }
  std::vector<Instant> drawn_at_;

 private:
  Instant change_;
};

TEST(EventLoop, SleepsUntilTheWidgetsScheduledChange) {
  const Instant start = std::chrono::steady_clock::now();
  auto widget = std::make_unique<ScheduledWidget>(start + 200ms);
  // Kept to read drawn_at_ after the loop took ownership; it stays valid while the loop lives.
  const ScheduledWidget* raw = widget.get();
  EventLoop loop(std::move(widget), nullptr, nullptr, Theme::dark_theme(),
                 std::make_unique<MonoTextRenderer>(), LoopSettings{});
  std::thread quit([&] {
    std::this_thread::sleep_for(500ms);
    loop.request_quit();
  });
  EXPECT_EQ(loop.run(), 0);
  quit.join();
  ASSERT_EQ(raw->drawn_at_.size(), 2u);
  EXPECT_GE(raw->drawn_at_[1], start + 200ms);
  // The second frame must land between 200 ms and 400 ms, well before the quit at 500 ms.
  EXPECT_LT(raw->drawn_at_[1], start + 400ms);
}

TEST(EventLoop, DocumentAnswerKeepsKeyOrderAndToleratesNoDocument) {
  CallLog log;
  FakeDocumentHost document(log);
  EventLoop with(std::make_unique<RecordingWidget>(log), &document, nullptr, Theme::dark_theme(),
                 std::make_unique<MonoTextRenderer>(), LoopSettings{});
  std::vector<std::string> answers;
  const auto ask = [&answers](EventLoop& loop, const char* line) {
    // receive queues a request line for client 1; run then answers it through the first callback,
    // and the second is ignored here.
    loop.dispatcher().receive({1, AutomationIncoming::Kind::Line, line});
    loop.dispatcher().run([&](std::uint64_t, std::string a) { answers.push_back(a); },
                          [](std::uint64_t) {});
  };
  ask(with, R"({"op":"document"})");
  // A loop with no document, titled "Untitled" over a 10 by 10 area, which the tree answer echoes.
  EventLoop without(std::make_unique<RecordingWidget>(log), nullptr, nullptr, Theme::dark_theme(),
                    std::make_unique<MonoTextRenderer>(),
                    LoopSettings{"Untitled", "", {0, 0, 10, 10}});
  ask(without, R"({"op":"document"})");
  ask(without, R"({"op":"tree"})");
  ASSERT_EQ(answers.size(), 3u);
  // The document's JSON is embedded verbatim, so "b" stays before "a".
  EXPECT_EQ(answers[0], R"({"ok":true,"document":{"b":1,"a":[true]}})");
  EXPECT_EQ(answers[1], R"({"ok":false,"error":"no shared document is open"})");
  // Without a tree from the widget the root is the window alone.
  EXPECT_EQ(
      answers[2],
      R"({"ok":true,"tree":{"role":"window","label":"Untitled","bounds":[0.0,0.0,10.0,10.0]}})");
}

// A document that cannot be saved says so over whatever the widget shows:
// drawn across the window and as an alert in the accessibility tree.
TEST(EventLoop, TheDocumentsNoticeIsShownAndInTheTree) {
  // The process id keeps parallel runs from sharing a directory.
  const auto dir =
      std::filesystem::temp_directory_path() / ("vumo-notice-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "file") << "x"; }
  // The old value is kept and restored right after opening, so other tests see the environment
  // unchanged.
  const char* saved = std::getenv("VUMO_DOC_DIR");
  ::setenv("VUMO_DOC_DIR", (dir / "file" / "doc").c_str(), 1);
  auto document = persist::open_host("so.vumo.test");
  if (saved)
    ::setenv("VUMO_DOC_DIR", saved, 1);
  else
    ::unsetenv("VUMO_DOC_DIR");
  // Removed before the loop runs; the notice is expected to have been recorded while opening.
  std::filesystem::remove_all(dir);
  CallLog log;
  EventLoop loop(std::make_unique<RecordingWidget>(log), document.get(), nullptr,
                 Theme::dark_theme(), std::make_unique<MonoTextRenderer>(),
                 LoopSettings{"Doc", "", {0, 0, 900, 300}});
  std::vector<std::string> answers;
  loop.dispatcher().receive({1, AutomationIncoming::Kind::Line, R"({"op":"tree"})"});
  loop.dispatcher().run([&](std::uint64_t, std::string a) { answers.push_back(a); },
                        [](std::uint64_t) {});
  ASSERT_EQ(answers.size(), 1u);
  const auto tree = Json::parse(answers[0])["tree"];
  // With the widget giving no tree, the notice is the window's only child.
  ASSERT_EQ(tree["children"].size(), 1u) << answers[0];
  const auto& alert = tree["children"][0];
  EXPECT_EQ(alert["role"], "alert");
  EXPECT_EQ(alert["id"], "vumo.document-notice");
  EXPECT_TRUE(alert["label"].get<std::string>().starts_with("Changes are not being saved: "))
      << answers[0];
  // Drawn at the top of the window, inside it.
  const auto& bounds = alert["bounds"];
  EXPECT_GE(bounds[0].get<double>(), 0.0);
  EXPECT_LE(bounds[2].get<double>(), 900.0);
  // Near the top and within the 900-wide window.
  EXPECT_LT(bounds[1].get<double>(), 30.0);
}

}  // namespace
}  // namespace vumo_ui

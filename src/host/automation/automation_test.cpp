// The automation endpoint end to end: this test binary starts itself again
// as a small application (VUMO_HOST_TEST_APP set) under SDL's offscreen
// driver, connects to its socket and drives it; plus the socket's own rules
// and the in-order dispatcher, in process.
#include <cairo.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_test_cases.h"
#include "host/automation/automation.h"
#include "host/shell/launch.h"
#include "host/shell/test_app_widget.h"

// Child builds the new process's environment from this array of "NAME=value" strings, which ends
// with a null pointer.
extern char** environ;

namespace vumo_ui {
namespace {

using namespace std::chrono_literals;
using testing::TestAppWidget;

// --- the child application -------------------------------------------------

int run_test_app(int argc, char** argv) {
  // The description built in root_view echoes the initial width and which switches arrived, so the
  // tree test can read back "width=400 flag=yes other=yes" for a 400x300 window started with
  // --flag and --other.
  LaunchConfig config;
  config.application_id = "so.vumo.host-test";
  config.switches = {"--flag"};
  config.default_window_size = [] { return std::pair{640, 480}; };
  config.setup = [](App& app) { app.set_window_title("Host Test"); };
  config.root_view = [](const LaunchArgs& args) {
    const std::string note = "width=" + std::to_string(args.initial_width().value_or(0)) +
                             " flag=" + (args.has("--flag") ? "yes" : "no") +
                             " other=" + (args.has("--other") ? "yes" : "no");
    auto widget = std::make_unique<TestAppWidget>(note);
    // The screenshot test sets this to 300 to keep the widget busy after start; std::atoi turns
    // text that is not a number into 0.
    if (const char* busy = std::getenv("VUMO_HOST_TEST_BUSY_MS")) {
      widget->set_busy_for(std::chrono::milliseconds(std::atoi(busy)));
    }
    return widget;
  };
  return launch::run_or_exit(std::move(config), argc, argv);
}

// Declared here because starved_hook below calls it during static initialisation, before its
// definition near the end of the file.
int run_descriptor_starved_server(const std::string& path);

// Runs before main when this binary was started as the descriptor-starved server.
const int starved_hook = [] {
  // Static initialisers in one file run in order, so this check comes before child_hook; a process
  // started as the starved server exits here and never reaches child_hook or main.
  const char* path = std::getenv("VUMO_HOST_TEST_STARVED_SOCKET");
  if (path == nullptr) return 0;
  std::exit(run_descriptor_starved_server(path));
}();

// Runs before main when this binary was started as the application.
const int child_hook = [] {
  // A static initialiser cannot see main's argc and argv, so the arguments are read back from
  // /proc/self/cmdline, where each one ends in a NUL byte. The strings in `args` back the argv
  // pointers and are still alive when std::exit runs.
  if (std::getenv("VUMO_HOST_TEST_APP") == nullptr) return 0;
  std::vector<std::string> args;
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  std::exit(run_test_app(static_cast<int>(args.size()), argv.data()));
}();

// --- the parent's helpers --------------------------------------------------

class Child {
 public:
  // The child's environment is the parent's, minus every name in `unset` and every name that `env`
  // redefines, followed by the `env` entries and VUMO_HOST_TEST_APP=1, so each name appears once.
  Child(const std::vector<std::string>& env, const std::vector<std::string>& args,
        const std::vector<std::string>& unset = {}) {
    std::vector<std::string> entries;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool drop = false;
      // For example, a parent SDL_VIDEODRIVER=x11 is dropped when `env` holds
      // SDL_VIDEODRIVER=offscreen, and the child sees only the offscreen value.
      for (const auto& u : unset) drop = drop || name == u;
      for (const auto& add : env) drop = drop || add.substr(0, add.find('=')) == name;
      if (!drop) entries.push_back(entry);
    }
    entries.insert(entries.end(), env.begin(), env.end());
    // The starved server's child gets this too, but starved_hook runs first and exits, so the
    // marker only matters when no starved socket is named.
    entries.push_back("VUMO_HOST_TEST_APP=1");
    // Under the address sanitizer the child's exit would report what SDL's
    // input-method (D-Bus) and fontconfig set-up keep for the whole process;
    // the launcher's own memory is checked by the in-process tests.
    for (auto& entry : entries) {
      // rfind with position 0 is a prefix test; leak detection is switched off only when
      // ASAN_OPTIONS is already set, and nothing is added otherwise.
      if (entry.rfind("ASAN_OPTIONS=", 0) == 0) entry += ":detect_leaks=0";
    }
    // argv[0] is only a name: the program actually run is /proc/self/exe, this same test binary,
    // whose static hooks then decide what it becomes.
    std::vector<std::string> argv_text = {"host_test"};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> envp, argv;
    for (auto& e : entries) envp.push_back(e.data());
    envp.push_back(nullptr);
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    // Everything execve needs is built before fork, so the child only calls execve and, if that
    // fails, _exit(127), which wait() reports as 127.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::execve("/proc/self/exe", argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // A child that wait() never saw exit is killed and reaped, so a failed assertion leaves neither
  // a running application nor a zombie.
  ~Child() {
    if (pid_ > 0 && !exited_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  [[nodiscard]] pid_t pid() const { return pid_; }
  // The exit status, or -1 when still running after `timeout`.
  int wait(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        exited_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(10ms);
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  bool exited_ = false;
};

class Client {
 public:
  // The child creates its socket some time after it starts, so connect is retried every 20 ms
  // until the timeout, with a new socket for each attempt. On timeout fd_ stays -1 and connected()
  // is false.
  explicit Client(const std::string& path, std::chrono::milliseconds timeout = 15s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un address{};
      address.sun_family = AF_UNIX;
      // strncpy keeps at most sizeof sun_path - 1 bytes, so the zeroed address always ends in a
      // terminator.
      std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
      if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return;
      ::close(fd_);
      fd_ = -1;
      std::this_thread::sleep_for(20ms);
    }
  }
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  [[nodiscard]] bool connected() const { return fd_ >= 0; }
  [[nodiscard]] int fd() const { return fd_; }

  // Loops over partial sends; an error or zero return stops quietly, and the caller notices only
  // through a missing answer. MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
  void send_line(const std::string& line) {
    const std::string data = line + "\n";
    std::size_t done = 0;
    while (done < data.size()) {
      const ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The next answer line, or "" on timeout or end.
  std::string read_line(std::chrono::milliseconds timeout = 10s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      // duration_cast truncates, so less than one millisecond left counts as no time left.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return {};
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return {};
      char chunk[65536];
      const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n <= 0) return {};
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }
  // Takes the next line as the answer to this request, which holds only because the server answers
  // each connection in request order. A timeout yields {"ok":false,"error":"no answer"}, which
  // fails comparisons instead of throwing; Json::parse throws on a malformed answer.
  Json request(const Json& body, std::chrono::milliseconds timeout = 10s) {
    send_line(body.dump());
    const std::string line = read_line(timeout);
    if (line.empty()) return Json{{"ok", false}, {"error", "no answer"}};
    return Json::parse(line);
  }

 private:
  int fd_ = -1;
  std::string buffer_;
};

// The process id and a per-process counter keep names apart across test processes and calls, e.g.
// "vumo-host-1234-0-socket" and then "vumo-host-1234-1-shot.png" in the temporary directory.
std::string temp_path(const std::string& name) {
  static int counter = 0;
  const auto dir = std::filesystem::temp_directory_path();
  return (dir / ("vumo-host-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) + "-" +
                 name))
      .string();
}

struct Pixel {
  int r, g, b;
};
// The PNG's size and the colour of one pixel (x, y in pixels).
std::optional<std::tuple<int, int, Pixel>> read_png(const std::string& path, int x, int y) {
  // A failed load still returns a surface that must be destroyed, which is why the error path
  // destroys it.
  cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return std::nullopt;
  }
  const int w = cairo_image_surface_get_width(s);
  const int h = cairo_image_surface_get_height(s);
  // Image surfaces store each pixel as one native-endian 32-bit ARGB word, so shifting the word
  // extracts the channels on any byte order. Callers read (30, 30), inside both the 320x200 and
  // 400x300 pictures.
  const auto* row = cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
  const std::uint32_t argb = reinterpret_cast<const std::uint32_t*>(row)[x];
  Pixel p{static_cast<int>((argb >> 16) & 255), static_cast<int>((argb >> 8) & 255),
          static_cast<int>(argb & 255)};
  cairo_surface_destroy(s);
  return std::tuple{w, h, p};
}

// Reads the test.log node's value, splits it at each newline ("a\nb\n" gives {"a", "b"}), then
// clears the log through set_value so the next call sees only newer entries. An empty log gives an
// empty vector, which tests use to prove a request reached nothing.
std::vector<std::string> log_lines(Client& client) {
  const Json tree = client.request({{"op", "tree"}});
  std::vector<std::string> lines;
  for (const Json& child : tree["tree"]["children"]) {
    if (child.value("id", "") != "test.log") continue;
    std::string value = child.value("value", "");
    for (std::size_t start = 0; start < value.size();) {
      const auto nl = value.find('\n', start);
      lines.push_back(value.substr(start, nl - start));
      start = nl + 1;
    }
  }
  client.request({{"op", "action"}, {"id", "test.log"}, {"kind", "set_value"}, {"value", ""}});
  return lines;
}

// Returns the test.frames node's text, or "" when no such node exists; callers pass it to
// std::stoi, which throws on "".
std::string frames_value(Client& client) {
  const Json tree = client.request({{"op", "tree"}});
  for (const Json& child : tree["tree"]["children"]) {
    if (child.value("id", "") == "test.frames") return child.value("value", "");
  }
  return {};
}

// Each test gets its own socket path and a fresh application under the offscreen driver, sized
// 400x300 and started with --flag and --other.
class AutomationEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    socket_ = temp_path("socket");
    child_ = std::make_unique<Child>(
        std::vector<std::string>{"SDL_VIDEODRIVER=offscreen", "VUMO_AUTOMATION_SOCKET=" + socket_,
                                 "VUMO_WINDOW_SIZE=400x300"},
        std::vector<std::string>{"--flag", "--other"});
    client_ = std::make_unique<Client>(socket_);
    ASSERT_TRUE(client_->connected());
  }
  // The client closes first, then the child is killed if it has not exited, then the socket file
  // is removed in case a killed child left it behind.
  void TearDown() override {
    client_.reset();
    child_.reset();
    std::filesystem::remove(socket_);
  }

  std::string socket_;
  std::unique_ptr<Child> child_;
  std::unique_ptr<Client> client_;
};

TEST(AutomationAnswer, InvalidTextIsReplacedAsEverywhereElse) {
  // Each case pairs raw bytes, which may be invalid UTF-8, with the text they should become;
  // json_line must write both the same way.
  for (const base::testing::Utf8Case& c : base::testing::UTF8_CASES) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_line(Json{{"label", c.bytes}}), json_line(Json{{"label", c.text}}));
  }
}

TEST_F(AutomationEndToEnd, TreeServesTheWidgetsNodesWithAbsentFieldsLeftOut) {
  struct stat st {};
  // The socket file's mode must be exactly 0600 as soon as a client can connect.
  ASSERT_EQ(::stat(socket_.c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const Json answer = client_->request({{"op", "tree"}});
  ASSERT_EQ(answer["ok"], true) << answer.dump();
  const Json& root = answer["tree"];
  EXPECT_EQ(root["role"], "window");
  EXPECT_EQ(root["label"], "Host Test");
  // The window is 400×300 logical units; --other is not a recognised switch
  // but is still passed through.
  EXPECT_EQ(root["description"], "width=400 flag=yes other=yes");
  EXPECT_EQ(root["bounds"], Json::array({0, 0, 400, 300}));
  // Fields with nothing to say are left out of a node rather than written as null or empty.
  EXPECT_FALSE(root.contains("id"));
  EXPECT_FALSE(root.contains("value"));
  EXPECT_FALSE(root.contains("states"));
  const Json& toggle = root["children"][0];
  EXPECT_EQ(toggle["role"], "toggle button");
  EXPECT_EQ(toggle["id"], "test.toggle");
  EXPECT_EQ(toggle["bounds"], Json::array({10, 10, 60, 60}));
  EXPECT_FALSE(toggle.contains("children"));
  const Json& first = root["children"][1]["children"][0];
  EXPECT_EQ(first, Json({{"role", "list item"}, {"position", {1, 2}}}));
  EXPECT_EQ(root["children"][1]["children"][1]["position"], Json::array({2, 2}));

  // quit is answered before the application exits, and the exit status must be 0.
  EXPECT_EQ(client_->request({{"op", "quit"}}), Json({{"ok", true}}));
  EXPECT_EQ(child_->wait(), 0);
}

TEST_F(AutomationEndToEnd, ActionsAndInputReachTheWidget) {
  // An action without "kind" toggles test.toggle: it is handled and the next tree lists the toggle
  // as selected. Asking it to take focus is answered but not handled.
  EXPECT_EQ(client_->request({{"op", "action"}, {"id", "test.toggle"}}),
            Json({{"ok", true}, {"handled", true}}));
  const Json tree = client_->request({{"op", "tree"}});
  EXPECT_EQ(tree["tree"]["children"][0]["states"], Json::array({"selected"}));
  EXPECT_EQ(client_->request({{"op", "action"}, {"id", "test.toggle"}, {"kind", "focus"}}),
            Json({{"ok", true}, {"handled", false}}));
  EXPECT_EQ(client_->request({{"op", "action"}, {"id", "nope"}, {"kind", "toggle"}})["handled"],
            false);
  const Json bad_kind = client_->request({{"op", "action"}, {"id", "x"}, {"kind", "poke"}});
  EXPECT_EQ(bad_kind["ok"], false);
  EXPECT_EQ(bad_kind["error"], "unknown action kind: poke");
  EXPECT_EQ(client_->request({{"op", "action"}, {"id", "x"}, {"kind", "set_value"}})["ok"], false);

  struct Case {
    Json request;
    std::vector<std::string> log;
  };
  // Each request's effect is read back from the widget's log. The modifier numbers follow from the
  // cases: shift alone gives 1, ctrl alone gives 2, so ctrl plus shift gives 3, and alt plus super
  // gives 12.
  const Case cases[] = {
      {{{"op", "key"}, {"key", "Return"}, {"mods", {"ctrl"}}},
       {"key-down 1 char=0 mods=2", "key-up 1 char=0 mods=2"}},
      {{{"op", "key"}, {"key", "N"}, {"mods", {"ctrl", "shift"}}},
       {"key-down 0 char=110 mods=3", "key-up 0 char=110 mods=3"}},
      {{{"op", "key"}, {"key", "BackSpace"}},
       {"key-down 4 char=0 mods=0", "key-up 4 char=0 mods=0"}},
      {{{"op", "key"}, {"key", "PageDown"}, {"mods", {"alt", "super"}}},
       {"key-down 13 char=0 mods=12", "key-up 13 char=0 mods=12"}},
      {{{"op", "text"}, {"text", "héllo ·"}}, {"text héllo ·"}},
      {{{"op", "pointer"}, {"kind", "move"}, {"x", 12.5}, {"y", 30}}, {"move 12.5,30 mods=0"}},
      {{{"op", "pointer"},
        {"kind", "press"},
        {"x", 5},
        {"y", 6},
        {"button", "right"},
        {"clicks", 2},
        {"mods", {"shift"}}},
       {"press 5,6 button=2 clicks=2 mods=1"}},
      {{{"op", "pointer"}, {"kind", "release"}, {"x", 5}, {"y", 6}},
       {"release 5,6 button=0 mods=0"}},
      {{{"op", "wheel"}, {"x", 100}, {"y", 50}, {"lines_y", -3}, {"mods", {"ctrl"}}},
       {"wheel 100,50 lines 0,-3 mods=2"}},
  };
  // log_lines also empties the log, so each case is compared only with the entries it caused.
  for (const Case& c : cases) {
    const Json answer = client_->request(c.request);
    EXPECT_EQ(answer["ok"], true) << c.request.dump() << " → " << answer.dump();
    EXPECT_EQ(log_lines(*client_), c.log) << c.request.dump();
  }
  // Each of these must fail with a string error, and the empty log checked afterwards shows none
  // of them reached the widget.
  for (const Json& bad :
       {Json{{"op", "key"}, {"key", "NoSuchKey"}},
        Json{{"op", "key"}, {"key", "a"}, {"mods", {"hyper"}}},
        Json{{"op", "pointer"}, {"kind", "drag"}, {"x", 1}, {"y", 1}},
        Json{{"op", "pointer"}, {"kind", "move"}, {"x", "1"}, {"y", 1}}, Json{{"op", "text"}}}) {
    const Json answer = client_->request(bad);
    EXPECT_EQ(answer["ok"], false) << bad.dump();
    EXPECT_TRUE(answer["error"].is_string()) << bad.dump();
  }
  EXPECT_TRUE(log_lines(*client_).empty());
}

// Each malformed line, including an empty one, gets its own error answer on the same connection,
// which then keeps serving.
TEST_F(AutomationEndToEnd, MalformedLinesAreAnsweredAndTheConnectionStaysOpen) {
  for (const std::string& line :
       {std::string("not json"), std::string("[1,2]"), std::string("{\"op\":5}"),
        std::string("{\"op\":\"nope\"}"), std::string("{\"op\":\"tree\""), std::string("")}) {
    client_->send_line(line);
    const Json answer = Json::parse(client_->read_line());
    EXPECT_EQ(answer["ok"], false) << line;
    EXPECT_TRUE(answer["error"].is_string()) << line;
  }
  // A line longer than the limit is refused without taking the memory.
  client_->send_line("{\"op\":\"text\",\"text\":\"" +
                     std::string(AutomationServer::MAX_LINE + 10, 'x') + "\"}");
  // The line holds MAX_LINE + 10 x's plus the JSON around them, so it exceeds MAX_LINE and gets
  // this exact refusal; the tree request below then shows the connection still reads whole lines
  // after it.
  EXPECT_EQ(Json::parse(client_->read_line()),
            Json({{"ok", false}, {"error", "request line too long"}}));
  // Commands name what they miss.
  EXPECT_EQ(client_->request({{"op", "resolve"}}),
            Json({{"ok", false}, {"error", "\"id\" must be a string"}}));
  EXPECT_EQ(client_->request({{"op", "run_verb"}, {"resource", "database"}}),
            Json({{"ok", false}, {"error", "\"verb\" must be a string"}}));
  EXPECT_EQ(client_->request({{"op", "resolve"}, {"id", "nowhere"}}),
            Json({{"ok", false}, {"error", "no resource with id nowhere"}}));
  EXPECT_EQ(client_->request({{"op", "document"}})["ok"], false);
  EXPECT_EQ(client_->request({{"op", "tree"}})["ok"], true);
}

TEST_F(AutomationEndToEnd, SettleWaitsWithoutBlockingOtherConnections) {
  // Idle: settle answers at once, and no frame is drawn while nothing changes.
  EXPECT_EQ(client_->request({{"op", "settle"}, {"timeout_ms", 2000}}), Json({{"ok", true}}));
  // Two readings of the frame counter 300 ms apart must match: an idle application draws no
  // frames, even while tree requests come in.
  const std::string frames = frames_value(*client_);
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(frames_value(*client_), frames);

  // Setting test.busy to 2000 keeps the widget busy long enough that a settle with a 50 ms limit
  // fails with an error.
  EXPECT_EQ(client_->request({{"op", "action"},
                              {"id", "test.busy"},
                              {"kind", "set_value"},
                              {"value", "2000"}})["handled"],
            true);
  const Json late = client_->request({{"op", "settle"}, {"timeout_ms", 50}});
  EXPECT_EQ(late["ok"], false);
  EXPECT_TRUE(late["error"].is_string());

  // While this connection waits, a second one is served.
  const auto start = std::chrono::steady_clock::now();
  // Both lines go out before any answer is read, so the tree request waits behind the settle on
  // this connection while the second client's tree is answered at once.
  client_->send_line(Json({{"op", "settle"}, {"timeout_ms", 5000}}).dump());
  client_->send_line(Json({{"op", "tree"}}).dump());
  Client other(socket_);
  ASSERT_TRUE(other.connected());
  EXPECT_EQ(other.request({{"op", "tree"}})["ok"], true);
  // Well before the 2 s of busy work end, even on a loaded machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms);
  // Answers on the waiting connection come in request order.
  EXPECT_EQ(Json::parse(client_->read_line()), Json({{"ok", true}}));
  // The settle answer comes only after at least 1000 ms, and the tree answer sent after it only
  // follows it.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1000ms);
  EXPECT_TRUE(Json::parse(client_->read_line()).contains("tree"));
  // Frames kept coming while busy.
  EXPECT_GT(std::stoi(frames_value(*client_)), std::stoi(frames) + 5);
}

TEST_F(AutomationEndToEnd, ScreenshotWritesTheCurrentFrame) {
  const std::string png = temp_path("shot.png");
  EXPECT_EQ(client_->request({{"op", "screenshot"}, {"path", png}})["ok"], true);
  // Pixel (30, 30) lies inside the toggle, whose bounds are 10,10,60,60: fully green before the
  // toggle action and fully red after it.
  auto shot = read_png(png, 30, 30);
  ASSERT_TRUE(shot);
  EXPECT_EQ(std::get<0>(*shot), 400);
  EXPECT_EQ(std::get<1>(*shot), 300);
  EXPECT_EQ(std::get<2>(*shot).g, 255);

  client_->request({{"op", "action"}, {"id", "test.toggle"}});
  EXPECT_EQ(client_->request({{"op", "screenshot"}, {"path", png}})["ok"], true);
  shot = read_png(png, 30, 30);
  ASSERT_TRUE(shot);
  EXPECT_EQ(std::get<2>(*shot).r, 255);
  EXPECT_EQ(std::get<2>(*shot).g, 0);
  std::filesystem::remove(png);

  // A path in a directory that does not exist is answered with ok false instead of ending the
  // application.
  const Json failed = client_->request({{"op", "screenshot"}, {"path", "/nonexistent/dir/x.png"}});
  EXPECT_EQ(failed["ok"], false);
}

TEST_F(AutomationEndToEnd, OperationsStartAndPoll) {
  // mode 1 is logged as "tracked"; the answer carries an id of 32 lowercase hex characters, which
  // the polls below use.
  const Json started = client_->request(
      {{"op", "start_operation"}, {"mode", 1}, {"kind", "test.pending"}, {"payload", "{\"a\":1}"}});
  ASSERT_EQ(started["ok"], true) << started.dump();
  EXPECT_EQ(started["result"], "pending");
  const std::string id = started["id"];
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(log_lines(*client_),
            std::vector<std::string>{"start test.pending mode=tracked {\"a\":1}"});

  // The first poll of the pending operation answers "nothing"; polling again with cancel false
  // answers "completed".
  EXPECT_EQ(client_->request({{"op", "poll_operation"}, {"id", id}}),
            Json({{"ok", true}, {"result", "nothing"}}));
  EXPECT_EQ(client_->request({{"op", "poll_operation"}, {"id", id}, {"cancel", false}}),
            Json({{"ok", true}, {"result", "completed"}, {"connects_or_browses", true}}));

  const Json second =
      client_->request({{"op", "start_operation"}, {"kind", "test.pending"}, {"payload", "{}"}});
  EXPECT_NE(second["id"], started["id"]);
  // A second operation gets a different id, and polling it with cancel true answers
  // "cancel_accepted".
  EXPECT_EQ(client_->request({{"op", "poll_operation"}, {"id", second["id"]}, {"cancel", true}}),
            Json({{"ok", true}, {"result", "cancel_accepted"}, {"message", "cancelled"}}));

  const Json failed = client_->request({{"op", "start_operation"}, {"kind", "test.fail"}});
  EXPECT_EQ(failed["result"], "error");
  EXPECT_EQ(failed["error"], "boom");
  EXPECT_EQ(client_->request({{"op", "start_operation"}, {"kind", "other"}})["result"],
            "not_handled");
  EXPECT_EQ(client_->request({{"op", "poll_operation"}, {"id", std::string(32, '0')}})["ok"],
            false);

  // The mode arrives as a number and reaches the application as its enum;
  // anything but 0, 1 and 2 is refused before the application sees it.
  (void)log_lines(*client_);
  (void)client_->request({{"op", "start_operation"}, {"mode", 2}, {"kind", "other"}});
  (void)client_->request({{"op", "start_operation"}, {"mode", 0}, {"kind", "other"}});
  // mode 2 reaches the application as "background" and mode 0 as "immediate"; with no payload each
  // log entry ends in a space.
  EXPECT_EQ(log_lines(*client_), (std::vector<std::string>{"start other mode=immediate ",
                                                           "start other mode=background "}));
  // 3, -1, the string "1" and 1.5 are all refused, and the empty log after them shows the
  // application never saw these requests.
  for (const Json& mode : {Json(3), Json(-1), Json("1"), Json(1.5)}) {
    const Json refused =
        client_->request({{"op", "start_operation"}, {"mode", mode}, {"kind", "test.pending"}});
    EXPECT_EQ(refused["ok"], false) << mode.dump();
  }
  EXPECT_TRUE(log_lines(*client_).empty());
  EXPECT_EQ(client_->request({{"op", "poll_operation"}, {"id", "xyz"}})["ok"], false);
}

TEST(ThemeSwitch, TheWidgetSwitchesTheThemeAndFollowingReturnsToTheStart) {
  // VUMO_THEME=light fixes the starting theme, and "follow" must return to it.
  const std::string socket = temp_path("theme");
  // VUMO_THEME wins: the desktop's preference is not even asked.
  Child child({"SDL_VIDEODRIVER=offscreen", "VUMO_AUTOMATION_SOCKET=" + socket, "VUMO_THEME=light"},
              {});
  Client client(socket);
  ASSERT_TRUE(client.connected());
  // settle runs first so the tree read afterwards shows the theme after the switch has been
  // applied.
  const auto theme = [&client] {
    client.request({{"op", "settle"}});
    const Json tree = client.request({{"op", "tree"}});
    for (const Json& node : tree["tree"]["children"]) {
      if (node.value("id", "") == "test.theme") return node.value("value", "");
    }
    return std::string();
  };
  const auto ask = [&client](const char* choice) {
    return client.request(
        {{"op", "action"}, {"id", "test.theme"}, {"kind", "set_value"}, {"value", choice}});
  };
  EXPECT_EQ(theme(), "light");
  // Each pair is the choice sent and the theme expected after it: toggle flips light to dark and
  // back, "dark" sets dark, "follow" returns to light.
  const std::pair<const char*, const char*> steps[] = {
      {"toggle", "dark"}, {"toggle", "light"}, {"dark", "dark"}, {"follow", "light"}};
  for (const auto& [choice, expected] : steps) {
    EXPECT_EQ(ask(choice)["handled"], true) << choice;
    EXPECT_EQ(theme(), expected) << choice;
  }
  client.request({{"op", "quit"}});
  EXPECT_EQ(child.wait(), 0);
  std::filesystem::remove(socket);
}

TEST(Screenshot, RendersTheFirstSettledFrameWithoutADisplay) {
  // With no display variables, no video driver and no automation socket, the child must render on
  // its own, write the PNG and exit 0.
  const std::string png = temp_path("settled.png");
  // Busy (blue box) for 300 ms after start; the picture must show it idle.
  Child child({"VUMO_SCREENSHOT=" + png, "VUMO_WINDOW_SIZE=320x200", "VUMO_HOST_TEST_BUSY_MS=300"},
              {}, {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "VUMO_AUTOMATION_SOCKET"});
  EXPECT_EQ(child.wait(), 0);
  const auto shot = read_png(png, 30, 30);
  ASSERT_TRUE(shot);
  EXPECT_EQ(std::get<0>(*shot), 320);
  EXPECT_EQ(std::get<1>(*shot), 200);
  // Blue 0 and green 255 at (30, 30) mean the picture shows the idle widget, not the blue box
  // drawn while busy for the first 300 ms.
  EXPECT_EQ(std::get<2>(*shot).b, 0);
  EXPECT_EQ(std::get<2>(*shot).g, 255);
  std::filesystem::remove(png);
}

TEST(Screenshot, UnwritablePathExitsNonZero) {
  // An unwritable screenshot path must end the process with status 1.
  Child child({"VUMO_SCREENSHOT=/nonexistent/dir/x.png"}, {},
              {"DISPLAY", "WAYLAND_DISPLAY", "VUMO_AUTOMATION_SOCKET"});
  EXPECT_EQ(child.wait(), 1);
}

// --- the socket and the dispatcher, in process ------------------------------

TEST(AutomationSocket, ReplacesAStaleSocketButNeverAnotherFileOrALiveSocket) {
  // A regular file at the path is refused and left in place; a socket file with no listener is
  // replaced; a socket with a live listener is refused; and the server removes its file when
  // destroyed.
  const std::string path = temp_path("stale");
  { std::ofstream(path) << "keep me"; }
  auto refused = AutomationServer::listen(path, [] {});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().find("not a socket"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_regular_file(path));
  std::filesystem::remove(path);

  // A socket file left behind by a process that died.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  // Binding creates the socket file, and closing the descriptor leaves that file with nobody
  // listening, as a crashed program would.
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(fd);
  {
    auto server = AutomationServer::listen(path, [] {});
    ASSERT_TRUE(server) << server.error();
    Client client(path, 2s);
    EXPECT_TRUE(client.connected());
    // A second program may not take the socket of a running one.
    auto second = AutomationServer::listen(path, [] {});
    ASSERT_FALSE(second);
    EXPECT_NE(second.error().find("in use"), std::string::npos);
    Client still(path, 2s);
    EXPECT_TRUE(still.connected());
  }
  EXPECT_FALSE(std::filesystem::exists(path));  // removed on shutdown
}

// Connection 1's first request is deferred until `ready` is set, so its echo and its Closed wait
// behind it; connection 2's requests are answered meanwhile.
TEST(AutomationDispatcher, DeferredAnswersKeepTheirConnectionInOrder) {
  AutomationDispatcher dispatcher;
  bool ready = false;
  dispatcher.set_handler("wait", [&ready](const Json&) -> AutomationOutcome {
    return AutomationDeferred([&ready]() -> std::optional<Json> {
      if (!ready) return std::nullopt;
      return Json{{"waited", true}};
    });
  });
  dispatcher.set_handler("echo", [](const Json& r) -> AutomationOutcome {
    return Json{{"echo", r.at("v")}};
  });
  std::vector<std::pair<std::uint64_t, std::string>> sent;
  std::vector<std::uint64_t> finished;
  const auto run = [&] {
    // A budget no loaded machine can spend: this checks order, not time.
    dispatcher.run([&](std::uint64_t c, std::string line) { sent.emplace_back(c, line); },
                   [&](std::uint64_t c) { finished.push_back(c); }, std::chrono::hours(1));
  };
  using K = AutomationIncoming::Kind;
  dispatcher.receive({1, K::Line, R"({"op":"wait"})"});
  dispatcher.receive({1, K::Line, R"({"op":"echo","v":1})"});
  dispatcher.receive({1, K::Closed, ""});
  dispatcher.receive({2, K::Line, R"({"op":"echo","v":2})"});
  dispatcher.receive({2, K::Line, R"({"op":"echo"})"});
  dispatcher.receive({2, K::Overlong, ""});
  run();
  EXPECT_TRUE(dispatcher.waiting());
  ASSERT_EQ(sent.size(), 3u);
  // Connection 2 gets its echo, an error for the request without "v" (r.at throws), and the
  // overlong refusal, all in its own order.
  EXPECT_EQ(sent[0], (std::pair<std::uint64_t, std::string>{2, R"({"ok":true,"echo":2})"}));
  EXPECT_EQ(sent[1].first, 2u);
  EXPECT_EQ(Json::parse(sent[1].second)["ok"], false);  // missing field: an error, not a crash
  EXPECT_EQ(sent[2].second, R"({"ok":false,"error":"request line too long"})");
  // Connection 1 is not finished while its deferred answer is pending, and a second run with
  // `ready` still false adds nothing.
  EXPECT_TRUE(finished.empty());
  run();
  EXPECT_EQ(sent.size(), 3u);
  ready = true;
  run();
  // Once ready, connection 1's two answers arrive in request order, and only then is it finished;
  // connection 2 never sent Closed, so it is not finished.
  ASSERT_EQ(sent.size(), 5u);
  EXPECT_EQ(sent[3], (std::pair<std::uint64_t, std::string>{1, R"({"ok":true,"waited":true})"}));
  EXPECT_EQ(sent[4], (std::pair<std::uint64_t, std::string>{1, R"({"ok":true,"echo":1})"}));
  EXPECT_EQ(finished, std::vector<std::uint64_t>{1});
  EXPECT_FALSE(dispatcher.waiting());
}

// --- the server under load, in process --------------------------------------

// Stands in for the UI thread: takes requests when woken and answers them
// through a real dispatcher, as the event loop does. "ping" is answered
// small, "big" with 64 KiB, "stats" with the server's own accounting.
class FakeLoop {
 public:
  // The eventfd is the wake signal handed to the server, which calls it when requests arrive; the
  // handlers give the load tests answers of chosen sizes.
  FakeLoop() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    dispatcher_.set_handler("ping", [](const Json&) -> AutomationOutcome {
      return Json{{"pong", true}};
    });
    dispatcher_.set_handler("big", [](const Json&) -> AutomationOutcome {
      return Json{{"data", std::string(64 * 1024, 'x')}};
    });
    // server_ is set by serve() before the loop thread starts, so the handler always has a server
    // to read.
    dispatcher_.set_handler("stats", [this](const Json&) -> AutomationOutcome {
      const AutomationServer::Stats stats = server_->stats();
      return Json{{"accept_pauses", stats.accept_pauses}, {"connections", stats.connections}};
    });
  }
  ~FakeLoop() {
    stop();
    ::close(wake_fd_);
  }
  // The eventfd counter only has to become non-zero to wake poll; repeated writes add up and are
  // drained by one read.
  [[nodiscard]] std::function<void()> waker() const {
    return [fd = wake_fd_] {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    };
  }
  void serve(AutomationServer& server) {
    server_ = &server;
    thread_ = std::thread([this] { run(); });
  }
  // The flag is set before the wake so the loop sees it after poll returns; the joinable check
  // makes a second call, as from the destructor after Served's stop, do nothing.
  void stop() {
    if (!thread_.joinable()) return;
    stopping_ = true;
    waker()();
    thread_.join();
  }

 private:
  void run() {
    while (!stopping_) {
      // poll blocks until woken unless the dispatcher holds ready work, in which case it returns
      // at once. The read then resets the non-blocking counter and fails harmlessly when nothing
      // was signalled.
      pollfd p{wake_fd_, POLLIN, 0};
      ::poll(&p, 1, dispatcher_.has_ready() ? 0 : -1);
      std::uint64_t value = 0;
      [[maybe_unused]] const ssize_t n = ::read(wake_fd_, &value, sizeof value);
      for (AutomationIncoming& incoming : server_->take()) dispatcher_.receive(std::move(incoming));
      dispatcher_.run(
          [this](std::uint64_t c, std::string line) { server_->send(c, std::move(line)); },
          [this](std::uint64_t c) { server_->finish(c); });
    }
  }

  int wake_fd_;
  AutomationDispatcher dispatcher_;
  AutomationServer* server_ = nullptr;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// A server with its stand-in loop; the loop stops before the server goes.
struct Served {
  // loop is declared before server, so it exists when its waker is passed to listen. The
  // destructor stops the loop thread before resetting the server, because that thread calls take,
  // send and finish on it.
  Served() : path(temp_path("load")) {
    auto listening = AutomationServer::listen(path, loop.waker());
    if (!listening) throw std::runtime_error(listening.error());
    server = std::move(*listening);
    loop.serve(*server);
  }
  ~Served() {
    loop.stop();
    server.reset();
  }
  std::string path;
  FakeLoop loop;
  std::unique_ptr<AutomationServer> server;
};

std::size_t thread_count() {
  std::size_t n = 0;
  // /proc/self/task holds one entry per thread of this process.
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task"))
    ++n;
  return n;
}

// The flooder sends "big" requests without waiting and never reads. The server stops reading it
// once its budget is spent, the kernel buffers fill, and send then fails and the thread sleeps 1
// ms.
TEST(AutomationServerLoad, AClientThatNeverReadsIsNoLongerReadAndTheOthersAreServed) {
  Served served;
  Client flooder(served.path, 2s);
  ASSERT_TRUE(flooder.connected());
  std::atomic<bool> stop{false};
  std::atomic<std::size_t> flooded{0};
  std::thread flood([&] {
    const std::string request = "{\"op\":\"big\"}\n";
    while (!stop) {
      const ssize_t n =
          ::send(flooder.fd(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (n > 0) {
        flooded += static_cast<std::size_t>(n);
      } else {
        std::this_thread::sleep_for(1ms);
      }
    }
  });

  Client other(served.path, 2s);
  ASSERT_TRUE(other.connected());
  std::size_t most_queued = 0;
  // Forty pings, each with a 5 s limit, must all be answered while the flood runs, sampling the
  // server's queued bytes after each.
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(other.request({{"op", "ping"}}, 5s), Json({{"ok", true}, {"pong", true}})) << i;
    most_queued = std::max(most_queued, served.server->stats().queued_bytes);
    std::this_thread::sleep_for(10ms);
  }
  stop = true;
  flood.join();

  // What the server holds stays within one connection's budget: its
  // unanswered requests' answers on top of the high-water mark, plus one
  // read chunk.
  const std::size_t answer = 64 * 1024 + 64;
  // An answer is 64 KiB of data plus 64 bytes allowed for its JSON, 65600 bytes in all.
  EXPECT_LE(most_queued, AutomationServer::OUT_HIGH_WATER +
                             (AutomationServer::MAX_IN_FLIGHT + 1) * answer + 64 * 1024);
  // The flooder was held back by its own socket: what it got in is what the
  // kernel buffers, not what a server reading everything would have taken.
  EXPECT_LT(flooded.load(), 8u * 1024 * 1024);
  // Its answers were kept, in order, for when it reads.
  EXPECT_EQ(Json::parse(flooder.read_line())["data"].get<std::string>().size(), 64u * 1024);

  ::shutdown(flooder.fd(), SHUT_RDWR);
  // After shutting down the flooder both ways, the server must drop it and return to one
  // connection with zero queued bytes, showing every counted byte was subtracted again.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (served.server->stats().connections > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(served.server->stats().connections, 1u);
  EXPECT_EQ(served.server->stats().queued_bytes, 0u);
}

TEST(AutomationServerLoad, FiveHundredClientsShareOneThread) {
  Served served;
  // Measured after the server and its loop have started, so their threads are already counted; 500
  // connections must add none.
  const std::size_t threads_before = thread_count();
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 500; ++i) {
    clients.push_back(std::make_unique<Client>(served.path, 5s));
    ASSERT_TRUE(clients.back()->connected()) << i;
  }
  for (auto& client : clients) client->send_line(R"({"op":"ping"})");
  for (std::size_t i = 0; i < clients.size(); ++i) {
    EXPECT_EQ(clients[i]->read_line(), R"({"ok":true,"pong":true})") << i;
  }
  EXPECT_EQ(served.server->stats().connections, 500u);
  EXPECT_LE(thread_count(), threads_before);
  clients.clear();
}

// The child: a server whose process has two descriptors to spare.
int run_descriptor_starved_server(const std::string& path) {
  // Listens under path + ".starting" so the parent's retrying client cannot connect before the
  // limit is set; rename then moves the socket file into place without a descriptor. Exit codes 2,
  // 3 and 4 tell apart which step failed.
  FakeLoop loop;
  // Listening under another name until the limit is in force: the socket
  // file is renamed into place (no descriptor needed) once clients may come.
  const std::string hidden = path + ".starting";
  auto server = AutomationServer::listen(hidden, loop.waker());
  if (!server) return 2;
  loop.serve(**server);
  std::set<int> open;
  // The iterator's own descriptor is open while listing, so its number is in `open` too.
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    open.insert(std::atoi(entry.path().filename().c_str()));
  }
  // Descriptors are taken lowest first: the limit leaves two numbers free
  // (three, counting the listing's own, closed again by now).
  int limit_fd = 0;
  // Finds the smallest limit with two free numbers below it. If 0 to 6 are in use and the listing
  // took 7, the free numbers are 8 and 9, limit_fd ends at 10, and 7, 8 and 9 can be opened.
  for (int free = 0; free < 2; ++limit_fd) {
    if (!open.contains(limit_fd)) ++free;
  }
  rlimit limit{};
  ::getrlimit(RLIMIT_NOFILE, &limit);
  limit.rlim_cur = static_cast<rlim_t>(limit_fd);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 3;
  if (::rename(hidden.c_str(), path.c_str()) != 0) return 4;
  // Never returns; the parent's Child destructor kills the process.
  for (;;) std::this_thread::sleep_for(1s);
}

// The command name in /proc/pid/stat may hold spaces or parentheses, so parsing starts after the
// last ')'. utime plus stime is the CPU used so far, in clock ticks.
long cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  long ticks = 0;
  // utime and stime are fields 14 and 15; the text after ")" starts at field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stol(field);
  }
  return ticks;
}

// Twelve clients connect; the starved server can accept only a few, and the rest wait in the
// listen backlog, where connect has already succeeded.
TEST(AutomationServerLoad, OutOfDescriptorsAcceptingPausesWithoutSpinningAndResumes) {
#if defined(__SANITIZE_ADDRESS__)
  // The child runs itself out of descriptors on purpose; the address
  // sanitizer's runtime needs descriptors of its own and fails first there.
  // The optimised build runs this test.
  GTEST_SKIP() << "runs out of descriptors, which the sanitizer runtime needs";
#endif
  const std::string path = temp_path("starved");
  Child child({"VUMO_HOST_TEST_STARVED_SOCKET=" + path}, {});
  std::vector<std::unique_ptr<Client>> clients;
  // Only the first client gets 10 s, to cover the child's start-up; by then the socket exists, and
  // 2 s is enough for the others.
  clients.push_back(std::make_unique<Client>(path, 10s));
  ASSERT_TRUE(clients.back()->connected());
  for (int i = 1; i < 12; ++i) clients.push_back(std::make_unique<Client>(path, 2s));
  std::this_thread::sleep_for(200ms);  // the child accepts what it can
  for (auto& client : clients) client->send_line(R"({"op":"ping"})");

  const long before = cpu_ticks(child.pid());
  std::this_thread::sleep_for(1s);
  const long used = cpu_ticks(child.pid()) - before;
  const long per_second = ::sysconf(_SC_CLK_TCK);
  // With 100 ticks per second the limit is 10 ticks: a loop that kept retrying accept would use
  // far more.
  EXPECT_LT(used, per_second / 10) << "ticks of CPU in one second while out of descriptors";

  // Served a few at a time: each closed client frees a descriptor for the
  // next one waiting in the backlog.
  std::size_t answered = 0;
  bool some_waited = false;
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  // Each pass reads every remaining client for up to 50 ms. An answered client is closed, which
  // frees a descriptor so the server can accept the next waiting client once its accept pause
  // ends.
  while (answered < clients.size() && std::chrono::steady_clock::now() < deadline) {
    std::size_t round = 0;
    for (auto& client : clients) {
      if (!client) continue;
      const std::string line = client->read_line(50ms);
      if (line.empty()) continue;
      EXPECT_EQ(line, R"({"ok":true,"pong":true})");
      // This is the last client still unanswered; it asks for stats, which must show at least one
      // accept pause.
      if (answered + round + 1 == clients.size()) {
        client->send_line(R"({"op":"stats"})");
        EXPECT_GT(Json::parse(client->read_line())["accept_pauses"].get<int>(), 0);
      }
      client.reset();
      ++round;
    }
    // A pass that answered some clients while others remained shows they were not all served at
    // once.
    if (round > 0 && answered + round < clients.size()) some_waited = true;
    answered += round;
  }
  EXPECT_EQ(answered, clients.size());
  EXPECT_TRUE(some_waited);
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vumo_ui

// Tests of the file portal: the answer channel with injected pickers, the
// fixed answer of VUMO_PICK_PATH, the thread name, the in-window fallback,
// and the desktop portal picker against a fake portal on a private bus.
#include "host/portal/file_portal.h"
#include "host/portal/private_bus_test_support.h"
#include "host/portal/save_prompt_view.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace vumo_ui {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls until the receiver leaves Pending (or 10 s pass).
PickReply wait_for(PickReceiver& receiver) {
  // On timeout the result is pending, so a failing expectation prints a pending reply instead of
  // hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < deadline) {
    PickReply reply = receiver.try_receive();
    if (reply.kind != PickReply::Kind::Pending) return reply;
    std::this_thread::sleep_for(2ms);
  }
  return PickReply::pending();
}

// The shared request used by most tests. Its 20-byte thread name exercises the truncation that
// ThreadNamesFitTheSystemLimit checks.
PickRequest csv_request() {
  return std::move(PickRequest::save("Export query results", "Export CSV", "query-results.csv")
                       .filter(FileFilter::named("CSV (comma-separated values)").glob("*.csv"))
                       .thread_name("db-client-export-csv"));
}

class FilePortalTest : public ::testing::Test {
 protected:
  // The variable is process-wide and short-circuits every request, so it is cleared on both sides
  // of each test.
  void SetUp() override { ::unsetenv("VUMO_PICK_PATH"); }
  void TearDown() override { ::unsetenv("VUMO_PICK_PATH"); }
};

TEST_F(FilePortalTest, ThreadNamesFitTheSystemLimit) {
  struct Case {
    std::string name;
    std::string expected;
  };
  // Thread names are capped at 15 bytes plus NUL. In the last case "abcdefghijklmn" is 14 bytes
  // and é is 2 UTF-8 bytes (bytes 15 and 16), so é is dropped whole rather than cut in half, and
  // the trailing x goes with it.
  const std::vector<Case> cases = {
      {"db-client-export-csv", "db-client-expor"},
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"abcdefghijklmn\u00e9x", "abcdefghijklmn"},  // é would straddle byte 15
  };
  for (const auto& c : cases) EXPECT_EQ(thread_name_for_system(c.name), c.expected) << c.name;
}

// Each picker outcome must reach the receiver exactly once, followed by closed. A pending result
// from the picker is delivered as closed, and a thrown exception becomes an error carrying the
// exception's message.
TEST_F(FilePortalTest, InjectedPickerAnswersReachTheReceiverOnce) {
  const PickReply boom = PickReply::error("picker threw: boom");
  struct Case {
    std::string name;
    Picker picker;
    PickReply expected;
  };
  const std::vector<Case> cases = {
      {"path", [](const PickContext&) { return PickReply::path("/tmp/out.csv"); },
       PickReply::path("/tmp/out.csv")},
      {"cancel", [](const PickContext&) { return PickReply::cancelled(); }, PickReply::cancelled()},
      {"error", [](const PickContext&) { return PickReply::error("portal broke"); },
       PickReply::error("portal broke")},
      {"closed", [](const PickContext&) { return PickReply::closed(); }, PickReply::closed()},
      {"pending means nothing more", [](const PickContext&) { return PickReply::pending(); },
       PickReply::closed()},
      {"throws",
       [](const PickContext&) -> PickReply { throw std::runtime_error("picker threw: boom"); },
       boom},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PickReceiver receiver = csv_request().picker(c.picker).send();
    EXPECT_EQ(wait_for(receiver), c.expected);
    // After the one answer the channel reports closed, never the same answer again.
    EXPECT_EQ(receiver.try_receive(), PickReply::closed());
  }
}

// The picker runs on another thread, so what it sees is written under the mutex and read only
// after the reply has arrived.
TEST_F(FilePortalTest, PickerRunsOnTheNamedThreadWithTheDialog) {
  std::mutex mutex;
  std::string thread_name;
  SaveDialog seen;
  PickReceiver receiver = csv_request()
                              .picker([&](const PickContext& context) {
                                // 32 bytes is more than the 16-byte system limit, so the name read
                                // back is never truncated here.
                                char name[32] = {};
                                ::pthread_getname_np(::pthread_self(), name, sizeof name);
                                std::lock_guard lock(mutex);
                                thread_name = name;
                                seen = context.dialog;
                                return PickReply::cancelled();
                              })
                              .send();
  ASSERT_EQ(wait_for(receiver), PickReply::cancelled());
  std::lock_guard lock(mutex);
  // The 20-byte name is cut to its first 15 bytes.
  EXPECT_EQ(thread_name, "db-client-expor");
  EXPECT_EQ(seen.title, "Export query results");
  EXPECT_EQ(seen.accept_label, "Export CSV");
  EXPECT_EQ(seen.suggested_name, "query-results.csv");
  ASSERT_EQ(seen.filters.size(), 1u);
  EXPECT_EQ(seen.filters[0].name(), "CSV (comma-separated values)");
  EXPECT_EQ(seen.filters[0].patterns(), std::vector<std::string>{"*.csv"});
}

TEST_F(FilePortalTest, PickPathVariableAnswersAtOnceWithoutAsking) {
  ::setenv("VUMO_PICK_PATH", "/tmp/automation.csv", 1);
  std::atomic<bool> asked{false};
  PickReceiver receiver = csv_request()
                              .picker([&](const PickContext&) {
                                asked = true;
                                return PickReply::cancelled();
                              })
                              .send();
  // No wait_for is needed: the fixed path is already available when send returns, and the picker
  // is never started.
  EXPECT_EQ(receiver.try_receive(), PickReply::path("/tmp/automation.csv"));
  EXPECT_EQ(receiver.try_receive(), PickReply::closed());
  EXPECT_FALSE(asked);
}

TEST_F(FilePortalTest, DroppedReceiverTellsTheWaitingPicker) {
  std::atomic<bool> noticed{false};
  {
    // The receiver lives only in this block. Leaving the block drops it while the picker is still
    // polling abandoned.
    PickReceiver receiver =
        csv_request()
            .picker([&](const PickContext& context) {
              const auto deadline = std::chrono::steady_clock::now() + 10s;
              while (!context.abandoned() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(1ms);
              }
              noticed = context.abandoned();
              return PickReply::cancelled();
            })
            .send();
    // The picker is still waiting, so nothing has been answered yet.
    EXPECT_EQ(receiver.try_receive(), PickReply::pending());
  }
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!noticed && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(noticed);
}

TEST_F(FilePortalTest, WithoutPortalTheWindowPromptAnswers) {
  SavePromptQueue queue;
  const Picker no_portal = [](const PickContext&) { return PickReply::needs_prompt("no bus"); };

  // No window: an error instead of waiting for ever.
  PickReceiver lonely = csv_request().picker(no_portal).prompts(queue).send();
  // With no window attached, the picker's needs_prompt text is wrapped into an error instead of
  // being queued.
  EXPECT_EQ(wait_for(lonely), PickReply::error("no file chooser is available: no bus"));

  std::atomic<int> wakes{0};
  // The wake callback counts how many prompts are queued while a window is attached.
  queue.attach([&] { ++wakes; });
  // Polls the queue for up to 10 s and returns an empty optional when no prompt arrives.
  const auto take = [&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    for (;;) {
      if (auto prompt = queue.take()) return prompt;
      if (std::chrono::steady_clock::now() > deadline) return std::optional<SavePrompt>();
      std::this_thread::sleep_for(1ms);
    }
  };
  struct Case {
    std::string name;
    std::function<void(SavePrompt&)> act;
    PickReply expected;
  };
  const std::vector<Case> cases = {
      {"typed path", [](SavePrompt& p) { p.answer("/home/u/out.csv"); },
       PickReply::path("/home/u/out.csv")},
      {"empty path", [](SavePrompt& p) { p.answer(""); }, PickReply::cancelled()},
      {"cancel", [](SavePrompt& p) { p.cancel(); }, PickReply::cancelled()},
      {"dropped", [](SavePrompt& p) { SavePrompt gone = std::move(p); }, PickReply::closed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PickReceiver receiver = csv_request().picker(no_portal).prompts(queue).send();
    auto prompt = take();
    ASSERT_TRUE(prompt);
    EXPECT_EQ(prompt->dialog().title, "Export query results");
    EXPECT_EQ(prompt->dialog().suggested_name, "query-results.csv");
    EXPECT_EQ(receiver.try_receive(), PickReply::pending());
    c.act(*prompt);
    EXPECT_EQ(receiver.try_receive(), c.expected);
  }
  // One wake for each of the four cases; the request made before attach queued nothing.
  EXPECT_EQ(wakes, 4);

  // Detaching drops what is queued: the receiver closes.
  PickReceiver receiver = csv_request().picker(no_portal).prompts(queue).send();
  while (wakes < 5) std::this_thread::sleep_for(1ms);
  // Waiting for the fifth wake makes sure the prompt is queued before detaching, so detach is the
  // step that drops it and closes the receiver.
  queue.detach();
  EXPECT_EQ(receiver.try_receive(), PickReply::closed());
}

TEST_F(FilePortalTest, ThePromptAsksBeforeReplacingAFile) {
  SavePromptQueue queue;
  queue.attach([] {});
  const Picker no_portal = [](const PickContext&) { return PickReply::needs_prompt("no bus"); };
  // mkdtemp fills in the X's of this writable buffer in place.
  char folder[] = "/tmp/dbc-prompt.XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string existing = std::string(folder) + "/old.csv";
  { std::ofstream(existing) << "old"; }

  PickReceiver receiver = csv_request().picker(no_portal).prompts(queue).send();
  SavePromptView view;
  // Up to 10000 polls 1 ms apart, roughly 10 s, for the queued prompt to open the view.
  for (int i = 0; i < 10000 && !view.is_open(); ++i) {
    view.poll(queue);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(view.is_open());
  const Event enter{KeyPress{Key::Enter}, 0};
  ASSERT_TRUE(view.action("save-prompt.path", ActionKind::SetValue, existing));
  // The path exists and the dialog is a save, so Enter raises a replace question instead of
  // answering.
  view.handle_event(enter);  // asks first
  EXPECT_EQ(view.replacing(), existing);
  EXPECT_EQ(receiver.try_receive(), PickReply::pending());
  view.handle_event(Event{KeyPress{Key::Escape}, 0});  // takes the question back
  EXPECT_TRUE(view.is_open());
  EXPECT_EQ(view.replacing(), std::nullopt);
  view.handle_event(enter);
  // The first Enter asks again and the second confirms, which answers the receiver and closes the
  // view.
  view.handle_event(enter);  // confirmed
  EXPECT_FALSE(view.is_open());
  EXPECT_EQ(receiver.try_receive(), PickReply::path(existing));

  // A new file is answered at once.
  PickReceiver fresh = csv_request().picker(no_portal).prompts(queue).send();
  for (int i = 0; i < 10000 && !view.is_open(); ++i) {
    view.poll(queue);
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_TRUE(
      view.action("save-prompt.path", ActionKind::SetValue, std::string(folder) + "/new.csv"));
  view.handle_event(enter);
  EXPECT_EQ(fresh.try_receive(), PickReply::path(std::string(folder) + "/new.csv"));

  // Opening takes an existing file without a question.
  PickReceiver opened =
      PickRequest::open("Open SQLite database", "Open").picker(no_portal).prompts(queue).send();
  for (int i = 0; i < 10000 && !view.is_open(); ++i) {
    view.poll(queue);
    std::this_thread::sleep_for(1ms);
  }
  // In Open mode an existing file is the expected case, so Enter answers at once and replacing()
  // stays empty.
  ASSERT_TRUE(view.action("save-prompt.path", ActionKind::SetValue, existing));
  view.handle_event(enter);
  EXPECT_EQ(view.replacing(), std::nullopt);
  EXPECT_EQ(opened.try_receive(), PickReply::path(existing));
  // The temporary folder is removed and the window detached so later tests start without them.
  std::filesystem::remove_all(folder);
  queue.detach();
}

// ---- The desktop portal picker against a fake portal on a private bus ----------------------

// Plays org.freedesktop.portal.Desktop's FileChooser on its own thread.
class FakePortal {
 public:
  // Answer returns the request handle and then emits Response. Refuse fails the call with a D-Bus
  // error. Vanish returns the handle and releases the bus name 100 ms later. Silent returns the
  // handle and never answers, so only Close ends the request.
  enum class Mode { Answer, Refuse, Vanish, Silent };

  // The portal thread is started and the constructor waits up to 10 s for the name to be owned or
  // to fail. Tests then check owns_name().
  FakePortal(std::string address, Mode mode, guint32 response = 0, std::string uri = {})
      : address_(std::move(address)), mode_(mode), response_(response), uri_(std::move(uri)) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return state_ != State::Starting; });
  }
  // Quits the portal's loop and joins its thread, which releases the name and closes the
  // connection.
  ~FakePortal() {
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  [[nodiscard]] bool owns_name() {
    std::lock_guard lock(mutex_);
    return state_ == State::Owned;
  }

  // What the last SaveFile or OpenFile call carried.
  std::string method, title, current_name, accept_label;
  // Written on the portal thread during the call; the tests read them only after the picker has
  // returned.
  std::vector<std::pair<std::string, std::vector<std::string>>> filters;
  std::atomic<bool> close_called{false};

 private:
  enum class State { Starting, Owned, Failed };

  // FileChooser is interface 0, registered at the portal path. Request is interface 1, registered
  // per request path in on_call.
  static constexpr char XML[] =
      "<node><interface name='org.freedesktop.portal.FileChooser'>"
      "<method name='SaveFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "<method name='OpenFile'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='a{sv}' direction='in'/><arg type='o' direction='out'/></method>"
      "</interface><interface name='org.freedesktop.portal.Request'>"
      "<method name='Close'/></interface></node>";

  void set_state(State s) {
    std::lock_guard lock(mutex_);
    state_ = s;
    changed_.notify_all();
  }

  void run() {
    GMainContext* context = g_main_context_new();
    // The portal thread gets its own context, so the object calls and name callbacks dispatch from
    // loop_ on this thread.
    g_main_context_push_thread_default(context);
    loop_ = g_main_loop_new(context, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection_ == nullptr) {
      set_state(State::Failed);
    } else {
      node_ = g_dbus_node_info_new_for_xml(XML, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                        node_->interfaces[0], &vtable, this, nullptr, nullptr);
      // The acquired callback marks Owned. The lost callback marks Failed only while still
      // Starting, so a name given up later (Vanish) leaves the state unchanged.
      owner_ = g_bus_own_name_on_connection(
          connection_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer self) {
            static_cast<FakePortal*>(self)->set_state(State::Owned);
          },
          [](GDBusConnection*, const gchar*, gpointer self) {
            auto* portal = static_cast<FakePortal*>(self);
            std::lock_guard lock(portal->mutex_);
            if (portal->state_ == State::Starting) portal->state_ = State::Failed;
            portal->changed_.notify_all();
          },
          this, nullptr);
      g_main_loop_run(loop_);
      if (owner_ != 0) g_bus_unown_name(owner_);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
      g_dbus_node_info_unref(node_);
    }
    // Drains callbacks left by the teardown before the context is released.
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }

  static void on_call(GDBusConnection* connection, const gchar* sender, const gchar*,
                      const gchar* interface, const gchar* method, GVariant* parameters,
                      GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    // Any call on the Request interface is taken as Close: it is recorded and answered with an
    // empty reply.
    if (std::string_view(interface) == "org.freedesktop.portal.Request") {
      self->close_called = true;
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    if (std::string_view(method) != "SaveFile" && std::string_view(method) != "OpenFile") return;
    self->method = method;
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    self->title = title;
    const gchar* text = nullptr;
    if (g_variant_lookup(options, "current_name", "&s", &text)) self->current_name = text;
    if (g_variant_lookup(options, "accept_label", "&s", &text)) self->accept_label = text;
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    GVariantIter* filters = nullptr;
    if (g_variant_lookup(options, "filters", "a(sa(us))", &filters)) {
      const gchar* name = nullptr;
      GVariantIter* patterns = nullptr;
      while (g_variant_iter_loop(filters, "(&sa(us))", &name, &patterns)) {
        std::vector<std::string> globs;
        guint32 kind = 0;
        const gchar* pattern = nullptr;
        while (g_variant_iter_loop(patterns, "(u&s)", &kind, &pattern)) globs.push_back(pattern);
        self->filters.emplace_back(name, globs);
      }
      g_variant_iter_free(filters);
    }
    // The handle is derived the way the picker's request_path derives it. Skipping ":" and turning
    // dots into underscores maps sender ":1.7" to "1_7", so the returned path matches the one the
    // client subscribed to in advance.
    std::string unique = sender + 1;
    for (char& c : unique) {
      if (c == '.') c = '_';
    }
    const std::string path =
        "/org/freedesktop/portal/desktop/request/" + unique + "/" + std::string(token);
    g_variant_unref(options);

    if (self->mode_ == Mode::Refuse) {
      g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.portal.Error.Failed",
                                                 "access denied by policy");
      return;
    }
    // A Request object is registered at the handle path so that Close from the picker has a
    // target.
    static const GDBusInterfaceVTable request_vtable = {on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(connection, path.c_str(), self->node_->interfaces[1],
                                      &request_vtable, self, nullptr, nullptr);
    // The reply is sent before the Response signal. The picker subscribed before calling, so even
    // this immediate answer is caught.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", path.c_str()));
    if (self->mode_ == Mode::Answer) {
      GVariantBuilder results;
      g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
      // An empty URI leaves "uris" out of the results, which the picker reports as "the file
      // chooser returned no file".
      if (!self->uri_.empty()) {
        const gchar* uris[] = {self->uri_.c_str(), nullptr};
        g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, 1));
      }
      // The signal is sent with the caller as its destination and carries the configured response
      // code.
      g_dbus_connection_emit_signal(connection, sender, path.c_str(),
                                    "org.freedesktop.portal.Request", "Response",
                                    g_variant_new("(ua{sv})", self->response_, &results), nullptr);
    } else if (self->mode_ == Mode::Vanish) {
      // On this thread's context: the global default context is not running.
      GSource* later = g_timeout_source_new(100);
      // The name is released from a timer on this thread's context, 100 ms after the handle was
      // returned, so the picker is already waiting when the portal disappears.
      g_source_set_callback(
          later,
          [](gpointer p) -> gboolean {
            auto* portal = static_cast<FakePortal*>(p);
            g_bus_unown_name(portal->owner_);
            portal->owner_ = 0;
            return G_SOURCE_REMOVE;
          },
          self, nullptr);
      g_source_attach(later, g_main_context_get_thread_default());
      g_source_unref(later);
    }
  }

  const std::string address_;
  const Mode mode_;
  const guint32 response_;
  const std::string uri_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  State state_ = State::Starting;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
  GDBusNodeInfo* node_ = nullptr;
  guint owner_ = 0;
};

// One private bus daemon serves the whole suite. Each test starts its own FakePortal on it, which
// owns the portal name for that test only.
class DesktopPortalTest : public FilePortalTest {
 protected:
  static void SetUpTestSuite() { bus_ = new testing::PrivateBus(); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    FilePortalTest::SetUp();
    ASSERT_TRUE(bus_->ready()) << "dbus-daemon did not start (package dbus-daemon)";
  }
  // Runs the desktop picker directly on the test thread against the private bus, with a 5 s call
  // timeout and by default a receiver that is never dropped.
  static PickReply pick(std::function<bool()> abandoned = [] { return false; }) {
    PortalSettings settings;
    settings.bus_address = bus_->address();
    settings.call_timeout = 5s;
    return desktop_portal_picker(settings)(PickContext{csv_request().dialog(), abandoned});
  }
  static testing::PrivateBus* bus_;
};
testing::PrivateBus* DesktopPortalTest::bus_ = nullptr;

TEST_F(DesktopPortalTest, AnswersOfThePortal) {
  struct Case {
    std::string name;
    FakePortal::Mode mode;
    guint32 response;
    std::string uri;
    PickReply expected;
  };
  // The percent-escaped URI decodes to a path with a space. The refusal text arrives without its
  // remote-error prefix. A vanishing portal yields closed.
  const std::vector<Case> cases = {
      {"chosen file", FakePortal::Mode::Answer, 0, "file:///tmp/my%20results.csv",
       PickReply::path("/tmp/my results.csv")},
      {"cancelled", FakePortal::Mode::Answer, 1, "", PickReply::cancelled()},
      {"ended otherwise", FakePortal::Mode::Answer, 2, "",
       PickReply::error("the file chooser ended without a choice")},
      {"no file", FakePortal::Mode::Answer, 0, "",
       PickReply::error("the file chooser returned no file")},
      {"refused", FakePortal::Mode::Refuse, 0, "", PickReply::error("access denied by policy")},
      {"portal went away", FakePortal::Mode::Vanish, 0, "", PickReply::closed()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePortal portal(bus_->address(), c.mode, c.response, c.uri);
    ASSERT_TRUE(portal.owns_name());
    EXPECT_EQ(pick(), c.expected);
    // The fields the portal recorded are checked only for the cases that end with a Response.
    if (c.mode != FakePortal::Mode::Answer) continue;
    EXPECT_EQ(portal.title, "Export query results");
    EXPECT_EQ(portal.current_name, "query-results.csv");
    EXPECT_EQ(portal.accept_label, "Export CSV");
    ASSERT_EQ(portal.filters.size(), 1u);
    EXPECT_EQ(portal.filters[0].first, "CSV (comma-separated values)");
    EXPECT_EQ(portal.filters[0].second, std::vector<std::string>{"*.csv"});
  }
}

// An open request must use OpenFile and send no current_name, and both globs must arrive in their
// order.
TEST_F(DesktopPortalTest, OpenRequestsAskForAnExistingFile) {
  FakePortal portal(bus_->address(), FakePortal::Mode::Answer, 0, "file:///srv/music.sqlite");
  ASSERT_TRUE(portal.owns_name());
  PortalSettings settings;
  settings.bus_address = bus_->address();
  settings.call_timeout = 5s;
  auto request = PickRequest::open("Open SQLite database", "Open");
  request.filter(FileFilter::named("SQLite databases").glob("*.sqlite").glob("*.db"));
  const PickReply reply =
      desktop_portal_picker(settings)(PickContext{request.dialog(), [] { return false; }});
  EXPECT_EQ(reply, PickReply::path("/srv/music.sqlite"));
  EXPECT_EQ(portal.method, "OpenFile");
  EXPECT_EQ(portal.title, "Open SQLite database");
  EXPECT_EQ(portal.current_name, "") << "an open dialog suggests no name";
  ASSERT_EQ(portal.filters.size(), 1u);
  EXPECT_EQ(portal.filters[0].second, (std::vector<std::string>{"*.sqlite", "*.db"}));
}

TEST_F(DesktopPortalTest, NonLocalFileIsAnError) {
  FakePortal portal(bus_->address(), FakePortal::Mode::Answer, 0, "sftp://host/out.csv");
  const PickReply reply = pick();
  EXPECT_EQ(reply.kind, PickReply::Kind::Error);
  EXPECT_EQ(reply.text, "not a local file: sftp://host/out.csv");
}

TEST_F(DesktopPortalTest, NoPortalOrNoBusFallsBackToThePrompt) {
  // The bus answers that the name has no owner, an error that counts as a missing portal.
  const PickReply no_portal = pick();  // the bus runs, nobody owns the portal's name
  EXPECT_EQ(no_portal.kind, PickReply::Kind::NeedsPrompt) << no_portal.text;

  PortalSettings nowhere;
  // No socket exists at this path, so the connection itself fails, which also falls back to the
  // prompt.
  nowhere.bus_address = "unix:path=/nonexistent/vumo-test-bus";
  const PickReply no_bus =
      desktop_portal_picker(nowhere)(PickContext{csv_request().dialog(), [] { return false; }});
  EXPECT_EQ(no_bus.kind, PickReply::Kind::NeedsPrompt) << no_bus.text;
}

TEST_F(FilePortalTest, NoSessionBusInTheEnvironmentFallsBackWithoutAutolaunch) {
  char tmpl[] = "/tmp/file_portal_runtime.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const char* old_address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* old_runtime = std::getenv("XDG_RUNTIME_DIR");
  const std::string saved_address = old_address ? old_address : "";
  const std::string saved_runtime = old_runtime ? old_runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", tmpl, 1);  // no "bus" socket in it
  // With no address variable and an empty runtime directory, the address lookup finds no bus
  // socket. Whether the lookup then fails or yields an autolaunch address, run answers
  // needs_prompt without starting a daemon.
  const PickReply reply =
      desktop_portal_picker()(PickContext{csv_request().dialog(), [] { return false; }});
  // The environment is restored right after the call, before the temporary directory is removed
  // and the result is checked.
  if (old_address) ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_address.c_str(), 1);
  if (old_runtime) {
    ::setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
  fs::remove_all(tmpl);
  EXPECT_EQ(reply.kind, PickReply::Kind::NeedsPrompt) << reply.text;
}

// The silent portal never answers. After about 300 ms the abandoned check turns true, and within
// one 200 ms tick the picker calls Close and returns closed.
TEST_F(DesktopPortalTest, DroppedReceiverClosesTheDialog) {
  FakePortal portal(bus_->address(), FakePortal::Mode::Silent);
  std::atomic<bool> gone{false};
  std::thread drop([&] {
    std::this_thread::sleep_for(300ms);
    gone = true;
  });
  EXPECT_EQ(pick([&] { return gone.load(); }), PickReply::closed());
  drop.join();
  EXPECT_TRUE(portal.close_called);
}

// The full path: send starts the desktop picker on its own named thread with the default call
// timeout, and the reply travels back through the receiver.
TEST_F(DesktopPortalTest, RequestThroughThePortalEndToEnd) {
  FakePortal portal(bus_->address(), FakePortal::Mode::Answer, 0, "file:///tmp/export.csv");
  PortalSettings settings;
  settings.bus_address = bus_->address();
  PickReceiver receiver = csv_request().picker(desktop_portal_picker(settings)).send();
  EXPECT_EQ(wait_for(receiver), PickReply::path("/tmp/export.csv"));
}

}  // namespace
}  // namespace vumo_ui

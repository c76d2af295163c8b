// The desktop's colour-scheme preference through a Settings portal played
// on a private dbus-daemon: the first answer (held back to show that
// starting never waits for it), live changes, portals that only know Read,
// and no portal at all.
#include "host/portal/color_scheme.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/portal/private_bus_test_support.h"

namespace vumo_ui {
namespace {

using namespace std::chrono_literals;

// Covers each portal number, an unknown number (3), a double-wrapped value like Read's reply, and
// wrong types (a string and a signed 32-bit number), all of which must give none.
TEST(ColorSchemeValue, NumbersOfThePortalInAnyWrapping) {
  struct Case {
    GVariant* value;
    std::optional<ColorScheme> expected;
  };
  const Case cases[] = {
      {g_variant_new_uint32(0), ColorScheme::NoPreference},
      {g_variant_new_uint32(1), ColorScheme::Dark},
      {g_variant_new_uint32(2), ColorScheme::Light},
      {g_variant_new_uint32(3), std::nullopt},
      {g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(2))), ColorScheme::Light},
      {g_variant_new_string("dark"), std::nullopt},
      {g_variant_new_int32(1), std::nullopt},
  };
  for (const Case& c : cases) {
    // The g_variant_new_* values start floating; sinking them makes this reference an ordinary
    // one, so the unref below frees each value exactly once.
    g_variant_ref_sink(c.value);
    // The printed value labels a failing case in the test output.
    gchar* text = g_variant_print(c.value, TRUE);
    EXPECT_EQ(color_scheme_from_variant(c.value), c.expected) << text;
    g_free(text);
    g_variant_unref(c.value);
  }
}

// Plays org.freedesktop.portal.Desktop's Settings on its own thread.
class FakeSettingsPortal {
 public:
  // Starts the portal thread and waits up to 10s for started_, which the thread sets whether the
  // name was won, lost or the connection failed, so owns_name() has its answer once construction
  // returns.
  FakeSettingsPortal(std::string address, guint32 scheme, bool read_one, bool hold)
      : address_(std::move(address)), scheme_(scheme), read_one_(read_one), holding_(hold) {
    thread_ = std::thread([this] { run(); });
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return started_; });
  }
  // Held reads are answered before the loop quits, so no watcher call is left waiting on this
  // portal.
  ~FakeSettingsPortal() {
    release();
    if (loop_ != nullptr) g_main_loop_quit(loop_);
    thread_.join();
  }
  [[nodiscard]] bool owns_name() {
    std::lock_guard lock(mutex_);
    return owned_;
  }
  // Answers the reads held so far, and every later one at once.
  void release() {
    if (context_ == nullptr) return;
    g_main_context_invoke(
        context_,
        [](gpointer p) -> gboolean {
          auto* self = static_cast<FakeSettingsPortal*>(p);
          self->holding_ = false;
          for (GDBusMethodInvocation* held : self->held_) self->answer(held);
          self->held_.clear();
          return G_SOURCE_REMOVE;
        },
        this);
  }
  // A null destination broadcasts the signal to every subscriber on the bus.
  void emit(const char* name_space, const char* key, guint32 value) {
    g_dbus_connection_emit_signal(
        connection_, nullptr, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.Settings",
        "SettingChanged", g_variant_new("(ssv)", name_space, key, g_variant_new_uint32(value)),
        nullptr);
  }
  // Counts every method call the handler sees, including NotFound replies. It is atomic because
  // the test thread polls it.
  std::atomic<int> reads{0};

 private:
  // XML_NEW offers Read and ReadOne. XML_OLD offers only Read, so a ReadOne call fails with an
  // unknown-method error before reaching the handler.
  static constexpr char XML_NEW[] =
      "<node><interface name='org.freedesktop.portal.Settings'>"
      "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<method name='ReadOne'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
      "</interface></node>";
  static constexpr char XML_OLD[] =
      "<node><interface name='org.freedesktop.portal.Settings'>"
      "<method name='Read'><arg type='s' direction='in'/><arg type='s' direction='in'/>"
      "<arg type='v' direction='out'/></method>"
      "<signal name='SettingChanged'><arg type='s'/><arg type='s'/><arg type='v'/></signal>"
      "</interface></node>";

  // ReadOne returns (v) holding the number; Read wraps it once more. For scheme 1, ReadOne yields
  // <uint32 1> and Read yields <<uint32 1>>.
  void answer(GDBusMethodInvocation* invocation) {
    const bool one =
        std::string_view(g_dbus_method_invocation_get_method_name(invocation)) == "ReadOne";
    GVariant* value = g_variant_new_uint32(scheme_);
    // Read wraps the value once more.
    if (!one) value = g_variant_new_variant(value);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(v)", value));
  }

  // Pushing its own context as thread default makes the connection, the object and the name
  // callbacks all dispatch on this thread.
  void run() {
    context_ = g_main_context_new();
    g_main_context_push_thread_default(context_);
    loop_ = g_main_loop_new(context_, FALSE);
    connection_ = g_dbus_connection_new_for_address_sync(
        address_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(read_one_ ? XML_NEW : XML_OLD, nullptr);
    // The method handler: a setting other than appearance/color-scheme gets NotFound, a held read
    // is stored unanswered, and anything else is answered at once.
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
           GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
          auto* self = static_cast<FakeSettingsPortal*>(data);
          ++self->reads;
          const gchar* name_space = nullptr;
          const gchar* key = nullptr;
          g_variant_get(parameters, "(&s&s)", &name_space, &key);
          if (std::string_view(name_space) != "org.freedesktop.appearance" ||
              std::string_view(key) != "color-scheme") {
            g_dbus_method_invocation_return_dbus_error(
                invocation, "org.freedesktop.portal.Error.NotFound", "no such setting");
          } else if (self->holding_) {
            self->held_.push_back(invocation);
          } else {
            self->answer(invocation);
          }
        },
        nullptr,
        nullptr,
        {}};
    guint owner = 0;
    if (connection_ != nullptr) {
      g_dbus_connection_register_object(connection_, "/org/freedesktop/portal/desktop",
                                        node->interfaces[0], &vtable, this, nullptr, nullptr);
      // The acquired callback sets owned_ and started_. The lost callback sets only started_, so
      // the constructor stops waiting in either case.
      owner = g_bus_own_name_on_connection(
          connection_, "org.freedesktop.portal.Desktop", G_BUS_NAME_OWNER_FLAGS_NONE,
          [](GDBusConnection*, const gchar*, gpointer p) {
            auto* self = static_cast<FakeSettingsPortal*>(p);
            std::lock_guard lock(self->mutex_);
            self->owned_ = self->started_ = true;
            self->changed_.notify_all();
          },
          [](GDBusConnection*, const gchar*, gpointer p) {
            auto* self = static_cast<FakeSettingsPortal*>(p);
            std::lock_guard lock(self->mutex_);
            self->started_ = true;
            self->changed_.notify_all();
          },
          this, nullptr);
      // Runs until the destructor quits the loop.
      g_main_loop_run(loop_);
      g_bus_unown_name(owner);
      g_dbus_connection_close_sync(connection_, nullptr, nullptr);
      g_object_unref(connection_);
    } else {
      std::lock_guard lock(mutex_);
      started_ = true;
      changed_.notify_all();
    }
    // Dispatches whatever is still pending on the context before it is freed.
    while (g_main_context_iteration(context_, FALSE)) {
    }
    g_dbus_node_info_unref(node);
    g_main_loop_unref(loop_);
    g_main_context_pop_thread_default(context_);
    g_main_context_unref(context_);
  }

  const std::string address_;
  const guint32 scheme_;
  const bool read_one_;
  // Set before the thread starts; afterwards only the portal thread reads or writes it.
  bool holding_;  // portal thread
  std::vector<GDBusMethodInvocation*> held_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false;
  bool owned_ = false;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  GDBusConnection* connection_ = nullptr;
};

// One private dbus-daemon serves every test in the suite.
class SettingsPortalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { bus_ = new testing::PrivateBus(); }
  static void TearDownTestSuite() {
    delete bus_;
    bus_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(bus_->ready()) << "dbus-daemon did not start (package dbus-daemon)";
  }
  // Points the watcher at the private bus and counts its wakes.
  std::unique_ptr<ColorSchemeWatcher> watch() {
    return ColorSchemeWatcher::start(bus_->address(), [this] { ++wakes_; });
  }
  // The next preference the watcher reports within `timeout`.
  static std::optional<ColorScheme> next(ColorSchemeWatcher& watcher,
                                         std::chrono::milliseconds timeout = 5s) {
    // Polls take() every 5ms until the deadline, returning the first preference seen, or none on
    // timeout.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (auto scheme = watcher.take()) return scheme;
      std::this_thread::sleep_for(5ms);
    }
    return std::nullopt;
  }
  static testing::PrivateBus* bus_;
  std::atomic<int> wakes_{0};
};
testing::PrivateBus* SettingsPortalTest::bus_ = nullptr;

TEST_F(SettingsPortalTest, TheFirstAnswerMayComeLateAndChangesFollowLive) {
  // The portal will answer 2 (Light), but it holds every read until release().
  FakeSettingsPortal portal(bus_->address(), 2, /*read_one=*/true, /*hold=*/true);
  ASSERT_TRUE(portal.owns_name());
  auto watcher = watch();
  // Started without the answer: the portal holds it.
  const auto asked = std::chrono::steady_clock::now() + 5s;
  // Waits for the watcher's first read to reach the portal. start() has already returned by then,
  // which shows starting did not wait for the answer.
  while (portal.reads == 0 && std::chrono::steady_clock::now() < asked)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(portal.reads, 1);
  // Nothing can be taken while the answer is held.
  EXPECT_EQ(watcher->take(), std::nullopt);
  portal.release();
  EXPECT_EQ(next(*watcher), ColorScheme::Light);

  // A live signal with 1 must arrive as Dark.
  portal.emit("org.freedesktop.appearance", "color-scheme", 1);
  EXPECT_EQ(next(*watcher), ColorScheme::Dark);
  // Other settings are not the colour scheme.
  portal.emit("org.freedesktop.appearance", "accent-color", 2);
  portal.emit("org.gnome.desktop.interface", "color-scheme", 2);
  portal.emit("org.freedesktop.appearance", "color-scheme", 0);
  // Only the last color-scheme signal counts. The two other signals must not show up as a
  // preference in between.
  EXPECT_EQ(next(*watcher), ColorScheme::NoPreference);
  // Nothing further arrives within 200ms.
  EXPECT_EQ(next(*watcher, 200ms), std::nullopt);
  // At least three wakes are expected: the first answer, Dark and NoPreference.
  EXPECT_GE(wakes_, 3);
}

// ReadOne fails as an unknown method, the watcher retries with Read, and it unwraps Read's extra
// variant to get 1 (Dark).
TEST_F(SettingsPortalTest, AnOlderPortalIsReadWithRead) {
  FakeSettingsPortal portal(bus_->address(), 1, /*read_one=*/false, /*hold=*/false);
  ASSERT_TRUE(portal.owns_name());
  auto watcher = watch();
  EXPECT_EQ(next(*watcher), ColorScheme::Dark);
  EXPECT_EQ(portal.reads, 1);  // ReadOne never reached it (unknown method), Read did
}

// The first address is a live bus with no portal; the second cannot be connected to. Either way
// nothing arrives, and destroying the watcher returns.
TEST_F(SettingsPortalTest, WithoutPortalOrBusNothingComesAndStoppingIsPrompt) {
  for (const std::string& address : {bus_->address(), std::string("unix:path=/nonexistent/bus")}) {
    auto watcher = ColorSchemeWatcher::start(address, [this] { ++wakes_; });
    EXPECT_EQ(next(*watcher, 300ms), std::nullopt) << address;
    // Destroying the watcher stops and joins its thread before the next address is tried.
    watcher.reset();
  }
  // With no preference delivered, wake is never called.
  EXPECT_EQ(wakes_, 0);
}

}  // namespace
}  // namespace vumo_ui

// host/keyring/keyring_test_support.h
//
// Test support: a real keyring of the tests' own — a private session bus
// (dbus-daemon) with gnome-keyring-daemon on it, its data in a temporary
// folder and its login collection unlocked and set as the default. Both
// daemons end with the process that started them.
//
// libsecret keeps its bus connection for the whole process, and a session
// bus that goes away ends the process: start one keyring per process
// (shared_keyring()) and keep it.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "host/portal/private_bus_test_support.h"

namespace vumo_ui::testing {

class PrivateKeyring {
 public:
  PrivateKeyring() {
    if (!bus_.ready()) return;
    char tmpl[] = "/tmp/keyring_test.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    int password_pipe[2];
    if (::pipe(password_pipe) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::dup2(password_pipe[0], 0);
      ::close(password_pipe[0]);
      ::close(password_pipe[1]);
      ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_.address().c_str(), 1);
      ::setenv("HOME", dir_.c_str(), 1);
      ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
      ::setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
      ::setenv("XDG_RUNTIME_DIR", (dir_ / "run").c_str(), 1);
      char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                      const_cast<char*>("--components=secrets"), const_cast<char*>("--unlock"),
                      nullptr};
      ::execvp("gnome-keyring-daemon", argv);
      ::_exit(127);
    }
    ::close(password_pipe[0]);
    // The login collection is made with (and unlocked by) this password.
    (void)!::write(password_pipe[1], "test", 4);
    ::close(password_pipe[1]);
    if (pid_ < 0) {
      pid_ = 0;
      return;
    }
    for (int i = 0; i < 500 && !ready_; ++i) {
      ready_ = default_collection() != "/" && !default_collection().empty();
      if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateKeyring() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  PrivateKeyring(const PrivateKeyring&) = delete;
  PrivateKeyring& operator=(const PrivateKeyring&) = delete;

  [[nodiscard]] bool ready() const { return ready_; }
  // The bus address for DBUS_SESSION_BUS_ADDRESS.
  [[nodiscard]] const std::string& address() const { return bus_.address(); }

  // The object path of the collection the "default" alias names ("/" for none).
  [[nodiscard]] std::string default_collection() const {
    GVariant* reply = call("ReadAlias", g_variant_new("(s)", "default"));
    if (reply == nullptr) return {};
    const gchar* path = nullptr;
    g_variant_get(reply, "(&o)", &path);
    std::string out = path != nullptr ? path : "";
    g_variant_unref(reply);
    return out;
  }

  // Locks the default collection (no prompt is needed to lock).
  bool lock_default() const {
    const std::string path = default_collection();
    GVariantBuilder objects;
    g_variant_builder_init(&objects, G_VARIANT_TYPE("ao"));
    g_variant_builder_add(&objects, "o", path.c_str());
    GVariant* reply = call("Lock", g_variant_new("(ao)", &objects));
    if (reply == nullptr) return false;
    g_variant_unref(reply);
    return true;
  }

 private:
  GVariant* call(const char* method, GVariant* args) const {
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        bus_.address().c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (connection == nullptr) {
      g_variant_unref(g_variant_ref_sink(args));
      return nullptr;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.secrets", "/org/freedesktop/secrets",
        "org.freedesktop.Secret.Service", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return reply;
  }

  PrivateBus bus_;
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  bool ready_ = false;
};

// The one keyring of this process, started on first use; DBUS_SESSION_BUS_
// ADDRESS of this process points at it from then on.
inline PrivateKeyring& shared_keyring() {
  static PrivateKeyring* keyring = [] {
    auto* k = new PrivateKeyring();  // never ended: the bus must outlive every user
    if (k->ready()) ::setenv("DBUS_SESSION_BUS_ADDRESS", k->address().c_str(), 1);
    return k;
  }();
  return *keyring;
}

}  // namespace vumo_ui::testing

// host/portal/private_bus_test_support.h
//
// Test support: a dbus-daemon of the tests' own (package dbus-daemon),
// started per suite, so portal code talks to a real bus.
#pragma once

#include <gio/gio.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace vumo_ui::testing {

// A dbus-daemon of our own, listening on a socket in a temporary folder.
class PrivateBus {
 public:
  PrivateBus() {
    char tmpl[] = "/tmp/file_portal_test.XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return;
    dir_ = tmpl;
    const std::filesystem::path config = dir_ / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\""
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";
    const std::string config_arg = "--config-file=" + config.string();
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), nullptr};
    // The daemon dies with this process, even when a test aborts it.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGTERM);
      ::execvp("dbus-daemon", argv);
      ::_exit(127);
    }
    if (pid_ < 0) pid_ = 0;
    address_ = "unix:path=" + (dir_ / "bus").string();
    // Ready once a client can connect.
    for (int i = 0; i < 500 && pid_ != 0; ++i) {
      GDBusConnection* probe = g_dbus_connection_new_for_address_sync(
          address_.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
      if (probe != nullptr) {
        g_dbus_connection_close_sync(probe, nullptr, nullptr);
        g_object_unref(probe);
        ready_ = true;
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~PrivateBus() {
    if (pid_ != 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
  }
  [[nodiscard]] bool ready() const { return ready_; }
  [[nodiscard]] const std::string& address() const { return address_; }

 private:
  std::filesystem::path dir_;
  pid_t pid_ = 0;
  std::string address_;
  bool ready_ = false;
};

}  // namespace vumo_ui::testing

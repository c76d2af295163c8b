// host/atspi/atspi_shared.h
//
// Inside the bridge: the state its thread shares with the bus callbacks,
// and the registration of the AT-SPI objects (atspi_objects.cpp).
#pragma once

#include <gio/gio.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/atspi/atspi_bridge.h"
#include "host/atspi/atspi_tree.h"

namespace vumo_ui {

struct AtspiBridge::Shared {
  AtspiSettings settings;
  std::function<void()> wake;
  std::atomic<bool>* registered = nullptr;  // the bridge's flag; it outlives the thread
  std::atomic<bool> stopping{false};
  GMainContext* context = nullptr;  // constant after start

  struct Published {
    AccessNode tree;
    bool active = false;
    Point origin{};
  };
  std::mutex mutex;  // guards pending, requests, answers
  std::optional<Published> pending;
  std::vector<AtspiRequest> requests;
  std::vector<std::pair<std::uint64_t, bool>> answers;

  // The bridge's thread only.
  GDBusConnection* bus = nullptr;
  std::string unique_name;
  std::string desktop_name;
  std::string desktop_path = atspi::NULL_PATH;
  std::unique_ptr<atspi::Snapshot> current = std::make_unique<atspi::Snapshot>();
  std::map<std::uint64_t, GDBusMethodInvocation*> waiting;
  std::uint64_t next_token = 1;
  int application_id = 0;

  // Queues `kind` on `item` for the UI thread; the call is answered later.
  void request(const atspi::Item& item, ActionKind kind, std::optional<std::string> value,
               GDBusMethodInvocation* invocation) {
    if (!item.node->control_id) {
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
      return;
    }
    const std::uint64_t token = next_token++;
    waiting.emplace(token, invocation);
    {
      std::lock_guard lock(mutex);
      requests.push_back({token, *item.node->control_id, kind, std::move(value)});
    }
    if (wake) wake();
  }
};

namespace atspi {

// What register_objects put on the bus; false when it failed.
struct Registration {
  guint subtree = 0;
  guint cache = 0;
  explicit operator bool() const { return subtree != 0 && cache != 0; }
};

// Registers the object subtree and the cache object, served from
// `shared`'s current snapshot. Bridge thread.
[[nodiscard]] Registration register_objects(GDBusConnection* bus,
                                            const std::shared_ptr<AtspiBridge::Shared>& shared);
void unregister_objects(GDBusConnection* bus, const Registration& registration);

}  // namespace atspi
}  // namespace vumo_ui

// views/host_key_dialog.h
//
// The question asked once per SSH server: its host key is not in
// known_hosts; trust it (and connect), or not. It shows the server and the
// key's fingerprint, to be compared with what the server's administrator
// published. Cancel is the default: Escape declines, and so does Enter
// unless Tab (or an arrow) moved the focus to Trust. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "engines/uuid.h"
#include "host/gfx/colors.h"
#include "host/gfx/scene.h"
#include "host/gfx/text.h"
#include "host/ui/access.h"
#include "host/ui/events.h"
#include "session/ssh_tunnel.h"

namespace db_client {

struct HostKeyAnswer {
  Uuid connection_id;
  std::string fingerprint;  // the key accepted
};

class HostKeyDialog {
 public:
  struct Outcome {
    bool handled = false;
    std::optional<HostKeyAnswer> trusted;
  };

  void open(const Uuid& connection_id, std::string connection_name, HostKeyQuestion question);
  void close() { open_ = false; }
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const HostKeyQuestion& question() const { return question_; }

  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const vumo_ui::Rect& window);
  Outcome handle_event(const vumo_ui::Event& event);
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility() const;
  // "db.hostkey.trust" and "db.hostkey.cancel", default action.
  Outcome action(std::string_view control_id, vumo_ui::ActionKind kind);

  [[nodiscard]] const vumo_ui::Rect& trust_rect() const { return trust_; }
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }

 private:
  [[nodiscard]] std::string text() const;
  Outcome trust();

  bool open_ = false;
  Uuid connection_id_;
  std::string name_;
  HostKeyQuestion question_;
  bool trust_focused_ = false;
  vumo_ui::Point pointer_{-1e300, -1e300};
  vumo_ui::Rect box_, trust_, cancel_;
};

}  // namespace db_client

// views/password_dialog.h
//
// The small modal that asks for a server connection's password: when a
// saved connection has no password in this process (and none in the
// keyring), and again after the server refused one. It names the
// connection, says why it asks, offers "Remember in the system keyring",
// and says when the keyring could not be read. While open it is drawn
// above everything and takes every event. UI thread only.
//
// The typed password leaves the dialog only in the answer of a submit; the
// input is emptied whenever the dialog closes.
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
#include "host/ui/widgets.h"

namespace db_client {

struct PasswordAnswer {
  Uuid connection_id;
  std::string password;
  bool remember = false;
};

class PasswordDialog {
 public:
  struct Outcome {
    bool handled = false;
    std::optional<PasswordAnswer> answer;  // set by a submit
  };

  PasswordDialog();

  // Asks for the password of `connection_name`. `refused`: the server
  // refused the last one. `note`: a further line, e.g. why the keyring
  // could not be read (empty for none). The remember box starts unticked.
  void open(const Uuid& connection_id, std::string connection_name, bool refused, std::string note);
  void close();
  [[nodiscard]] bool is_open() const { return open_; }
  [[nodiscard]] const Uuid& connection_id() const { return connection_id_; }
  [[nodiscard]] bool remember() const { return remember_; }
  void set_remember(bool on) { remember_ = on; }
  [[nodiscard]] const std::string& title() const { return title_; }
  [[nodiscard]] const std::string& reason() const { return reason_; }

  void draw(vumo_ui::Scene& scene, vumo_ui::TextRenderer& renderer, const vumo_ui::Theme& theme,
            const vumo_ui::Rect& window);
  // Enter connects, Escape and a press outside cancel, Tab moves between
  // the password and the remember box, Space ticks the box when focused.
  Outcome handle_event(const vumo_ui::Event& event);
  [[nodiscard]] std::optional<vumo_ui::AccessNode> accessibility() const;
  // Actions on "db.password.*" ids while open.
  Outcome action(std::string_view control_id, vumo_ui::ActionKind kind,
                 const std::optional<std::string>& value);

  [[nodiscard]] const vumo_ui::Rect& box() const { return box_; }
  [[nodiscard]] const vumo_ui::Rect& connect_rect() const { return connect_; }
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& remember_rect() const { return remember_box_; }

 private:
  enum class Focus { Password, Remember };
  Outcome submit();
  void set_focus(Focus focus);

  bool open_ = false;
  Uuid connection_id_;
  std::string title_;   // "Password for {name}"
  std::string reason_;  // why it asks
  std::string note_;
  bool remember_ = false;
  Focus focus_ = Focus::Password;
  vumo_ui::TextInput input_;
  vumo_ui::Point pointer_{-1e300, -1e300};
  vumo_ui::Rect box_, input_box_, remember_box_, cancel_, connect_;
};

}  // namespace db_client

// views/remove_prompt.h
//
// The question before a connection is removed from the keyboard (Delete in
// the connection list): a box over a darkened window naming the connection,
// with Cancel and Remove. Enter removes, Escape cancels; while it is shown
// it takes every event. The connection is held by its id, so a list that
// changed meanwhile never loses another entry. UI thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "host/ui/access.h"
#include "host/ui/events.h"
#include "views/workspace_region.h"

namespace db_client {

class RemovePrompt {
 public:
  void open(const ConnectionConfig& connection);
  void close() { id_.reset(); }
  [[nodiscard]] bool is_open() const { return id_.has_value(); }

  void draw(const Canvas& canvas, const vumo_ui::Rect& window);
  // Every event while open: Enter or a press on Remove removes the entry
  // (when it is still listed), Escape or a press on Cancel closes. Closed
  // after either.
  void handle_event(const vumo_ui::Event& event, const Session& session, EventOutcome& out);
  // The dialog ("db.remove") with its buttons "db.remove.cancel" and
  // "db.remove.confirm".
  [[nodiscard]] vumo_ui::AccessNode accessibility() const;
  // The default action on one of the buttons; false for anything else.
  bool action(std::string_view control_id, vumo_ui::ActionKind kind, const Session& session,
              EventOutcome& out);

  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& remove_rect() const { return remove_; }

 private:
  void confirm(const Session& session, EventOutcome& out);

  std::optional<Uuid> id_;
  std::string name_;
  vumo_ui::Rect cancel_, remove_;
};

}  // namespace db_client

// views/close_prompt.h
//
// The question the window asks before it closes while work would be lost:
// with a transaction open, whether to commit it, roll it back or stay; while
// a statement runs, whether to stop it or stay. A box over a darkened window
// with one button per answer; Escape stays, and each answer has a key of its
// own (C, R, S) shown on its button. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "host/ui/access.h"
#include "host/ui/events.h"
#include "views/workspace_region.h"

namespace db_client {

class ClosePrompt {
 public:
  // Forgets the buttons; the next draw records them again.
  void clear_targets() { buttons_.clear(); }
  // Draws the box centred in `window` for `reason`.
  void draw(const Canvas& canvas, const vumo_ui::Rect& window, const Session& session,
            CloseReason reason);
  // A press on one of the last drawn buttons; false elsewhere.
  bool press(vumo_ui::Point p, EventOutcome& out) const;
  // Escape and the answers' keys; false for any other key.
  static bool key(const vumo_ui::KeyPress& key, CloseReason reason, EventOutcome& out);
  // The dialog with one button per answer ("db.close.commit",
  // "db.close.rollback", "db.close.stop", "db.close.stay").
  [[nodiscard]] static vumo_ui::AccessNode accessibility(const Session& session,
                                                         CloseReason reason);
  // An action on one of those ids; false for any other.
  static bool action(std::string_view control_id, CloseReason reason, EventOutcome& out);

  [[nodiscard]] static std::string title(CloseReason reason);
  [[nodiscard]] static std::string explanation(const Session& session, CloseReason reason);

 private:
  struct Button {
    vumo_ui::Rect rect;
    intent::CloseAnswer::Choice choice;
  };
  std::vector<Button> buttons_;
};

}  // namespace db_client

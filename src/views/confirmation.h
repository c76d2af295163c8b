// views/confirmation.h
//
// The confirmation of a destructive statement: while the application holds
// a pending statement, a box over a darkened window names the active
// connection, previews the statement's first 220 characters and offers
// Cancel and Run. A press on Cancel discards the statement, on Run confirms
// it (the application runs it). Hit-testing uses the buttons of the last
// drawn frame. UI thread only.
#pragma once

#include <string>

#include "views/workspace_region.h"

namespace db_client {

class Confirmation {
 public:
  // Forgets the buttons; the next draw records them again.
  void clear_targets();
  // Draws the box centred in `window` for `statement`.
  void draw(const Canvas& canvas, const vumo_ui::Rect& window, const Session& session,
            const std::string& statement);
  // A press on Cancel or Run of the last drawn box. False elsewhere.
  bool press(vumo_ui::Point p, EventOutcome& out) const;

  // Buttons of the last drawn frame (empty while not shown).
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& run_rect() const { return run_; }

 private:
  vumo_ui::Rect cancel_;
  vumo_ui::Rect run_;
};

}  // namespace db_client

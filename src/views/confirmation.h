// views/confirmation.h
//
// The confirmation of destructive statements: while the application holds
// a pending run, a box over a darkened window names the active connection,
// previews the statement's first 220 characters (for a script, the first
// line of each destructive statement it holds) and offers Cancel and Run.
// Inside an open transaction it says that the change can still be rolled
// back. A press on Cancel discards the run, on Run confirms it (the
// application runs it). From the keyboard Run has the focus first; Tab,
// Shift+Tab and the arrows move it between the two buttons. Hit-testing
// uses the buttons of the last drawn frame. UI thread only.
#pragma once

#include <string>
#include <vector>

#include "host/ui/access.h"

#include "views/workspace_region.h"

namespace db_client {

class Confirmation {
 public:
  // Forgets the buttons; the next draw records them again.
  void clear_targets();
  // Draws the box centred in `window` for `plan`.
  void draw(const Canvas& canvas, const vumo_ui::Rect& window, const Session& session,
            const RunPlan& plan);
  // The box as a dialog with its two buttons ("db.confirm.cancel",
  // "db.confirm.run"), the focused one marked.
  [[nodiscard]] vumo_ui::AccessNode accessibility(const Session& session,
                                                  const RunPlan& plan) const;
  // The title, and the lines the preview shows.
  [[nodiscard]] static std::string title(const RunPlan& plan);
  [[nodiscard]] static std::vector<std::string> preview_lines(const RunPlan& plan);
  // A press on Cancel or Run of the last drawn box. False elsewhere.
  bool press(vumo_ui::Point p, EventOutcome& out) const;
  // The keyboard's button: Run until moved; back to Run for the next run.
  [[nodiscard]] bool cancel_focused() const { return cancel_focused_; }
  void move_focus() { cancel_focused_ = !cancel_focused_; }
  void reset_focus() { cancel_focused_ = false; }

  // Buttons of the last drawn frame (empty while not shown).
  [[nodiscard]] const vumo_ui::Rect& cancel_rect() const { return cancel_; }
  [[nodiscard]] const vumo_ui::Rect& run_rect() const { return run_; }

 private:
  vumo_ui::Rect cancel_;
  vumo_ui::Rect run_;
  bool cancel_focused_ = false;
};

}  // namespace db_client

// views/structure_tab.h
//
// The Structure tab: the structure view (structure_view.h) of the relation
// selected in the schema tree, or a hint while none is selected or the
// catalog no longer has it. No state and no input of its own yet. UI thread
// only.
#pragma once

#include "views/workspace_region.h"

namespace db_client {

class StructureTab {
 public:
  void draw(const Canvas& canvas, const vumo_ui::Rect& content, const Session& session) const;
};

}  // namespace db_client

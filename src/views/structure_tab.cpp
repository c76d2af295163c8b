// views/structure_tab.cpp — the selected relation's structure, or a hint.
#include "views/structure_tab.h"

#include "views/structure_view.h"

namespace db_client {

void StructureTab::draw(const Canvas& canvas, const vumo_ui::Rect& content,
                        const Session& session) const {
  const Relation* relation = nullptr;
  if (const auto& selected = session.selected_relation()) {
    relation = session.catalog().find(selected->schema, selected->name);
  }
  if (relation == nullptr) {
    canvas.renderer.draw_text(canvas.scene, "Select a table to inspect its structure.",
                              canvas.colors().text_muted, {content.x0 + 16, content.y0 + 54}, 14);
    return;
  }
  draw_structure(canvas.scene, canvas.renderer, canvas.theme, *relation,
                 {content.x0 + 8, content.y0 + 46, content.x1 - 8, content.y1 - 8});
}

}  // namespace db_client

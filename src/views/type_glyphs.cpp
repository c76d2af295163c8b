// views/type_glyphs.cpp

#include "views/type_glyphs.h"

#include "views/workspace_palette.h"

namespace db_client {

// Other, and any value outside the named cases, falls out of the switch to the bullet.
std::string_view type_glyph(TypeClass type_class) {
  switch (type_class) {
    case TypeClass::Integer:
      return "#";
    case TypeClass::Real:
      return "~";
    case TypeClass::Textual:
      return "T";
    case TypeClass::Binary:
      return "B";
    case TypeClass::Boolean:
      return "?";
    case TypeClass::Temporal:
      return "@";
    case TypeClass::Decimal:
      return "$";
    case TypeClass::Other:
      break;
  }
  return "\u2022";
}

// Binary and Other share text_muted, so their badges differ only by glyph.
vumo_ui::Color type_badge_color(TypeClass type_class, const vumo_ui::Colors& colors) {
  switch (type_class) {
    case TypeClass::Integer:
      return colors.info;
    case TypeClass::Real:
      return colors.success;
    case TypeClass::Textual:
      return colors.warning;
    case TypeClass::Binary:
      return colors.text_muted;
    case TypeClass::Boolean:
      return colors.danger;
    case TypeClass::Temporal:
      // Temporal has no theme colour of its own; it takes the even mix of info and success.
      return mix(colors.info, colors.success, 0.5);
    case TypeClass::Decimal:
      return colors.accent;
    case TypeClass::Other:
      break;
  }
  return colors.text_muted;
}

// The ink follows the fill through on_surface, so each glyph stays readable on its own badge
// colour.
vumo_ui::Color badge_glyph_ink(TypeClass type_class, const vumo_ui::Colors& colors) {
  return colors.on_surface(type_badge_color(type_class, colors));
}

}  // namespace db_client

// host/atspi/atspi_objects.cpp
//
// The AT-SPI interfaces of our objects, answered from the current snapshot
// on the bridge's thread. The application root
// (/org/a11y/atspi/accessible/root) holds the window; every other path is an
// item of the snapshot. A path that is no longer in the snapshot answers
// UnknownObject, which clients take as a defunct object.
#include <algorithm>
#include <clocale>
#include <cstring>

#include "host/atspi/atspi_shared.h"

namespace vumo_ui::atspi {

namespace {

// The D-Bus description of every interface served here, parsed once by node_info(). on_introspect
// hands each object only the parts its interfaces() lists, and the cache object is registered with
// the Cache part alone. Method and argument signatures must match what the handlers read with
// g_variant_get and reply with, or GDBus will reject the calls or the replies.
constexpr char INTROSPECTION[] = R"XML(<node>
<interface name="org.a11y.atspi.Accessible">
  <property name="Name" type="s" access="read"/>
  <property name="Description" type="s" access="read"/>
  <property name="Parent" type="(so)" access="read"/>
  <property name="ChildCount" type="i" access="read"/>
  <property name="Locale" type="s" access="read"/>
  <property name="AccessibleId" type="s" access="read"/>
  <method name="GetChildAtIndex"><arg direction="in" type="i"/><arg direction="out" type="(so)"/></method>
  <method name="GetChildren"><arg direction="out" type="a(so)"/></method>
  <method name="GetIndexInParent"><arg direction="out" type="i"/></method>
  <method name="GetRelationSet"><arg direction="out" type="a(ua(so))"/></method>
  <method name="GetRole"><arg direction="out" type="u"/></method>
  <method name="GetRoleName"><arg direction="out" type="s"/></method>
  <method name="GetLocalizedRoleName"><arg direction="out" type="s"/></method>
  <method name="GetState"><arg direction="out" type="au"/></method>
  <method name="GetAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetApplication"><arg direction="out" type="(so)"/></method>
  <method name="GetInterfaces"><arg direction="out" type="as"/></method>
</interface>
<interface name="org.a11y.atspi.Application">
  <property name="ToolkitName" type="s" access="read"/>
  <property name="Version" type="s" access="read"/>
  <property name="AtspiVersion" type="s" access="read"/>
  <property name="Id" type="i" access="readwrite"/>
  <method name="GetLocale"><arg direction="in" type="u"/><arg direction="out" type="s"/></method>
</interface>
<interface name="org.a11y.atspi.Component">
  <method name="Contains"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="GetAccessibleAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="(so)"/></method>
  <method name="GetExtents"><arg direction="in" type="u"/><arg direction="out" type="(iiii)"/></method>
  <method name="GetPosition"><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetSize"><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetLayer"><arg direction="out" type="u"/></method>
  <method name="GetMDIZOrder"><arg direction="out" type="n"/></method>
  <method name="GrabFocus"><arg direction="out" type="b"/></method>
  <method name="GetAlpha"><arg direction="out" type="d"/></method>
  <method name="SetExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="SetPosition"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="SetSize"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="ScrollTo"><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="ScrollToPoint"><arg direction="in" type="u"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Action">
  <property name="NActions" type="i" access="read"/>
  <method name="GetDescription"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetLocalizedName"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetKeyBinding"><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="GetActions"><arg direction="out" type="a(sss)"/></method>
  <method name="DoAction"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Text">
  <property name="CharacterCount" type="i" access="read"/>
  <property name="CaretOffset" type="i" access="read"/>
  <method name="GetStringAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="s"/></method>
  <method name="SetCaretOffset"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="GetTextBeforeOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetTextAtOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetTextAfterOffset"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="s"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetCharacterAtOffset"><arg direction="in" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetAttributeValue"><arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="out" type="s"/></method>
  <method name="GetAttributes"><arg direction="in" type="i"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetDefaultAttributes"><arg direction="out" type="a{ss}"/></method>
  <method name="GetCharacterExtents"><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetOffsetAtPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/></method>
  <method name="GetNSelections"><arg direction="out" type="i"/></method>
  <method name="GetSelection"><arg direction="in" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="AddSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="RemoveSelection"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="SetSelection"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="GetRangeExtents"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetBoundedRanges"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="in" type="u"/><arg direction="in" type="u"/><arg direction="out" type="a(iisv)"/></method>
  <method name="GetAttributeRun"><arg direction="in" type="i"/><arg direction="in" type="b"/><arg direction="out" type="a{ss}"/><arg direction="out" type="i"/><arg direction="out" type="i"/></method>
  <method name="GetDefaultAttributeSet"><arg direction="out" type="a{ss}"/></method>
  <method name="ScrollSubstringTo"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="out" type="b"/></method>
  <method name="ScrollSubstringToPoint"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="in" type="u"/><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.EditableText">
  <method name="SetTextContents"><arg direction="in" type="s"/><arg direction="out" type="b"/></method>
  <method name="InsertText"><arg direction="in" type="i"/><arg direction="in" type="s"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="CopyText"><arg direction="in" type="i"/><arg direction="in" type="i"/></method>
  <method name="CutText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="DeleteText"><arg direction="in" type="i"/><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
  <method name="PasteText"><arg direction="in" type="i"/><arg direction="out" type="b"/></method>
</interface>
<interface name="org.a11y.atspi.Cache">
  <method name="GetItems"><arg direction="out" type="a((so)(so)(so)iiassusau)"/></method>
</interface>
</node>)XML";

// Interface names exactly as spelled in INTROSPECTION: interface_info() looks them up by these
// strings, and on_method_call dispatches on them.
constexpr char ACCESSIBLE[] = "org.a11y.atspi.Accessible";
constexpr char APPLICATION[] = "org.a11y.atspi.Application";
constexpr char COMPONENT[] = "org.a11y.atspi.Component";
constexpr char ACTION[] = "org.a11y.atspi.Action";
constexpr char TEXT[] = "org.a11y.atspi.Text";
constexpr char EDITABLE_TEXT[] = "org.a11y.atspi.EditableText";
constexpr char CACHE[] = "org.a11y.atspi.Cache";
// The cache object sits outside the accessible subtree, so on_method_call tells it apart by path
// before any item lookup.
constexpr char CACHE_PATH[] = "/org/a11y/atspi/cache";

// Coordinate types of Component and Text.
constexpr guint32 COORD_SCREEN = 0, COORD_PARENT = 2;
// Reported by GetLayer: top-level items (no parent item) answer LAYER_WINDOW, all others
// LAYER_WIDGET.
constexpr guint32 LAYER_WIDGET = 3, LAYER_WINDOW = 7;

// Parsed on first use; static initialisation makes this happen once even if several threads call
// it. A parse failure leaves null, which register_objects checks before registering anything.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(INTROSPECTION, nullptr);
  return info;
}

// Returns null for a name not in INTROSPECTION, so only the constants above should be passed in.
GDBusInterfaceInfo* interface_info(const char* name) {
  return g_dbus_node_info_lookup_interface(node_info(), name);
}

// Plain string equality, used to match D-Bus paths, interfaces, methods and properties.
bool is(const gchar* a, const char* b) {
  return std::strcmp(a, b) == 0;
}

// One object as the calls see it: the application root or an item.
struct Object {
  // The shared bridge state; `current` is the snapshot all answers are read from.
  AtspiBridge::Shared& s;
  // Points into the current snapshot's item vector, so an Object is built for one call and must
  // not outlive a change of snapshot.
  const Item* item = nullptr;  // null: the application root

  // The root is the application object: it has no item, so every accessor below branches on it.
  [[nodiscard]] bool root() const { return item == nullptr; }
  [[nodiscard]] const Snapshot& snapshot() const { return *s.current; }
  // An AT-SPI object reference pairs this connection's unique bus name with an object path.
  [[nodiscard]] GVariant* ref(const std::string& path) const {
    return g_variant_new("(so)", s.unique_name.c_str(), path.c_str());
  }
  // Used wherever the protocol needs "no object": out-of-range children, hit tests that miss, a
  // root with no desktop.
  [[nodiscard]] GVariant* null_ref() const { return ref(NULL_PATH); }
  // `index` is an item's position in the snapshot's flat item vector, as stored in `parent` and
  // `children`.
  [[nodiscard]] const Item& at(int index) const {
    return snapshot().items()[static_cast<std::size_t>(index)];
  }
  // The root's children are the snapshot's top-level items; an item's are its own child indices.
  [[nodiscard]] const std::vector<int>& children() const {
    return root() ? snapshot().top() : item->children;
  }
  // The root's parent is the registry's desktop object, known only once the application has been
  // embedded; before that, or if embedding gave no name, a null reference. Items with parent < 0
  // are top-level and hang under the root.
  [[nodiscard]] GVariant* parent_ref() const {
    if (root()) {
      if (s.desktop_name.empty()) return null_ref();
      return g_variant_new("(so)", s.desktop_name.c_str(), s.desktop_path.c_str());
    }
    return ref(item->parent < 0 ? std::string(ROOT_PATH) : at(item->parent).path);
  }
  // The root offers only Accessible and Application; every item offers Accessible and Component,
  // plus Action when it has at least one action, Text when it carries text, and EditableText when
  // marked editable. on_method_call rejects any other interface, which is what lets the handlers
  // dereference item and item->text.
  [[nodiscard]] std::vector<const char*> interfaces() const {
    if (root()) return {ACCESSIBLE, APPLICATION};
    std::vector<const char*> out{ACCESSIBLE, COMPONENT};
    if (!item->actions.empty()) out.push_back(ACTION);
    if (item->text) out.push_back(TEXT);
    if (item->editable) out.push_back(EDITABLE_TEXT);
    return out;
  }
  // Recomputes the list each time; it is short, at most five names.
  [[nodiscard]] bool has(const char* interface) const {
    for (const char* i : interfaces()) {
      if (std::strcmp(i, interface) == 0) return true;
    }
    return false;
  }
  [[nodiscard]] std::uint32_t role() const { return root() ? role::APPLICATION : item->role.role; }
  [[nodiscard]] std::string_view role_name() const {
    return root() ? std::string_view("application") : item->role.name;
  }
  [[nodiscard]] std::string name() const {
    return root() ? s.settings.application_name : item->name;
  }
  // The root reports an empty state set.
  [[nodiscard]] StateSet states() const { return root() ? 0 : item->states; }
  // Extents in the coordinates asked for.
  [[nodiscard]] Rect extents(guint32 coords) const {
    // The root reports an empty rectangle. Coordinate kinds other than screen and parent leave the
    // item's own extents unshifted.
    if (root()) return {};
    // Example: an item at (10,20)-(110,50) in a window whose origin is (300,200) answers
    // (310,220)-(410,250) for screen; with a parent at (5,5)-… it answers (5,15)-(105,45) for
    // parent. A top-level item gets no shift for parent coordinates.
    Rect r = item->extents;
    double dx = 0, dy = 0;
    if (coords == COORD_SCREEN) {
      dx = snapshot().origin().x;
      dy = snapshot().origin().y;
    } else if (coords == COORD_PARENT && item->parent >= 0) {
      dx = -at(item->parent).extents.x0;
      dy = -at(item->parent).extents.y0;
    }
    return Rect{r.x0 + dx, r.y0 + dy, r.x1 + dx, r.y1 + dy};
  }
};

// AT-SPI sends a state set as two 32-bit words, low word first. Example: a set with bits 1 and 33
// gives [2, 2].
GVariant* states_variant(StateSet states) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("au"));
  g_variant_builder_add(&b, "u", static_cast<guint32>(states & 0xffffffffu));
  g_variant_builder_add(&b, "u", static_cast<guint32>(states >> 32));
  return g_variant_builder_end(&b);
}

// The same list interfaces() computes, so GetInterfaces, the cache and introspection agree.
GVariant* interfaces_variant(const Object& o) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("as"));
  for (const char* i : o.interfaces()) g_variant_builder_add(&b, "s", i);
  return g_variant_builder_end(&b);
}

// Every object gets "toolkit"; items add "id" when they have an accessible id,
// "posinset"/"setsize" from the node's position pair (first, second), "level" only when above 0,
// and the live-region attributes for status bars.
GVariant* attributes_variant(const Object& o) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&b, "{ss}", "toolkit", "vumo");
  if (!o.root()) {
    const Item& item = *o.item;
    if (!item.accessible_id.empty())
      g_variant_builder_add(&b, "{ss}", "id", item.accessible_id.c_str());
    if (item.node->position) {
      g_variant_builder_add(&b, "{ss}", "posinset",
                            std::to_string(item.node->position->first).c_str());
      g_variant_builder_add(&b, "{ss}", "setsize",
                            std::to_string(item.node->position->second).c_str());
    }
    if (item.level > 0) {
      g_variant_builder_add(&b, "{ss}", "level", std::to_string(item.level).c_str());
    }
    if (item.role.role == role::STATUS_BAR) {
      g_variant_builder_add(&b, "{ss}", "live", "polite");
      g_variant_builder_add(&b, "{ss}", "container-live", "polite");
      g_variant_builder_add(&b, "{ss}", "atomic", "true");
    }
  }
  return g_variant_builder_end(&b);
}

// Reduces the message locale to language and territory by cutting at the first '.' or '@'.
// Examples: "de_DE.UTF-8" gives "de_DE", "sr_RS@latin" gives "sr_RS"; an unset, "C" or "POSIX"
// locale gives "en_US".
std::string locale_name() {
  const char* current = std::setlocale(LC_MESSAGES, nullptr);
  std::string name = current != nullptr ? current : "";
  name = name.substr(0, name.find_first_of(".@"));
  if (name.empty() || name == "C" || name == "POSIX") return "en_US";
  return name;
}

// "Shortcut: Control Enter" → "<Control>Return", the key binding form.
std::string key_binding(const Item& item) {
  // Only descriptions starting with this prefix carry a binding; anything else gives an empty
  // string.
  constexpr std::string_view PREFIX = "Shortcut: ";
  const std::string& d = item.description;
  // rfind at position 0 succeeds only when the prefix starts the string, making this a starts-with
  // test.
  if (d.rfind(PREFIX, 0) != 0) return {};
  std::string out;
  std::string_view rest = std::string_view(d).substr(PREFIX.size());
  // Splits on single spaces: modifiers become "<Name>", "Enter" becomes "Return", one-character
  // keys are lower-cased, other words pass as they are. Example: "Shortcut: Control Shift S" gives
  // "<Control><Shift>s"; "Shortcut: F5" gives "F5".
  while (!rest.empty()) {
    const auto space = rest.find(' ');
    const std::string_view word = rest.substr(0, space);
    // The last word has no space after it, so the rest becomes empty and the loop ends.
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
    if (word == "Control" || word == "Shift" || word == "Alt" || word == "Super") {
      out.append("<").append(word).append(">");
    } else if (word == "Enter") {
      out += "Return";
    } else if (word.size() == 1) {
      out += static_cast<char>(std::tolower(static_cast<unsigned char>(word[0])));
    } else {
      out += word;
    }
  }
  return out;
}

// One Cache.GetItems entry in the order of its signature: self, application, parent, index in
// parent, child count, interfaces, name, role, description, states. The root's index is -1 and its
// description empty.
GVariant* item_cache_entry(const Object& o) {
  const std::string self = o.root() ? std::string(ROOT_PATH) : o.item->path;
  int index = -1;
  if (!o.root()) index = o.item->index_in_parent;
  const std::string description = o.root() ? std::string() : o.item->description;
  // Every '@' takes a ready GVariant, so the references and arrays built above are embedded into
  // the tuple.
  return g_variant_new("(@(so)@(so)@(so)ii@ass@us@au)", o.ref(self), o.ref(ROOT_PATH),
                       o.parent_ref(), index, static_cast<int>(o.children().size()),
                       interfaces_variant(o), o.name().c_str(), g_variant_new_uint32(o.role()),
                       description.c_str(), states_variant(o.states()));
}

// --- method calls ---------------------------------------------------------------

void return_text_range(GDBusMethodInvocation* invocation, const CharText& t,
                       std::pair<int, int> range) {
  // Replies with the text of the range and its start and end offsets, the shape all the
  // offset-based Text getters share.
  g_dbus_method_invocation_return_value(
      invocation, g_variant_new("(sii)", t.slice(range.first, range.second).c_str(), range.first,
                                range.second));
}

// Answers from the snapshot alone; nothing here reaches the UI thread. Unknown method names get an
// UnknownMethod error.
void accessible_call(const Object& o, const gchar* method, GVariant* parameters,
                     GDBusMethodInvocation* invocation) {
  const auto reply = [invocation](GVariant* v) {
    g_dbus_method_invocation_return_value(invocation, v);
  };
  const std::vector<int>& children = o.children();
  if (is(method, "GetChildAtIndex")) {
    gint32 index = 0;
    g_variant_get(parameters, "(i)", &index);
    // An out-of-range index answers the null reference rather than an error.
    if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
      reply(g_variant_new("(@(so))", o.null_ref()));
    } else {
      reply(g_variant_new("(@(so))", o.ref(o.at(children[static_cast<std::size_t>(index)]).path)));
    }
  } else if (is(method, "GetChildren")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(so)"));
    for (const int c : children) g_variant_builder_add_value(&b, o.ref(o.at(c).path));
    reply(g_variant_new("(a(so))", &b));
  } else if (is(method, "GetIndexInParent")) {
    reply(g_variant_new("(i)", o.root() ? -1 : o.item->index_in_parent));
  } else if (is(method, "GetRelationSet")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ua(so))"));
    // No relations are kept, so the set is always empty.
    reply(g_variant_new("(a(ua(so)))", &b));
  } else if (is(method, "GetRole")) {
    reply(g_variant_new("(u)", o.role()));
  } else if (is(method, "GetRoleName") || is(method, "GetLocalizedRoleName")) {
    // Both names answer the same role name; no localisation is done.
    reply(g_variant_new("(s)", std::string(o.role_name()).c_str()));
  } else if (is(method, "GetState")) {
    reply(g_variant_new("(@au)", states_variant(o.states())));
  } else if (is(method, "GetAttributes")) {
    reply(g_variant_new("(@a{ss})", attributes_variant(o)));
  } else if (is(method, "GetApplication")) {
    reply(g_variant_new("(@(so))", o.ref(ROOT_PATH)));
  } else if (is(method, "GetInterfaces")) {
    reply(g_variant_new("(@as)", interfaces_variant(o)));
  } else {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_METHOD,
                                          "no method %s", method);
  }
}

// Only reached for items, since the root has no Component interface and on_method_call checks that
// first, so dereferencing item is sound.
void component_call(const Object& o, const gchar* method, GVariant* parameters,
                    GDBusMethodInvocation* invocation) {
  const auto reply = [invocation](GVariant* v) {
    g_dbus_method_invocation_return_value(invocation, v);
  };
  const Item& item = *o.item;
  // Both methods take (x, y, coordinate type) and test the point against a half-open rectangle:
  // the right and bottom edges are outside.
  if (is(method, "Contains") || is(method, "GetAccessibleAtPoint")) {
    gint32 x = 0, y = 0;
    guint32 coords = 0;
    g_variant_get(parameters, "(iiu)", &x, &y, &coords);
    const Rect e = o.extents(coords);
    const Point p{static_cast<double>(x), static_cast<double>(y)};
    const bool inside = p.x >= e.x0 && p.x < e.x1 && p.y >= e.y0 && p.y < e.y1;
    if (is(method, "Contains")) {
      reply(g_variant_new("(b)", inside));
      return;
    }
    // Into window coordinates, then the deepest item there.
    const Rect w = o.extents(1);
    const Point local{p.x - e.x0 + w.x0, p.y - e.y0 + w.y0};
    // The item's index is its distance from the start of the item vector it points into.
    const int self = static_cast<int>(&item - o.snapshot().items().data());
    // A point outside the item finds nothing without searching its children.
    const int hit = inside ? o.snapshot().at_point(self, local) : -1;
    reply(g_variant_new("(@(so))", hit >= 0 ? o.ref(o.at(hit).path) : o.null_ref()));
  } else if (is(method, "GetExtents")) {
    guint32 coords = 0;
    g_variant_get(parameters, "(u)", &coords);
    const Rect e = o.extents(coords);
    // Extents are sent as x, y, width, height, with fractions cut off by the int casts.
    reply(g_variant_new("((iiii))", static_cast<int>(e.x0), static_cast<int>(e.y0),
                        static_cast<int>(e.x1 - e.x0), static_cast<int>(e.y1 - e.y0)));
  } else if (is(method, "GetPosition")) {
    guint32 coords = 0;
    g_variant_get(parameters, "(u)", &coords);
    const Rect e = o.extents(coords);
    reply(g_variant_new("(ii)", static_cast<int>(e.x0), static_cast<int>(e.y0)));
  } else if (is(method, "GetSize")) {
    // Size does not depend on the coordinate type, so the item's own extents are used.
    const Rect e = item.extents;
    reply(g_variant_new("(ii)", static_cast<int>(e.x1 - e.x0), static_cast<int>(e.y1 - e.y0)));
  } else if (is(method, "GetLayer")) {
    reply(g_variant_new("(u)", item.parent < 0 ? LAYER_WINDOW : LAYER_WIDGET));
  } else if (is(method, "GetMDIZOrder")) {
    reply(g_variant_new("(n)", static_cast<gint16>(0)));
  } else if (is(method, "GrabFocus")) {
    // Non-focusable items refuse at once; focusable ones are queued for the UI thread, and the
    // invocation is answered when the UI thread answers the request, so no reply is sent here.
    if (!item.focusable) {
      reply(g_variant_new("(b)", FALSE));
    } else {
      o.s.request(item, ActionKind::Focus, std::nullopt, invocation);
    }
  } else if (is(method, "GetAlpha")) {
    // Always fully opaque.
    reply(g_variant_new("(d)", 1.0));
  } else {
    // Moving, resizing and scrolling are the window manager's and the
    // views' business.
    reply(g_variant_new("(b)", FALSE));
  }
}

// Only reached for items with at least one action, as the interface check in on_method_call
// guarantees.
void action_call(const Object& o, const gchar* method, GVariant* parameters,
                 GDBusMethodInvocation* invocation) {
  const auto reply = [invocation](GVariant* v) {
    g_dbus_method_invocation_return_value(invocation, v);
  };
  const Item& item = *o.item;
  if (is(method, "GetActions")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(sss)"));
    // The one binding from the description is attached to every action; descriptions are sent
    // empty.
    const std::string binding = key_binding(item);
    for (const ActionSlot& a : item.actions) {
      g_variant_builder_add(&b, "(sss)", std::string(a.name).c_str(), "", binding.c_str());
    }
    reply(g_variant_new("(a(sss))", &b));
    return;
  }
  // Every remaining Action method takes a single action index.
  gint32 index = 0;
  g_variant_get(parameters, "(i)", &index);
  const bool valid = index >= 0 && static_cast<std::size_t>(index) < item.actions.size();
  // An invalid index gives an empty name, so GetName on it answers "".
  const std::string name =
      valid ? std::string(item.actions[static_cast<std::size_t>(index)].name) : "";
  if (is(method, "DoAction")) {
    if (!valid) {
      reply(g_variant_new("(b)", FALSE));
    } else {
      // Like GrabFocus, the reply waits for the UI thread's answer to the queued request.
      o.s.request(item, item.actions[static_cast<std::size_t>(index)].kind, std::nullopt,
                  invocation);
    }
  } else if (is(method, "GetName") || is(method, "GetLocalizedName")) {
    reply(g_variant_new("(s)", name.c_str()));
  } else if (is(method, "GetKeyBinding")) {
    reply(g_variant_new("(s)", valid ? key_binding(item).c_str() : ""));
  } else {
    // GetDescription lands here: no action has a description.
    reply(g_variant_new("(s)", ""));
  }
}

GVariant* empty_attributes() {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{ss}"));
  return g_variant_builder_end(&b);
}

// Only reached for items with text, as interfaces() offers Text only then. All answers are read
// from the snapshot's copy of the text.
void text_call(const Object& o, const gchar* method, GVariant* parameters,
               GDBusMethodInvocation* invocation) {
  const auto reply = [invocation](GVariant* v) {
    g_dbus_method_invocation_return_value(invocation, v);
  };
  const CharText& t = *o.item->text;
  if (is(method, "GetText")) {
    gint32 start = 0, end = 0;
    g_variant_get(parameters, "(ii)", &start, &end);
    reply(g_variant_new("(s)", t.slice(start, end).c_str()));
  } else if (is(method, "GetStringAtOffset")) {
    gint32 offset = 0;
    guint32 granularity = 0;
    g_variant_get(parameters, "(iu)", &offset, &granularity);
    return_text_range(invocation, t, t.at_granularity(offset, granularity));
  } else if (is(method, "GetTextBeforeOffset") || is(method, "GetTextAtOffset") ||
             is(method, "GetTextAfterOffset")) {
    gint32 offset = 0;
    guint32 boundary = 0;
    g_variant_get(parameters, "(iu)", &offset, &boundary);
    // -1, 0 and 1 select the unit before, at and after the offset.
    const int which = is(method, "GetTextBeforeOffset") ? -1
                      : is(method, "GetTextAtOffset")   ? 0
                                                        : 1;
    return_text_range(invocation, t, t.at_boundary(offset, boundary, which));
  } else if (is(method, "GetCharacterAtOffset")) {
    gint32 offset = 0;
    g_variant_get(parameters, "(i)", &offset);
    reply(g_variant_new("(i)", static_cast<gint32>(t.at(offset))));
  } else if (is(method, "GetAttributeValue")) {
    reply(g_variant_new("(s)", ""));
  } else if (is(method, "GetAttributes") || is(method, "GetAttributeRun")) {
    // The whole text is one attribute run with no attributes: start 0, end its length.
    reply(g_variant_new("(@a{ss}ii)", empty_attributes(), 0, t.length()));
  } else if (is(method, "GetDefaultAttributes") || is(method, "GetDefaultAttributeSet")) {
    reply(g_variant_new("(@a{ss})", empty_attributes()));
  } else if (is(method, "GetCharacterExtents") || is(method, "GetRangeExtents")) {
    guint32 coords = 0;
    if (is(method, "GetCharacterExtents")) {
      gint32 offset = 0;
      g_variant_get(parameters, "(iu)", &offset, &coords);
    } else {
      gint32 start = 0, end = 0;
      g_variant_get(parameters, "(iiu)", &start, &end, &coords);
    }
    // Character geometry is the widget's; the whole field stands in for it.
    const Rect e = o.extents(coords);
    reply(g_variant_new("(iiii)", static_cast<int>(e.x0), static_cast<int>(e.y0),
                        static_cast<int>(e.x1 - e.x0), static_cast<int>(e.y1 - e.y0)));
  } else if (is(method, "GetOffsetAtPoint")) {
    // Character positions are not known, so no offset is found for any point.
    reply(g_variant_new("(i)", -1));
  } else if (is(method, "GetNSelections")) {
    // No selections are reported: count 0 and an empty range.
    reply(g_variant_new("(i)", 0));
  } else if (is(method, "GetSelection")) {
    reply(g_variant_new("(ii)", 0, 0));
  } else if (is(method, "GetBoundedRanges")) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(iisv)"));
    reply(g_variant_new("(a(iisv))", &b));
  } else {
    // Caret and selection changes, scrolling: not offered by the widgets.
    reply(g_variant_new("(b)", FALSE));
  }
}

// Each edit is turned into the full new contents and queued as one SetValue request, so the UI
// thread only ever replaces the whole value.
void editable_text_call(const Object& o, const gchar* method, GVariant* parameters,
                        GDBusMethodInvocation* invocation) {
  const Item& item = *o.item;
  const CharText& t = *item.text;
  std::optional<std::string> next;
  if (is(method, "SetTextContents")) {
    const gchar* text = nullptr;
    g_variant_get(parameters, "(&s)", &text);
    next = text;
  } else if (is(method, "InsertText")) {
    gint32 position = 0, length = 0;
    const gchar* text = nullptr;
    g_variant_get(parameters, "(i&si)", &position, &text, &length);
    const CharText inserted{std::string(text)};
    // Keeps the text before `position`, the first `length` characters of the inserted text (all of
    // it when length is negative), then the rest from `position` on.
    next =
        t.slice(0, position) + inserted.slice(0, length < 0 ? -1 : length) + t.slice(position, -1);
  } else if (is(method, "DeleteText")) {
    gint32 start = 0, end = 0;
    g_variant_get(parameters, "(ii)", &start, &end);
    // A negative end means up to the end of the text.
    if (end < 0) end = t.length();
    // std::max keeps the tail from starting before `start`, so a range with end below start
    // removes nothing.
    next = t.slice(0, start) + t.slice(std::max(start, end), -1);
  } else if (is(method, "CopyText")) {
    // CopyText has no out arguments, so the reply is empty.
    g_dbus_method_invocation_return_value(invocation, nullptr);
    return;
  }
  if (!next) {
    // Cut and paste need the clipboard, which stays with the keyboard.
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(b)", FALSE));
    return;
  }
  // Answered when the UI thread answers the request, not here.
  o.s.request(item, ActionKind::SetValue, std::move(next), invocation);
}

// GetLocale is the only Application method; its category argument is ignored and the message
// locale answered.
void application_call(const Object&, const gchar*, GVariant*, GDBusMethodInvocation* invocation) {
  g_dbus_method_invocation_return_value(invocation, g_variant_new("(s)", locale_name().c_str()));
}

void on_method_call(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                    const gchar* method, GVariant* parameters, GDBusMethodInvocation* invocation,
                    gpointer data) {
  // The user data is a heap-allocated shared_ptr to the shared state, made in register_objects.
  auto& s = **static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  // Calls on the cache object are answered by path alone: they list the root and then each item of
  // the current snapshot.
  if (is(path, CACHE_PATH)) {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a((so)(so)(so)iiassusau)"));
    g_variant_builder_add_value(&b, item_cache_entry(Object{s, nullptr}));
    for (const Item& item : s.current->items()) {
      g_variant_builder_add_value(&b, item_cache_entry(Object{s, &item}));
    }
    g_dbus_method_invocation_return_value(invocation,
                                          g_variant_new("(a((so)(so)(so)iiassusau))", &b));
    return;
  }
  // A path gone from the current snapshot gets UnknownObject, which clients take as a defunct
  // object.
  const Item* item = is(path, ROOT_PATH) ? nullptr : s.current->find(path);
  if (!is(path, ROOT_PATH) && item == nullptr) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT,
                                          "the object is no longer there");
    return;
  }
  const Object o{s, item};
  // Refusing interfaces the object does not offer guarantees the handlers below find an item, its
  // text or its actions.
  if (!o.has(interface)) {
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_INTERFACE,
                                          "this object has no interface %s", interface);
    return;
  }
  if (is(interface, ACCESSIBLE)) {
    accessible_call(o, method, parameters, invocation);
  } else if (is(interface, COMPONENT)) {
    component_call(o, method, parameters, invocation);
  } else if (is(interface, ACTION)) {
    action_call(o, method, parameters, invocation);
  } else if (is(interface, TEXT)) {
    text_call(o, method, parameters, invocation);
  } else if (is(interface, EDITABLE_TEXT)) {
    editable_text_call(o, method, parameters, invocation);
  } else if (is(interface, APPLICATION)) {
    application_call(o, method, parameters, invocation);
  }
}

GVariant* on_get_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                          const gchar* property, GError** error, gpointer data) {
  // Same lookup as on_method_call; a missing item sets UnknownObject and returns null, which GDBus
  // turns into the error reply.
  auto& s = **static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  const Item* item = is(path, ROOT_PATH) ? nullptr : s.current->find(path);
  if (!is(path, ROOT_PATH) && item == nullptr) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_OBJECT, "the object is no longer there");
    return nullptr;
  }
  const Object o{s, item};
  if (is(interface, ACCESSIBLE)) {
    if (is(property, "Name")) return g_variant_new_string(o.name().c_str());
    if (is(property, "Description"))
      return g_variant_new_string(o.root() ? "" : item->description.c_str());
    if (is(property, "Parent")) return o.parent_ref();
    if (is(property, "ChildCount"))
      return g_variant_new_int32(static_cast<int>(o.children().size()));
    if (is(property, "Locale")) return g_variant_new_string(locale_name().c_str());
    if (is(property, "AccessibleId"))
      return g_variant_new_string(o.root() ? "" : item->accessible_id.c_str());
  } else if (is(interface, APPLICATION)) {
    if (is(property, "ToolkitName")) return g_variant_new_string("vumo");
    if (is(property, "Version")) return g_variant_new_string("1.0");
    if (is(property, "AtspiVersion")) return g_variant_new_string("2.1");
    // The id the registry assigned through on_set_property.
    if (is(property, "Id")) return g_variant_new_int32(s.application_id);
  } else if (is(interface, ACTION) && item != nullptr) {
    if (is(property, "NActions"))
      return g_variant_new_int32(static_cast<int>(item->actions.size()));
  } else if (is(interface, TEXT) && item != nullptr && item->text) {
    if (is(property, "CharacterCount")) return g_variant_new_int32(item->text->length());
    if (is(property, "CaretOffset")) {
      // With no caret on the node the caret offset is reported as 0.
      return g_variant_new_int32(item->node->caret ? static_cast<int>(*item->node->caret) : 0);
    }
  }
  // Reached by any property not answered above, including unknown interfaces.
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
  return nullptr;
}

gboolean on_set_property(GDBusConnection*, const gchar*, const gchar* path, const gchar* interface,
                         const gchar* property, GVariant* value, GError** error, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  // Only the application's Id can be written; the registry sets it when the application is
  // embedded.
  if (is(path, ROOT_PATH) && is(interface, APPLICATION) && is(property, "Id")) {
    s.application_id = g_variant_get_int32(value);
    return TRUE;
  }
  g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_PROPERTY_READ_ONLY, "%s is read-only", property);
  return FALSE;
}

// Shared by every object in the subtree and by the cache object; the trailing braces fill the
// padding.
const GDBusInterfaceVTable VTABLE = {on_method_call, on_get_property, on_set_property, {}};

// Lists the subtree's children as names relative to PATH_PREFIX: "root" first, then each item of
// the current snapshot. The null-terminated array is handed over to GDBus, which frees it.
gchar** on_enumerate(GDBusConnection*, const gchar*, const gchar*, gpointer data) {
  auto& s = **static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  GPtrArray* names = g_ptr_array_new();
  g_ptr_array_add(names, g_strdup("root"));
  // Item paths are assumed to start with PATH_PREFIX, so cutting its length leaves the child name.
  const std::size_t prefix = std::strlen(PATH_PREFIX);
  for (const Item& item : s.current->items()) {
    g_ptr_array_add(names, g_strdup(item.path.c_str() + prefix));
  }
  g_ptr_array_add(names, nullptr);
  return reinterpret_cast<gchar**>(g_ptr_array_free(names, FALSE));
}

GDBusInterfaceInfo** on_introspect(GDBusConnection*, const gchar*, const gchar*, const gchar* node,
                                   gpointer data) {
  auto& s = **static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
  // A null node is the subtree's own path, which has no interfaces.
  if (node == nullptr) return nullptr;
  // Rebuilds the full path from the child name that on_enumerate handed out.
  const std::string path = PATH_PREFIX + std::string(node);
  const Item* item = path == ROOT_PATH ? nullptr : s.current->find(path);
  if (path != ROOT_PATH && item == nullptr) return nullptr;
  const std::vector<const char*> names = Object{s, item}.interfaces();
  GPtrArray* infos = g_ptr_array_new();
  for (const char* name : names) {
    // Each info is referenced because GDBus releases every one in the returned array.
    g_ptr_array_add(infos, g_dbus_interface_info_ref(interface_info(name)));
  }
  g_ptr_array_add(infos, nullptr);
  return reinterpret_cast<GDBusInterfaceInfo**>(g_ptr_array_free(infos, FALSE));
}

const GDBusInterfaceVTable* on_dispatch(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                                        const gchar*, gpointer* out_data, gpointer data) {
  *out_data = data;
  return &VTABLE;
}

const GDBusSubtreeVTable SUBTREE_VTABLE = {on_enumerate, on_introspect, on_dispatch, {}};

// Releases the heap-allocated shared_ptr given to a registration when GDBus drops it, so each
// registration keeps the shared state alive until then.
void free_shared(gpointer data) {
  delete static_cast<std::shared_ptr<AtspiBridge::Shared>*>(data);
}

}  // namespace

// Registers the accessible subtree and the cache object, each with its own heap copy of the
// shared_ptr. When the introspection data failed to parse, nothing is registered.
Registration register_objects(GDBusConnection* bus,
                              const std::shared_ptr<AtspiBridge::Shared>& shared) {
  Registration r;
  if (node_info() == nullptr) return r;
  // The subtree is registered at PATH_PREFIX without its last character.
  const std::string subtree(PATH_PREFIX, std::strlen(PATH_PREFIX) - 1);
  // Dispatching to unenumerated nodes sends calls for paths not in the current listing to
  // on_method_call, which answers them UnknownObject itself.
  r.subtree = g_dbus_connection_register_subtree(
      bus, subtree.c_str(), &SUBTREE_VTABLE, G_DBUS_SUBTREE_FLAGS_DISPATCH_TO_UNENUMERATED_NODES,
      new std::shared_ptr<AtspiBridge::Shared>(shared), free_shared, nullptr);
  r.cache = g_dbus_connection_register_object(bus, CACHE_PATH, interface_info(CACHE), &VTABLE,
                                              new std::shared_ptr<AtspiBridge::Shared>(shared),
                                              free_shared, nullptr);
  return r;
}

// A zero id marks a registration that was not made, so it is skipped.
void unregister_objects(GDBusConnection* bus, const Registration& registration) {
  if (registration.subtree != 0) g_dbus_connection_unregister_subtree(bus, registration.subtree);
  if (registration.cache != 0) g_dbus_connection_unregister_object(bus, registration.cache);
}

}  // namespace vumo_ui::atspi

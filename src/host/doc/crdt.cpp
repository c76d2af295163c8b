// host/doc/crdt.cpp
//
// Objects, the one integrate() path for local and remote ops, commits and
// the dependency queue. A change is checked whole before any of its ops is
// integrated, so a malformed change leaves the document as it was. Lists
// and text keep their elements as runs (crdt_seq.h).
#include "host/doc/crdt.h"

#include <algorithm>

#include "host/doc/crdt_object.h"

namespace vumo_ui::doc {

using detail::Object;
using detail::Sequence;

// ---------------------------------------------------------------- helpers

std::optional<std::string> as_string(const std::optional<Value>& value) {
  // Yields the string only when the value is present and holds that alternative. A value of any
  // other type gives nullopt, the same as a missing one, so callers cannot tell the two apart.
  if (!value) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*value)) return *s;
  return std::nullopt;
}

// Same rule as as_string: nullopt both when the value is absent and when it holds something other
// than a bool.
std::optional<bool> as_bool(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  return std::nullopt;
}

// Same rule as as_string: nullopt both when the value is absent and when it holds something other
// than an object reference.
std::optional<ObjectRef> as_object(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (auto* o = std::get_if<ObjectRef>(&*value)) return *o;
  return std::nullopt;
}

// Widens a Scalar into a Value by copying whichever alternative it holds. Every Scalar alternative
// must also be a Value alternative for this lambda to compile.
Value to_value(const Scalar& scalar) {
  return std::visit([](const auto& v) -> Value { return v; }, scalar);
}

namespace {

// Any action other than MakeList or MakeText maps to Map. Callers here only pass make actions,
// checked first with is_make.
ObjKind kind_of(OpAction action) {
  return action == OpAction::MakeList   ? ObjKind::List
         : action == OpAction::MakeText ? ObjKind::Text
                                        : ObjKind::Map;
}

bool is_make(OpAction action) {
  return action == OpAction::MakeMap || action == OpAction::MakeList ||
         action == OpAction::MakeText;
}

OpAction make_action(ObjKind kind) {
  return kind == ObjKind::List   ? OpAction::MakeList
         : kind == ObjKind::Text ? OpAction::MakeText
                                 : OpAction::MakeMap;
}

// A UTF-8 continuation byte has the bit pattern 10xxxxxx. Counting the bytes that are not
// continuations gives the character count, but only for valid input.
bool continuation(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// Characters of valid UTF-8.
std::size_t char_count(std::string_view valid) {
  // Works only on valid UTF-8, as its comment says. Each non-continuation byte starts one
  // character, so "aé" (bytes 61 C3 A9) counts 2.
  std::size_t n = 0;
  for (char c : valid) n += continuation(c) ? 0 : 1;
  return n;
}

bool is_ascii(std::string_view bytes) {
  for (char c : bytes) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Valid UTF-8 of `bytes` (the one replacement policy), without a copy's
// worth of work for plain ASCII.
std::string valid_text(std::string_view bytes) {
  // Pure ASCII is already valid UTF-8 and is copied as is. Everything else goes through
  // base::lossy_utf8.
  if (is_ascii(bytes)) return std::string(bytes);
  return base::lossy_utf8(bytes);
}

constexpr std::string_view TOO_LARGE =
    "The text is too large for the shared document: it may hold at most 64 MiB";
constexpr std::string_view COUNTERS_USED_UP =
    "The shared document's operation counters are used up: it takes no more edits";
constexpr std::string_view CHANGE_TOO_LARGE =
    "Too much changed at once for the shared document (at most 72 MiB in one change)";

}  // namespace

// ---------------------------------------------------------------- document

Document::Document() : Document(random_actor()) {}

// The root is created eagerly as a map. find() hands it out for the root id instead of looking in
// objects_.
Document::Document(ActorId actor) : actor_(actor), root_(std::make_unique<Object>(ObjKind::Map)) {}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::set_actor(ActorId actor) {
  actor_ = actor;
}

// Turning retention off also drops the changes kept so far. Turning it back on only collects
// changes stored from then on.
void Document::retain_changes(bool keep) {
  retain_changes_ = keep;
  if (!keep) changes_ = {};
}

// Returns nullptr for an unknown id. Callers either check for that or rely on the id having been
// validated first.
Object* Document::find(ObjId obj) const {
  if (obj.is_root()) return root_.get();
  auto it = objects_.find(obj.id);
  return it == objects_.end() ? nullptr : it->second.get();
}

// want_map splits kinds into map versus sequence. A Text object passes a want_map=false lookup
// just like a List, so text-only callers must check the kind again.
Result<Object*> Document::find_kind(ObjId obj, bool want_map) const {
  Object* o = find(obj);
  if (o == nullptr) return std::unexpected("no such object in the document");
  if (want_map != (o->kind == ObjKind::Map)) {
    return std::unexpected(want_map ? "the object is not a map"
                                    : "the object is not a list or text");
  }
  return o;
}

std::optional<ObjKind> Document::object_kind(ObjId obj) const {
  Object* o = find(obj);
  if (o == nullptr) return std::nullopt;
  return o->kind;
}

std::optional<Value> Document::get(ObjId map, std::string_view key) const {
  Object* o = find(map);
  if (o == nullptr || o->kind != ObjKind::Map) return std::nullopt;
  auto it = o->entries.find(key);
  if (it == o->entries.end() || it->second.visible.empty()) return std::nullopt;
  // visible is kept sorted by op id, so back() is the value with the greatest id. That makes it
  // the winner when concurrent writes to the key are all still visible.
  return it->second.visible.back().value;
}

// Returns every concurrently visible value of the key, in ascending op id order. The last one
// matches what get() returns.
std::vector<Value> Document::get_all(ObjId map, std::string_view key) const {
  std::vector<Value> out;
  Object* o = find(map);
  if (o == nullptr || o->kind != ObjKind::Map) return out;
  auto it = o->entries.find(key);
  if (it == o->entries.end()) return out;
  for (const auto& e : it->second.visible) out.push_back(e.value);
  return out;
}

std::optional<Value> Document::get(ObjId list, std::size_t index) const {
  Object* o = find(list);
  if (o == nullptr || o->kind == ObjKind::Map || index >= o->seq->visible()) return std::nullopt;
  const Sequence::Cursor at = o->seq->nth_visible(index);
  // Text elements carry no Value of their own, so the character at the position is wrapped as a
  // string Value.
  if (o->kind == ObjKind::Text) return Value{o->seq->char_at(at)};
  const Value* value = o->seq->value_of(o->seq->id_at(at));
  if (value == nullptr) return std::nullopt;
  return *value;
}

// Keys come out ordered by the id of the first op that wrote them, which is creation order rather
// than alphabetical order. Keys whose values are all deleted are left out.
std::vector<std::string> Document::keys(ObjId map) const {
  std::vector<std::pair<OpId, const std::string*>> order;
  Object* o = find(map);
  if (o == nullptr || o->kind != ObjKind::Map) return {};
  for (const auto& [key, state] : o->entries) {
    if (!state.visible.empty()) order.emplace_back(state.first, &key);
  }
  // Ties (one op can write one key only, but a loaded state may say
  // otherwise) go by the key, never by where it sits in memory.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : *a.second < *b.second;
  });
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& [id, key] : order) out.push_back(*key);
  return out;
}

// A map's length counts keys that have at least one visible value. A list's or text's length
// counts visible elements (characters for text). An unknown object has length 0.
std::size_t Document::length(ObjId obj) const {
  Object* o = find(obj);
  if (o == nullptr) return 0;
  return o->kind == ObjKind::Map ? o->map_visible : o->seq->visible();
}

Result<std::string> Document::text(ObjId text) const {
  Object* o = find(text);
  if (o == nullptr || o->kind != ObjKind::Text) return std::unexpected("the object is not text");
  return o->seq->text();
}

std::size_t Document::text_bytes(ObjId text) const {
  Object* o = find(text);
  return o == nullptr || o->kind != ObjKind::Text ? 0 : o->seq->visible_bytes();
}

// An actor never seen reads as sequence 0, so its first change must carry seq 1 (see apply_ready).
std::uint64_t Document::last_seq(const ActorId& actor) const {
  auto it = actors_.find(actor);
  return it == actors_.end() ? 0 : it->second.seq;
}

// Sorted so the result does not depend on the unordered iteration order of actors_.
std::vector<std::pair<ActorId, std::uint64_t>> Document::seen() const {
  std::vector<std::pair<ActorId, std::uint64_t>> out;
  out.reserve(actors_.size());
  for (const auto& [actor, state] : actors_) out.emplace_back(actor, state.seq);
  std::sort(out.begin(), out.end());
  return out;
}

// Only pre-sizes containers. changes_ grows only while changes are retained.
void Document::reserve_changes(std::size_t count) {
  applied_.reserve(applied_.size() + count);
  if (retain_changes_) changes_.reserve(changes_.size() + count);
}

std::vector<ChangeHash> Document::heads() const {
  return heads_;
}

// A hash counts as applied if it is in the set or in applied_base_. applied_base_ is searched by
// binary_search, so it must stay sorted.
bool Document::has_change(const ChangeHash& hash) const {
  return applied_.count(hash) != 0 ||
         std::binary_search(applied_base_.begin(), applied_base_.end(), hash);
}

void Document::note_applied(const ChangeHash& hash) {
  applied_.insert(hash);
}

// ---------------------------------------------------------------- integrate

// The characters a text insert stores: a view of the op's own bytes when
// they are valid UTF-8 (format 2), else `owned`; returns how many.
std::uint32_t Document::text_run(const Op& op, std::uint8_t format, std::string& owned,
                                 std::string_view& view) {
  // Only text inserts reach here, and check_op has already confirmed the value holds a non-empty
  // string.
  const auto& s = std::get<std::string>(op.value);
  if (format == 1) {
    // Format 1 stores one character per insert: the first.
    utf8_append(owned, base::utf8_decode_at(s, 0).first);
    view = {};
    return 1;
  }
  // ASCII needs neither validation nor a copy. Its width is the byte count, because each byte is
  // one character.
  if (is_ascii(s)) {
    view = s;
    return static_cast<std::uint32_t>(s.size());
  }
  // Valid multi-byte text is referenced in place. Invalid text is repaired into `owned`, and the
  // width is then counted on whichever of the two is used.
  if (base::is_valid_utf8(s)) {
    view = s;
  } else {
    owned = base::lossy_utf8(s);
  }
  // owned is empty here whenever the view was chosen, because the only branch that fills it is the
  // lossy repair, and check_op rejects an empty insert string.
  return static_cast<std::uint32_t>(char_count(owned.empty() ? view : owned));
}

struct Document::Placed {
  // The first op id this op takes. The next op of the same change starts at counter + width.
  std::uint64_t counter = 0;
  // How many consecutive ids the op uses. It is 1 except for a text insert, where it is the
  // character count (always 1 under format 1).
  std::uint64_t width = 1;
  std::string owned;      // a text insert's characters when made valid here
  std::string_view view;  // ... or the op's own bytes
  // The view points into the op's string, so a Placed must not outlive the Change it was checked
  // against.
  [[nodiscard]] std::string_view run() const { return owned.empty() ? view : owned; }
};

// Applies one op to the in-memory state without any checks. Local ops are validated by the public
// methods, remote ops by check_op. Both paths funnel through here.
void Document::integrate(const Op& op, OpId id, std::string_view run, std::uint64_t width) {
  // A run of width ids ends at counter + width - 1. For example, a 3-character insert at id 10
  // raises max_op_ to at least 12, so the next local id is 13.
  max_op_ = std::max(max_op_, id.counter + width - 1);
  ++revision_;
  // Dereferenced without a null check: the object must exist or have been made by an earlier op
  // already integrated.
  Object& o = *find(op.obj);
  // A text insert stores the whole run of width characters at once, one id per character, after
  // op.elem.
  if (op.in_list && op.insert && o.kind == ObjKind::Text) {
    o.seq->insert(op.elem, id, static_cast<std::uint32_t>(width), run);
    return;
  }
  Value value;
  if (is_make(op.action)) {
    auto made = std::make_unique<Object>(kind_of(op.action));
    value = ObjectRef{ObjId{id}, made->kind};
    objects_.emplace(id, std::move(made));
  } else if (op.action == OpAction::Set) {
    value = to_value(op.value);
  }
  if (!op.in_list) {
    auto it = o.entries.find(op.key);
    // A key seen for the first time starts with `first` set to this op's id. Later ops can only
    // lower it through the min below.
    if (it == o.entries.end()) it = o.entries.emplace(op.key, detail::KeyState{id, {}}).first;
    detail::KeyState& state = it->second;
    state.first = std::min(state.first, id);
    bool was_visible = !state.visible.empty();
    // The op replaces exactly the values it names as predecessors. Concurrent values it did not
    // see stay visible next to it.
    if (!op.pred.empty()) {
      std::erase_if(state.visible, [&](const detail::MapEntry& e) {
        return std::find(op.pred.begin(), op.pred.end(), e.id) != op.pred.end();
      });
    }
    // A Delete only removes its predecessors. Any other op also adds its own value, inserted at
    // its id's place so visible stays sorted.
    if (op.action != OpAction::Delete) {
      auto at = std::upper_bound(state.visible.begin(), state.visible.end(), id,
                                 [](const OpId& a, const detail::MapEntry& e) { return a < e.id; });
      state.visible.insert(at, detail::MapEntry{id, std::move(value)});
    }
    bool now_visible = !state.visible.empty();
    // map_visible counts keys with at least one visible value. Example: a key holding {A} and a
    // Delete with pred [A] leaves the key empty and lowers the count by one, while a Set with pred
    // [A] keeps it at the same count.
    if (was_visible && !now_visible) --o.map_visible;
    if (!was_visible && now_visible) ++o.map_visible;
    return;
  }
  // A sequence Delete names a start element and a count. Any other non-insert list op is treated
  // as an insert of a single element carrying the value.
  if (op.action == OpAction::Delete) {
    o.seq->remove(op.elem, op.count);
  } else {
    o.seq->insert(op.elem, id, 1, {}, std::move(value));
  }
}

// Checks op `index` of a change against the document and the ops before it
// in the same change, without changing anything, and notes where it takes
// its ids. Ids of the change's own ops are unique because its counters lie
// above every counter its actor used.
Result<void> Document::check_op(const Change& change, std::size_t index,
                                std::vector<Placed>& placed) const {
  const Op& op = change.ops[index];
  // Counters are not stored per op. They are derived from start_op and the widths of the earlier
  // ops. Example: start_op 10, op 0 inserts "abc" (width 3, ids 10 to 12), so op 1 gets 13.
  const std::uint64_t counter =
      index == 0 ? change.start_op : placed[index - 1].counter + placed[index - 1].width;
  if (counter > MAX_OP_COUNTER) return std::unexpected("change with bad op counters");
  placed.push_back(Placed{counter, 1, {}, {}});
  // The earlier op of this change that made `id`, and where in its run.
  auto earlier = [&](const OpId& id) -> std::pair<const Op*, std::uint64_t> {
    // Only ids of this actor between start_op and this op's counter can belong to earlier ops of
    // the same change.
    if (id.actor != change.actor || id.counter < change.start_op || id.counter >= counter)
      return {nullptr, 0};
    // Finds the last earlier op whose first counter is at most id.counter. Example: placed
    // counters {10, 13} and id 11 give op 0 at offset 1, the second character of its run.
    auto it = std::upper_bound(placed.begin(), placed.begin() + static_cast<std::ptrdiff_t>(index),
                               id.counter,
                               [](std::uint64_t c, const Placed& p) { return c < p.counter; });
    // it is never begin() here, because id.counter >= start_op == placed[0].counter, so j cannot
    // wrap.
    const auto j = static_cast<std::size_t>(it - placed.begin()) - 1;
    return {&change.ops[j], id.counter - placed[j].counter};
  };
  // The target is either an existing object or one made by an earlier op of this change. In the
  // second case the id must be that op's own id (offset 0) and the op must be a make action.
  std::optional<ObjKind> kind;
  Object* target = find(op.obj);
  if (target != nullptr) {
    kind = target->kind;
  } else if (auto [maker, offset] = earlier(op.obj.id);
             maker != nullptr && offset == 0 && is_make(maker->action)) {
    kind = kind_of(maker->action);
  }
  if (!kind) return std::unexpected("op on an unknown object");
  // Relies on the enum ordering: any action value numbered above Delete is rejected.
  if (static_cast<std::uint8_t>(op.action) > static_cast<std::uint8_t>(OpAction::Delete)) {
    return std::unexpected("unknown op action");
  }
  // Text holds characters only, so creating a nested object inside it is refused.
  if (is_make(op.action) && *kind == ObjKind::Text) return std::unexpected("object inside text");
  if (!op.in_list) {
    if (*kind != ObjKind::Map || op.insert) return std::unexpected("map op on a sequence");
    return {};
  }
  if (*kind == ObjKind::Map) return std::unexpected("sequence op on a map");
  // How many consecutive ids from `id` are elements of this sequence, here
  // or inserted earlier in this change (0: none). The head is no element.
  auto present = [&](const OpId& id) -> std::uint64_t {
    // Counter 0 is the head of the sequence, so it is never counted as an element.
    if (id.counter == 0) return 0;
    // Existing elements are counted first. When the document has none at this id, the element may
    // instead come from an earlier insert of this change into the same object.
    if (target != nullptr) {
      if (std::uint64_t n = target->seq->present_from(id)) return n;
    }
    // An earlier text insert covers its whole run from offset onward. Example: width 3 at offset 1
    // leaves 2 consecutive ids.
    auto [e, offset] = earlier(id);
    if (e == nullptr || !e->insert || !(e->obj == op.obj)) return 0;
    const std::size_t j = static_cast<std::size_t>(e - change.ops.data());
    return placed[j].width - offset;
  };
  // An insert after counter 0 goes at the head. Otherwise its anchor element must exist.
  if (op.insert) {
    if (op.action == OpAction::Delete) return std::unexpected("insert of a delete");
    if (op.elem.counter != 0 && present(op.elem) == 0)
      return std::unexpected("insert after an unknown element");
    // A text element must be a non-empty string Set. Its width, and the valid bytes integrate will
    // store, are fixed here once.
    if (*kind == ObjKind::Text) {
      auto* s = std::get_if<std::string>(&op.value);
      if (op.action != OpAction::Set || s == nullptr || s->empty())
        return std::unexpected("bad text element");
      Placed& here = placed.back();
      here.width = text_run(op, change.format, here.owned, here.view);
      // Written as a subtraction so that counter + width cannot overflow.
      if (here.width > MAX_OP_COUNTER - counter)
        return std::unexpected("change with bad op counters");
    }
    return {};
  }
  // The bound on count keeps at.counter + count from overflowing in the loop below.
  if (op.action != OpAction::Delete || op.count == 0 || op.count > MAX_OP_COUNTER - op.elem.counter)
    return std::unexpected("bad sequence op");
  OpId at = op.elem;
  // A delete may span several runs. Each pass consumes as many consecutive present ids as it can.
  // Example: count 5 with runs of 3 and 2 takes 3 and then 2, while a gap makes present() return 0
  // and fails.
  for (std::uint64_t left = op.count; left > 0;) {
    const std::uint64_t here = std::min(left, present(at));
    if (here == 0) return std::unexpected("bad sequence op");
    at.counter += here;
    left -= here;
  }
  return {};
}

// ---------------------------------------------------------------- local ops

Result<void> Document::counters_left(std::uint64_t width) const {
  // Fails once max_op_ has reached the limit, or when width more ids would not fit. Example: with
  // max_op_ at MAX_OP_COUNTER - 3, width 2 passes and width 3 fails.
  if (max_op_ >= MAX_OP_COUNTER || width >= MAX_OP_COUNTER - max_op_)
    return std::unexpected(std::string(COUNTERS_USED_UP));
  return {};
}

OpId Document::next_id() {
  // Local ids always continue from the highest counter seen from any actor, so they sort after
  // everything already integrated.
  OpId id{max_op_ + 1, actor_};
  // The first op of a pending change fixes its start_op. commit relies on later pending ops
  // following on consecutively.
  if (pending_.empty()) pending_start_ = id.counter;
  return id;
}

void Document::local(Op op, OpId id, std::uint64_t width) {
  // Keeps a running size estimate for the pending change, with fixed per-op, per-predecessor and
  // value-byte amounts. splice_text compares it with MAX_CHANGE_BYTES.
  pending_bytes_ += 48 + op.key.size() + 40 * op.pred.size();
  const auto* s = std::get_if<std::string>(&op.value);
  if (s != nullptr) pending_bytes_ += s->size();
  // A local text insert is valid UTF-8 of `width` characters already.
  integrate(op, id, s != nullptr ? std::string_view(*s) : std::string_view(), width);
  // The op is applied at once, so reads see the edit before commit. It is queued as well so commit
  // can package it.
  pending_.push_back(std::move(op));
}

Result<ObjId> Document::make_in_map(ObjId map, std::string_view key, OpAction action,
                                    Scalar value) {
  // The map must exist and be a map. Then the counter room is checked, before any predecessor is
  // collected.
  auto o = find_kind(map, true);
  if (!o) return std::unexpected(o.error());
  Op op;
  op.action = action;
  op.obj = map;
  op.key = std::string(key);
  op.value = std::move(value);
  if (auto room = counters_left(1); !room) return std::unexpected(room.error());
  // Every currently visible value becomes a predecessor, so a Set overwrites all concurrent values
  // and a Delete clears the key.
  auto it = (*o)->entries.find(key);
  if (it != (*o)->entries.end()) {
    for (const auto& e : it->second.visible) op.pred.push_back(e.id);
  }
  OpId id = next_id();
  local(std::move(op), id, 1);
  // The new op id doubles as the object id. integrate stores made objects under this id, which is
  // how put_object returns the child.
  return ObjId{id};
}

Result<ObjId> Document::make_in_list(ObjId list, std::size_t index, OpAction action, Scalar value) {
  auto o = find_kind(list, false);
  if (!o) return std::unexpected(o.error());
  Object& obj = **o;
  // index may equal the length, which appends at the end.
  if (index > obj.seq->visible()) return std::unexpected("list index out of range");
  // Text is routed through splice_text, so character runs, size limits and formats are handled in
  // one place.
  if (obj.kind == ObjKind::Text) {
    auto* s = std::get_if<std::string>(&value);
    if (is_make(action) || s == nullptr) return std::unexpected("text holds characters only");
    auto spliced = splice_text(list, index, 0, *s);
    if (!spliced) return std::unexpected(spliced.error());
    return ObjId{OpId{max_op_, actor_}};
  }
  if (auto room = counters_left(1); !room) return std::unexpected(room.error());
  Op op;
  op.action = action;
  op.insert = true;
  op.in_list = true;
  op.obj = list;
  op.value = std::move(value);
  // The new element goes after the visible element before index. Index 0 leaves elem at the head.
  if (index > 0) op.elem = obj.seq->id_at(obj.seq->nth_visible(index - 1));
  OpId id = next_id();
  local(std::move(op), id, 1);
  return ObjId{id};
}

Result<void> Document::put(ObjId map, std::string_view key, Scalar value) {
  auto r = make_in_map(map, key, OpAction::Set, std::move(value));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<ObjId> Document::put_object(ObjId map, std::string_view key, ObjKind kind) {
  return make_in_map(map, key, make_action(kind), Scalar{});
}

Result<void> Document::remove(ObjId map, std::string_view key) {
  auto r = make_in_map(map, key, OpAction::Delete, Scalar{});
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<void> Document::insert(ObjId list, std::size_t index, Scalar value) {
  auto r = make_in_list(list, index, OpAction::Set, std::move(value));
  if (!r) return std::unexpected(r.error());
  return {};
}

Result<ObjId> Document::insert_object(ObjId list, std::size_t index, ObjKind kind) {
  return make_in_list(list, index, make_action(kind), Scalar{});
}

Result<void> Document::remove_at(ObjId list, std::size_t index) {
  auto o = find_kind(list, false);
  if (!o) return std::unexpected(o.error());
  Object& obj = **o;
  // Unlike an insert, the index must name an existing element.
  if (index >= obj.seq->visible()) return std::unexpected("list index out of range");
  if (auto room = counters_left(1); !room) return std::unexpected(room.error());
  Op op;
  op.action = OpAction::Delete;
  op.in_list = true;
  op.obj = list;
  // The delete targets the element's own id. That id stays valid even if concurrent inserts later
  // shift positions.
  op.elem = obj.seq->id_at(obj.seq->nth_visible(index));
  OpId id = next_id();
  local(std::move(op), id, 1);
  return {};
}

Result<void> Document::splice_text(ObjId text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
  auto o = find_kind(text, false);
  if (!o) return std::unexpected(o.error());
  Object& obj = **o;
  if (obj.kind != ObjKind::Text) return std::unexpected("the object is not text");
  Sequence& seq = *obj.seq;
  // Written as del > visible - pos so that pos + del cannot overflow.
  if (pos > seq.visible() || del > seq.visible() - pos)
    return std::unexpected("splice range out of the text");
  // Invalid bytes in the insert are replaced before any size or count is taken.
  std::string chars = valid_text(insert);
  // Every deleted character takes at least one byte: the size after the
  // splice is at most this.
  const std::size_t kept = seq.visible_bytes() - std::min(seq.visible_bytes(), del);
  // kept over-estimates the bytes left, so the check may refuse a splice that would just fit, but
  // it never lets the text exceed MAX_TEXT_BYTES. Example: 10 visible bytes with 3 characters
  // deleted give kept = 7.
  if (chars.size() > MAX_TEXT_BYTES || kept > MAX_TEXT_BYTES - chars.size())
    return std::unexpected(std::string(TOO_LARGE));
  // The fixed amount added when del is non-zero is charged before the delete ops are built.
  if (pending_bytes_ + chars.size() + 64 * (del > 0 ? 1 : 0) > MAX_CHANGE_BYTES)
    return std::unexpected(std::string(CHANGE_TOO_LARGE));
  // The deleted characters are grouped into runs of consecutive ids, and each run becomes one
  // delete op with a count.
  const auto runs = seq.visible_runs(pos, del);
  const std::size_t n = char_count(chars);
  // Each delete op uses one id and the insert uses n ids, one per character, so all of them are
  // reserved up front.
  if (auto room = counters_left(runs.size() + n); !room) return std::unexpected(room.error());
  for (const auto& [first, count] : runs) {
    Op op;
    op.action = OpAction::Delete;
    op.in_list = true;
    op.obj = text;
    op.elem = first;
    op.count = count;
    // Format 1 cannot carry a multi-element delete or a multi-character insert, so the pending
    // change switches to format 2 when either appears.
    if (count > 1) pending_format_ = 2;
    OpId id = next_id();
    local(std::move(op), id, 1);
  }
  // A pure deletion ends here without an insert op.
  if (chars.empty()) return {};
  if (n > 1) pending_format_ = 2;
  Op op;
  op.action = OpAction::Set;
  op.insert = true;
  op.in_list = true;
  op.obj = text;
  // Taken after the deletes, which only removed characters at pos and later, so the character at
  // pos - 1 is still the one before the insert point.
  if (pos > 0) op.elem = seq.id_at(seq.nth_visible(pos - 1));
  op.value = std::move(chars);
  OpId id = next_id();
  local(std::move(op), id, n);
  return {};
}

// ---------------------------------------------------------------- changes

void Document::store(std::shared_ptr<const Change> change) {
  // heads_ stays sorted: the change's deps stop being heads and its own hash is inserted in order.
  for (const auto& dep : change->deps) std::erase(heads_, dep);
  heads_.insert(std::upper_bound(heads_.begin(), heads_.end(), change->hash), change->hash);
  note_applied(change->hash);
  ActorState& state = actors_[change->actor];
  state.seq = change->seq;
  // For a local change, max_op_ is the change's last counter. The actor's bound is raised so a
  // later change reusing those ids is refused.
  state.max_counter = std::max(state.max_counter, max_op_);
  if (retain_changes_) changes_.push_back(std::move(change));
}

std::shared_ptr<const Change> Document::commit() {
  // Without pending ops there is no change, and callers get nullptr.
  if (pending_.empty()) return nullptr;
  auto change = std::make_shared<Change>();
  change->actor = actor_;
  // Local changes number the actor's sequence consecutively from the last change stored for it.
  change->seq = last_seq(actor_) + 1;
  change->start_op = pending_start_;
  // The change depends on every current head, meaning all that this document had applied when it
  // was committed.
  change->deps = heads_;
  change->ops = std::move(pending_);
  change->format = pending_format_;
  pending_.clear();
  pending_bytes_ = 0;
  // Resets the per-change state so the next pending change starts in format 1 with an empty size
  // estimate.
  pending_format_ = 1;
  // The hash is taken over the encoded bytes, so the stored hash is tied to the exact encoding.
  change->bytes = encode_change(*change);
  change->hash = sha256(change->bytes);
  std::shared_ptr<const Change> out = change;
  store(out);
  // Queued for take_local_changes, which hands the changes out once and empties the queue.
  outbox_.push_back(out);
  return out;
}

std::vector<std::shared_ptr<const Change>> Document::take_local_changes() {
  std::vector<std::shared_ptr<const Change>> out;
  out.swap(outbox_);
  return out;
}

Result<bool> Document::apply_encoded(std::string_view bytes) {
  // Decoding errors are returned as they are. A decoded change then goes through the same path as
  // any other remote change.
  auto change = decode_change(bytes, retain_changes_);
  if (!change) return std::unexpected(change.error());
  return apply_change(std::move(*change));
}

Result<bool> Document::adopt_change(const Change& change) {
  auto applied = apply_change(change);
  // Errors, duplicates and changes still queued come back unchanged. Only a change applied now is
  // queued for sending.
  if (!applied || !*applied) return applied;
  // An adopted change is forwarded like a local one, through take_local_changes.
  outbox_.push_back(std::make_shared<const Change>(change));
  return true;
}

Result<bool> Document::apply_ready(std::shared_ptr<const Change> change) {
  const Change& c = *change;
  // Changes of one actor must arrive in order, so a gap or repeat in seq is refused rather than
  // queued.
  if (c.seq != last_seq(c.actor) + 1) return std::unexpected("change out of its actor's sequence");
  // The op count is bounded against start_op. This counts one id per op; text runs wider than one
  // are checked after check_op.
  if (c.start_op == 0 || c.ops.empty() || c.start_op > MAX_OP_COUNTER ||
      c.ops.size() > MAX_OP_COUNTER - c.start_op) {
    return std::unexpected("change with bad op counters");
  }
  // Op ids of an actor must keep rising across its changes. A start_op at or below its highest
  // used counter would clash with ids already integrated.
  if (auto it = actors_.find(c.actor);
      it != actors_.end() && c.start_op <= it->second.max_counter) {
    return std::unexpected("change reuses op ids of its actor");
  }
  // Filled by check_op with each op's counter, width and text run, which the integration loop
  // below then reuses.
  std::vector<Placed> placed;
  placed.reserve(c.ops.size());
  for (std::size_t i = 0; i < c.ops.size(); ++i) {
    if (auto ok = check_op(c, i, placed); !ok) return std::unexpected(ok.error());
  }
  // The change's last id is the end of its final op's run.
  const std::uint64_t last = placed.back().counter + placed.back().width - 1;
  if (last > MAX_OP_COUNTER) return std::unexpected("change with bad op counters");
  for (std::size_t i = 0; i < c.ops.size(); ++i) {
    // A text run is integrated as the check made it (valid, format applied).
    integrate(c.ops[i], OpId{placed[i].counter, c.actor}, placed[i].run(), placed[i].width);
  }
  // The actor's bookkeeping is done here rather than through store(), because the bound on its ids
  // comes from the change's own last counter.
  ActorState& state = actors_[c.actor];
  state.max_counter = std::max(state.max_counter, last);
  for (const auto& dep : c.deps) std::erase(heads_, dep);
  heads_.insert(std::upper_bound(heads_.begin(), heads_.end(), c.hash), c.hash);
  note_applied(c.hash);
  state.seq = c.seq;
  if (retain_changes_) changes_.push_back(std::move(change));
  return true;
}

Result<bool> Document::apply_change(Change change) {
  // Pending local ops are committed first. Their ids must run on consecutively from
  // pending_start_, and an incoming change would raise max_op_ between them.
  if (!pending_.empty()) commit();
  // Duplicates and changes already waiting are reported as not applied (false) rather than as
  // errors.
  if (has_change(change.hash) || waiting_hashes_.count(change.hash) != 0) return false;
  auto shared = std::make_shared<const Change>(std::move(change));
  // A change waits on the first dependency that is missing. It is looked at again when that
  // dependency is applied.
  for (const auto& dep : shared->deps) {
    if (!has_change(dep)) {
      waiting_hashes_.insert(shared->hash);
      waiting_[dep].push_back(shared);
      ++queued_count_;
      return false;
    }
  }
  auto first = apply_ready(shared);
  if (!first) return first;
  // Each applied hash may release changes waiting on it. A stack drives the cascade, so chains of
  // changes apply without recursion.
  std::vector<ChangeHash> ready{shared->hash};
  while (!ready.empty()) {
    ChangeHash h = ready.back();
    ready.pop_back();
    auto it = waiting_.find(h);
    if (it == waiting_.end()) continue;
    auto list = std::move(it->second);
    waiting_.erase(it);
    for (auto& w : list) {
      --queued_count_;
      waiting_hashes_.erase(w->hash);
      // A change may wait under several hashes over time. If an earlier pass has applied it
      // already, this entry is skipped.
      if (has_change(w->hash)) continue;
      // A released change may still lack other dependencies. It then waits on the next missing one
      // and is counted again.
      const ChangeHash* missing = nullptr;
      for (const auto& dep : w->deps) {
        if (!has_change(dep)) {
          missing = &dep;
          break;
        }
      }
      if (missing != nullptr) {
        waiting_hashes_.insert(w->hash);
        waiting_[*missing].push_back(w);
        ++queued_count_;
        continue;
      }
      // A waiting change that turns out malformed is dropped; the caller
      // only hears about the change it handed over.
      if (apply_ready(w)) ready.push_back(w->hash);
    }
  }
  // true only means the handed-over change was applied. Changes released after it may have failed,
  // and they do not affect the result.
  return true;
}

// ---------------------------------------------------------------- diffed splice

Result<void> splice_text_diffed(Document& document, ObjId text, std::string_view new_text) {
  // Turns a whole new text into a single splice that replaces only the part differing from the
  // current text.
  auto old_text = document.text(text);
  if (!old_text) return std::unexpected(old_text.error());
  const std::string fresh = valid_text(new_text);
  const std::string_view a = *old_text;
  const std::string_view b = fresh;
  // Identical text produces no op at all.
  if (a == b) return {};
  // Common prefix and suffix in bytes, moved back to character boundaries:
  // both texts are valid UTF-8, so equal characters are equal bytes.
  std::size_t prefix = 0;
  // prefix and suffix together never exceed the shorter text, so the two cannot overlap. Example:
  // "aa" to "aaa" gives prefix 2 and suffix 0, inserting one "a" at position 2.
  const std::size_t shorter = std::min(a.size(), b.size());
  while (prefix < shorter && a[prefix] == b[prefix]) ++prefix;
  while (prefix > 0 && prefix < a.size() && continuation(a[prefix])) --prefix;
  std::size_t suffix = 0;
  // Example: "abcd" to "abXd" gives prefix 2 and suffix 1, so 1 character is deleted at position 2
  // and "X" is inserted.
  while (suffix < shorter - prefix && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix])
    ++suffix;
  while (suffix > 0 && continuation(a[a.size() - suffix])) --suffix;
  // splice_text works in characters, so byte offsets are turned into character counts here.
  const std::size_t pos = char_count(a.substr(0, prefix));
  const std::size_t del = char_count(a.substr(prefix, a.size() - prefix - suffix));
  // The inserted bytes are the middle of the repaired new text, and they start and end on
  // character boundaries.
  return document.splice_text(text, pos, del, b.substr(prefix, b.size() - prefix - suffix));
}

}  // namespace vumo_ui::doc

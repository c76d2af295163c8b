// host/doc/crdt.cpp
//
// Objects, the one integrate() path for local and remote ops, commits and
// the dependency queue. Lists keep their elements (tombstones included) in
// blocks of at most MAX_BLOCK elements with an index from element id to its
// block, so an insert costs a hash lookup and a short scan instead of a walk
// over the whole sequence, and a split touches only one block.
#include "host/doc/crdt.h"

#include <algorithm>

namespace vumo_ui::doc {

namespace detail {

constexpr std::size_t MAX_BLOCK = 512;

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept {
    return std::hash<std::string_view>{}(s);
  }
};

struct MapEntry {
  OpId id;
  Value value;
};

struct KeyState {
  OpId first;                     // smallest op id that ever wrote the key
  std::vector<MapEntry> visible;  // ascending by id; back() wins
};

struct Elem {
  OpId id;
  char32_t ch = 0;
  bool deleted = false;
};

struct Block {
  std::vector<Elem> elems;
  std::size_t visible = 0;
  std::size_t order = 0;
};

struct Object {
  ObjKind kind = ObjKind::Map;
  // maps
  std::unordered_map<std::string, KeyState, StringHash, std::equal_to<>> entries;
  std::size_t map_visible = 0;
  // lists and text
  std::vector<std::unique_ptr<Block>> blocks;
  std::unordered_map<OpId, Block*, OpIdHasher> where;
  std::unordered_map<OpId, Value, OpIdHasher> values;  // list element values
  std::size_t visible = 0;
  // Where the last inserted element went: typing inserts after it next.
  OpId last_id;
  Block* last_block = nullptr;
  std::size_t last_index = 0;
};

struct Pos {
  std::size_t block = 0;
  std::size_t index = 0;
};

Pos locate(const Object& o, const OpId& id) {
  if (o.last_block != nullptr && o.last_id == id && o.last_index < o.last_block->elems.size() &&
      o.last_block->elems[o.last_index].id == id) {
    return {o.last_block->order, o.last_index};
  }
  const Block* b = o.where.at(id);
  std::size_t i = 0;
  while (b->elems[i].id != id) ++i;
  return {b->order, i};
}

// The n-th visible element; REQUIRES n < o.visible.
Pos nth_visible(const Object& o, std::size_t n) {
  for (std::size_t b = 0; b < o.blocks.size(); ++b) {
    const Block& block = *o.blocks[b];
    if (n >= block.visible) {
      n -= block.visible;
      continue;
    }
    for (std::size_t i = 0; i < block.elems.size(); ++i) {
      if (block.elems[i].deleted) continue;
      if (n == 0) return {b, i};
      --n;
    }
  }
  return {};
}

void rga_insert(Object& o, const OpId& after, Elem e) {
  if (o.blocks.empty()) o.blocks.push_back(std::make_unique<Block>());
  std::size_t b = 0;
  std::size_t i = 0;
  if (after.counter != 0) {
    Pos p = locate(o, after);
    b = p.block;
    i = p.index + 1;
  }
  // Skip the siblings (and their subtrees, whose ids are all greater) that
  // are greater than the new element: the newest sits nearest.
  for (;;) {
    if (i == o.blocks[b]->elems.size()) {
      if (b + 1 < o.blocks.size()) {
        ++b;
        i = 0;
        continue;
      }
      break;
    }
    if (o.blocks[b]->elems[i].id > e.id) {
      ++i;
      continue;
    }
    break;
  }
  Block& block = *o.blocks[b];
  block.elems.insert(block.elems.begin() + static_cast<std::ptrdiff_t>(i), e);
  o.where[e.id] = &block;
  if (!e.deleted) {
    ++block.visible;
    ++o.visible;
  }
  o.last_id = e.id;
  o.last_block = &block;
  o.last_index = i;
  if (block.elems.size() > MAX_BLOCK) {
    auto fresh = std::make_unique<Block>();
    std::size_t half = block.elems.size() / 2;
    fresh->elems.assign(block.elems.begin() + static_cast<std::ptrdiff_t>(half), block.elems.end());
    block.elems.resize(half);
    for (const Elem& moved : fresh->elems) {
      o.where[moved.id] = fresh.get();
      if (!moved.deleted) {
        --block.visible;
        ++fresh->visible;
      }
    }
    if (i >= half) {
      o.last_block = fresh.get();
      o.last_index = i - half;
    }
    o.blocks.insert(o.blocks.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(fresh));
    for (std::size_t k = b + 1; k < o.blocks.size(); ++k) o.blocks[k]->order = k;
  }
}

void rga_delete(Object& o, const OpId& id) {
  Pos p = locate(o, id);
  Block& block = *o.blocks[p.block];
  Elem& e = block.elems[p.index];
  if (e.deleted) return;
  e.deleted = true;
  --block.visible;
  --o.visible;
  o.values.erase(id);
}

}  // namespace detail

using detail::Object;

// ---------------------------------------------------------------- helpers

std::optional<std::string> as_string(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (auto* s = std::get_if<std::string>(&*value)) return *s;
  return std::nullopt;
}

std::optional<bool> as_bool(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (auto* b = std::get_if<bool>(&*value)) return *b;
  return std::nullopt;
}

std::optional<ObjectRef> as_object(const std::optional<Value>& value) {
  if (!value) return std::nullopt;
  if (auto* o = std::get_if<ObjectRef>(&*value)) return *o;
  return std::nullopt;
}

Value to_value(const Scalar& scalar) {
  return std::visit([](const auto& v) -> Value { return v; }, scalar);
}

namespace {

ObjKind kind_of(OpAction action) {
  return action == OpAction::MakeList   ? ObjKind::List
         : action == OpAction::MakeText ? ObjKind::Text
                                        : ObjKind::Map;
}

bool is_make(OpAction action) {
  return action == OpAction::MakeMap || action == OpAction::MakeList ||
         action == OpAction::MakeText;
}

// The first character of a non-empty UTF-8 text.
char32_t first_char(std::string_view s) {
  auto c = static_cast<unsigned char>(s[0]);
  if (c < 0x80) return c;
  std::size_t n = (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  std::u32string one = utf8_decode(s.substr(0, std::min(n, s.size())));
  return one.empty() ? char32_t{0xFFFD} : one[0];
}

OpAction make_action(ObjKind kind) {
  return kind == ObjKind::List   ? OpAction::MakeList
         : kind == ObjKind::Text ? OpAction::MakeText
                                 : OpAction::MakeMap;
}

}  // namespace

// ---------------------------------------------------------------- document

Document::Document() : Document(random_actor()) {}

Document::Document(ActorId actor) : actor_(actor), root_(std::make_unique<Object>()) {}

Document::~Document() = default;
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;

void Document::set_actor(ActorId actor) {
  actor_ = actor;
}

Object* Document::find(ObjId obj) const {
  if (obj.is_root()) return root_.get();
  auto it = objects_.find(obj.id);
  return it == objects_.end() ? nullptr : it->second.get();
}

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
  return it->second.visible.back().value;
}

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
  if (o == nullptr || o->kind == ObjKind::Map || index >= o->visible) return std::nullopt;
  detail::Pos p = detail::nth_visible(*o, index);
  const detail::Elem& e = o->blocks[p.block]->elems[p.index];
  if (o->kind == ObjKind::Text) {
    std::string s;
    utf8_append(s, e.ch);
    return Value{std::move(s)};
  }
  auto it = o->values.find(e.id);
  if (it == o->values.end()) return std::nullopt;
  return it->second;
}

std::vector<std::string> Document::keys(ObjId map) const {
  std::vector<std::pair<OpId, const std::string*>> order;
  Object* o = find(map);
  if (o == nullptr || o->kind != ObjKind::Map) return {};
  for (const auto& [key, state] : o->entries) {
    if (!state.visible.empty()) order.emplace_back(state.first, &key);
  }
  std::sort(order.begin(), order.end());
  std::vector<std::string> out;
  out.reserve(order.size());
  for (const auto& [id, key] : order) out.push_back(*key);
  return out;
}

std::size_t Document::length(ObjId obj) const {
  Object* o = find(obj);
  if (o == nullptr) return 0;
  return o->kind == ObjKind::Map ? o->map_visible : o->visible;
}

Result<std::string> Document::text(ObjId text) const {
  Object* o = find(text);
  if (o == nullptr || o->kind != ObjKind::Text) return std::unexpected("the object is not text");
  std::string out;
  out.reserve(o->visible);
  for (const auto& block : o->blocks) {
    for (const auto& e : block->elems) {
      if (!e.deleted) utf8_append(out, e.ch);
    }
  }
  return out;
}

std::uint64_t Document::last_seq(const ActorId& actor) const {
  auto it = actors_.find(actor);
  return it == actors_.end() ? 0 : it->second.seq;
}

void Document::reserve_changes(std::size_t count) {
  applied_.reserve(applied_.size() + count);
  changes_.reserve(changes_.size() + count);
}

std::vector<ChangeHash> Document::heads() const {
  return heads_;
}

// ---------------------------------------------------------------- integrate

void Document::integrate(const Op& op, OpId id) {
  max_op_ = std::max(max_op_, id.counter);
  ++revision_;
  Object& o = *find(op.obj);
  Value value;
  if (is_make(op.action)) {
    auto made = std::make_unique<Object>();
    made->kind = kind_of(op.action);
    value = ObjectRef{ObjId{id}, made->kind};
    objects_.emplace(id, std::move(made));
  } else if (op.action == OpAction::Set) {
    value = to_value(op.value);
  }
  if (!op.in_list) {
    auto it = o.entries.find(op.key);
    if (it == o.entries.end()) it = o.entries.emplace(op.key, detail::KeyState{id, {}}).first;
    detail::KeyState& state = it->second;
    state.first = std::min(state.first, id);
    bool was_visible = !state.visible.empty();
    if (!op.pred.empty()) {
      std::erase_if(state.visible, [&](const detail::MapEntry& e) {
        return std::find(op.pred.begin(), op.pred.end(), e.id) != op.pred.end();
      });
    }
    if (op.action != OpAction::Delete) {
      auto at = std::upper_bound(state.visible.begin(), state.visible.end(), id,
                                 [](const OpId& a, const detail::MapEntry& e) { return a < e.id; });
      state.visible.insert(at, detail::MapEntry{id, std::move(value)});
    }
    bool now_visible = !state.visible.empty();
    if (was_visible && !now_visible) --o.map_visible;
    if (!was_visible && now_visible) ++o.map_visible;
    return;
  }
  if (op.action == OpAction::Delete) {
    detail::rga_delete(o, op.elem);
    return;
  }
  detail::Elem e{id, 0, false};
  if (o.kind == ObjKind::Text) {
    const auto& s = std::get<std::string>(op.value);
    e.ch = first_char(s);
  } else {
    o.values.emplace(id, std::move(value));
  }
  detail::rga_insert(o, op.elem, e);
}

// Checks op `index` of a change against the document and the ops before it
// in the same change, without changing anything. Ids of the change's own ops
// are unique because its counters lie above every counter its actor used.
Result<void> Document::check_op(const Change& change, std::size_t index) const {
  const Op& op = change.ops[index];
  // The earlier op of this change that has `id`, if any.
  auto earlier = [&](const OpId& id) -> const Op* {
    if (id.actor != change.actor || id.counter < change.start_op ||
        id.counter - change.start_op >= index) {
      return nullptr;
    }
    return &change.ops[id.counter - change.start_op];
  };
  std::optional<ObjKind> kind;
  Object* target = find(op.obj);
  if (target != nullptr) {
    kind = target->kind;
  } else if (const Op* maker = earlier(op.obj.id); maker != nullptr && is_make(maker->action)) {
    kind = kind_of(maker->action);
  }
  if (!kind) return std::unexpected("op on an unknown object");
  if (static_cast<std::uint8_t>(op.action) > static_cast<std::uint8_t>(OpAction::Delete)) {
    return std::unexpected("unknown op action");
  }
  if (is_make(op.action) && *kind == ObjKind::Text) return std::unexpected("object inside text");
  if (!op.in_list) {
    if (*kind != ObjKind::Map || op.insert) return std::unexpected("map op on a sequence");
    return {};
  }
  if (*kind == ObjKind::Map) return std::unexpected("sequence op on a map");
  auto known_elem = [&](const OpId& elem) {
    // The head (counter 0) is no element: a sequence that never had one
    // still has last_id == head, and deleting it must not reach integrate.
    if (elem.counter == 0) return false;
    if (const Op* e = earlier(elem); e != nullptr && e->insert && e->obj == op.obj) return true;
    return target != nullptr && (target->last_id == elem || target->where.count(elem) != 0);
  };
  if (op.insert) {
    if (op.action == OpAction::Delete) return std::unexpected("insert of a delete");
    if (op.elem.counter != 0 && !known_elem(op.elem))
      return std::unexpected("insert after an unknown element");
    if (*kind == ObjKind::Text) {
      auto* s = std::get_if<std::string>(&op.value);
      if (op.action != OpAction::Set || s == nullptr || s->empty())
        return std::unexpected("bad text element");
    }
    return {};
  }
  if (op.action != OpAction::Delete || !known_elem(op.elem))
    return std::unexpected("bad sequence op");
  return {};
}

// ---------------------------------------------------------------- local ops

OpId Document::next_id() {
  OpId id{max_op_ + 1, actor_};
  if (pending_.empty()) pending_start_ = id.counter;
  return id;
}

void Document::local(Op op, OpId id) {
  integrate(op, id);
  pending_.push_back(std::move(op));
}

Result<ObjId> Document::make_in_map(ObjId map, std::string_view key, OpAction action,
                                    Scalar value) {
  auto o = find_kind(map, true);
  if (!o) return std::unexpected(o.error());
  Op op;
  op.action = action;
  op.obj = map;
  op.key = std::string(key);
  op.value = std::move(value);
  auto it = (*o)->entries.find(key);
  if (it != (*o)->entries.end()) {
    for (const auto& e : it->second.visible) op.pred.push_back(e.id);
  }
  OpId id = next_id();
  local(std::move(op), id);
  return ObjId{id};
}

Result<ObjId> Document::make_in_list(ObjId list, std::size_t index, OpAction action, Scalar value) {
  auto o = find_kind(list, false);
  if (!o) return std::unexpected(o.error());
  Object& obj = **o;
  if (index > obj.visible) return std::unexpected("list index out of range");
  if (obj.kind == ObjKind::Text &&
      (is_make(action) || !std::holds_alternative<std::string>(value))) {
    return std::unexpected("text holds characters only");
  }
  Op op;
  op.action = action;
  op.insert = true;
  op.in_list = true;
  op.obj = list;
  op.value = std::move(value);
  if (index > 0) {
    detail::Pos p = detail::nth_visible(obj, index - 1);
    op.elem = obj.blocks[p.block]->elems[p.index].id;
  }
  OpId id = next_id();
  local(std::move(op), id);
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
  if (index >= obj.visible) return std::unexpected("list index out of range");
  detail::Pos p = detail::nth_visible(obj, index);
  Op op;
  op.action = OpAction::Delete;
  op.in_list = true;
  op.obj = list;
  op.elem = obj.blocks[p.block]->elems[p.index].id;
  OpId id = next_id();
  local(std::move(op), id);
  return {};
}

Result<void> Document::splice_text(ObjId text, std::size_t pos, std::size_t del,
                                   std::string_view insert) {
  auto o = find_kind(text, false);
  if (!o) return std::unexpected(o.error());
  Object& obj = **o;
  if (obj.kind != ObjKind::Text) return std::unexpected("the object is not text");
  if (pos > obj.visible || del > obj.visible - pos)
    return std::unexpected("splice range out of the text");
  for (std::size_t k = 0; k < del; ++k) {
    detail::Pos p = detail::nth_visible(obj, pos);
    Op op;
    op.action = OpAction::Delete;
    op.in_list = true;
    op.obj = text;
    op.elem = obj.blocks[p.block]->elems[p.index].id;
    OpId id = next_id();
    local(std::move(op), id);
  }
  if (insert.empty()) return {};
  OpId after{};
  if (pos > 0) {
    detail::Pos p = detail::nth_visible(obj, pos - 1);
    after = obj.blocks[p.block]->elems[p.index].id;
  }
  for (char32_t c : utf8_decode(insert)) {
    Op op;
    op.action = OpAction::Set;
    op.insert = true;
    op.in_list = true;
    op.obj = text;
    op.elem = after;
    std::string s;
    utf8_append(s, c);
    op.value = std::move(s);
    OpId id = next_id();
    local(std::move(op), id);
    after = id;
  }
  return {};
}

// ---------------------------------------------------------------- changes

void Document::store(std::shared_ptr<const Change> change) {
  for (const auto& dep : change->deps) std::erase(heads_, dep);
  heads_.insert(std::upper_bound(heads_.begin(), heads_.end(), change->hash), change->hash);
  applied_.insert(change->hash);
  ActorState& state = actors_[change->actor];
  state.seq = change->seq;
  state.max_counter = std::max(state.max_counter, change->start_op + change->ops.size() - 1);
  changes_.push_back(std::move(change));
}

std::shared_ptr<const Change> Document::commit() {
  if (pending_.empty()) return nullptr;
  auto change = std::make_shared<Change>();
  change->actor = actor_;
  change->seq = last_seq(actor_) + 1;
  change->start_op = pending_start_;
  change->deps = heads_;
  change->ops = std::move(pending_);
  pending_.clear();
  change->bytes = encode_change(*change);
  change->hash = sha256(change->bytes);
  std::shared_ptr<const Change> out = change;
  store(out);
  outbox_.push_back(out);
  return out;
}

std::vector<std::shared_ptr<const Change>> Document::take_local_changes() {
  std::vector<std::shared_ptr<const Change>> out;
  out.swap(outbox_);
  return out;
}

Result<bool> Document::apply_encoded(std::string_view bytes) {
  auto change = decode_change(bytes);
  if (!change) return std::unexpected(change.error());
  return apply_change(std::move(*change));
}

Result<bool> Document::adopt_change(const Change& change) {
  auto applied = apply_change(change);
  if (!applied || !*applied) return applied;
  for (auto it = changes_.rbegin(); it != changes_.rend(); ++it) {
    if ((*it)->hash == change.hash) {
      outbox_.push_back(*it);
      break;
    }
  }
  return true;
}

Result<bool> Document::apply_ready(std::shared_ptr<const Change> change) {
  const Change& c = *change;
  if (c.seq != last_seq(c.actor) + 1) return std::unexpected("change out of its actor's sequence");
  if (c.start_op == 0 || c.ops.empty() || c.start_op > MAX_OP_COUNTER ||
      c.ops.size() > MAX_OP_COUNTER - c.start_op) {
    return std::unexpected("change with bad op counters");
  }
  if (auto it = actors_.find(c.actor);
      it != actors_.end() && c.start_op <= it->second.max_counter) {
    return std::unexpected("change reuses op ids of its actor");
  }
  for (std::size_t i = 0; i < c.ops.size(); ++i) {
    if (auto ok = check_op(c, i); !ok) return std::unexpected(ok.error());
  }
  for (std::size_t i = 0; i < c.ops.size(); ++i) integrate(c.ops[i], OpId{c.start_op + i, c.actor});
  store(std::move(change));
  return true;
}

Result<bool> Document::apply_change(Change change) {
  if (!pending_.empty()) commit();
  if (applied_.count(change.hash) != 0 || waiting_hashes_.count(change.hash) != 0) return false;
  auto shared = std::make_shared<const Change>(std::move(change));
  for (const auto& dep : shared->deps) {
    if (applied_.count(dep) == 0) {
      waiting_hashes_.insert(shared->hash);
      waiting_[dep].push_back(shared);
      ++queued_count_;
      return false;
    }
  }
  auto first = apply_ready(shared);
  if (!first) return first;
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
      if (applied_.count(w->hash) != 0) continue;
      const ChangeHash* missing = nullptr;
      for (const auto& dep : w->deps) {
        if (applied_.count(dep) == 0) {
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
  return true;
}

// ---------------------------------------------------------------- diffed splice

Result<void> splice_text_diffed(Document& document, ObjId text, std::string_view new_text) {
  auto old_text = document.text(text);
  if (!old_text) return std::unexpected(old_text.error());
  if (*old_text == new_text) return {};
  std::u32string a = utf8_decode(*old_text);
  std::u32string b = utf8_decode(new_text);
  std::size_t prefix = 0;
  while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) ++prefix;
  std::size_t suffix = 0;
  while (suffix < a.size() - prefix && suffix < b.size() - prefix &&
         a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
    ++suffix;
  }
  std::string insert;
  for (std::size_t i = prefix; i < b.size() - suffix; ++i) utf8_append(insert, b[i]);
  return document.splice_text(text, prefix, a.size() - prefix - suffix, insert);
}

}  // namespace vumo_ui::doc

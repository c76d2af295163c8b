// host/doc/crdt_codec.cpp
//
// The canonical binary form of a change, its SHA-256 hash, and the JSON view
// of a document. Encoding:
//   u8 format (1 or 2) | actor[16] | seq | start_op | n deps | deps[32]...
//   | n actors | actors[16]... | n ops | ops...
// with unsigned LEB128 integers. An op id is its counter and, when the
// counter is not 0, an index into [change actor, actors...]. An op is
//   u8 (action | insert << 4 | in_list << 5) | obj | elem or key
//   | count (format 2, list deletes only) | value (Set only: u8 tag + data)
//   | n pred | pred...
// Format 2 only adds the count of a delete and lets a text insert hold a run
// of characters; a change that needs neither is written in format 1.
// The decoder checks every length against the bytes left, so garbage is an
// error and never an allocation of a made-up size.
#include <openssl/sha.h>

#include <nlohmann/json.hpp>

#include "host/doc/crdt.h"

namespace vumo_ui::doc {

namespace {

constexpr std::uint8_t FORMAT_1 = 1;
constexpr std::uint8_t FORMAT_2 = 2;

void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

struct Encoder {
  const Change& change;
  std::uint8_t format = FORMAT_1;
  std::vector<ActorId> actors;  // beyond the change's own
  std::string body;

  std::uint64_t actor_index(const ActorId& actor) {
    if (actor == change.actor) return 0;
    for (std::size_t i = 0; i < actors.size(); ++i) {
      if (actors[i] == actor) return i + 1;
    }
    actors.push_back(actor);
    return actors.size();
  }

  void op_id(const OpId& id) {
    put_varint(body, id.counter);
    if (id.counter != 0) put_varint(body, actor_index(id.actor));
  }

  void op(const Op& o) {
    body.push_back(static_cast<char>(static_cast<std::uint8_t>(o.action) | (o.insert ? 0x10 : 0) |
                                     (o.in_list ? 0x20 : 0)));
    op_id(o.obj.id);
    if (o.in_list) {
      op_id(o.elem);
      if (format == FORMAT_2 && o.action == OpAction::Delete) put_varint(body, o.count);
    } else {
      put_varint(body, o.key.size());
      body += o.key;
    }
    if (o.action == OpAction::Set) {
      if (auto* s = std::get_if<std::string>(&o.value)) {
        body.push_back(0);
        put_varint(body, s->size());
        body += *s;
      } else if (auto* i = std::get_if<std::int64_t>(&o.value)) {
        body.push_back(1);
        auto u = static_cast<std::uint64_t>(*i);
        put_varint(body, (u << 1) ^ (*i < 0 ? ~std::uint64_t{0} : 0));
      } else if (auto* u = std::get_if<std::uint64_t>(&o.value)) {
        body.push_back(2);
        put_varint(body, *u);
      } else {
        body.push_back(std::get<bool>(o.value) ? 4 : 3);
      }
    }
    put_varint(body, o.pred.size());
    for (const auto& p : o.pred) op_id(p);
  }
};

struct Decoder {
  std::string_view in;
  std::size_t at = 0;
  bool bad = false;
  ActorId self{};
  std::vector<ActorId> actors;

  std::uint64_t varint() {
    std::uint64_t v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (at >= in.size()) {
        bad = true;
        return 0;
      }
      auto b = static_cast<std::uint8_t>(in[at++]);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return v;
    }
    bad = true;
    return 0;
  }
  std::uint8_t byte() {
    if (at >= in.size()) {
      bad = true;
      return 0;
    }
    return static_cast<std::uint8_t>(in[at++]);
  }
  std::string_view bytes(std::uint64_t n) {
    if (n > in.size() - at) {
      bad = true;
      return {};
    }
    std::string_view out = in.substr(at, n);
    at += n;
    return out;
  }
  // A count of items each at least `min_size` bytes long.
  std::uint64_t count(std::uint64_t min_size) {
    std::uint64_t n = varint();
    if (n > (in.size() - at) / min_size) {
      bad = true;
      return 0;
    }
    return n;
  }
  OpId op_id() {
    OpId id;
    id.counter = varint();
    if (id.counter == 0) return id;
    std::uint64_t index = varint();
    if (index == 0) {
      id.actor = self;
    } else if (index <= actors.size()) {
      id.actor = actors[index - 1];
    } else {
      bad = true;
    }
    return id;
  }
};

}  // namespace

ChangeHash sha256(std::string_view bytes) {
  ChangeHash out{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string encode_change(const Change& change) {
  std::uint8_t format = change.format == FORMAT_2 ? FORMAT_2 : FORMAT_1;
  std::size_t payload = 0;
  for (const auto& op : change.ops) {
    if (op.in_list && op.action == OpAction::Delete && op.count != 1) format = FORMAT_2;
    if (auto* s = std::get_if<std::string>(&op.value)) payload += s->size();
  }
  // The actors table comes before the ops that refer to it: a first pass
  // over the ids finds it, so the ops are written once, in place.
  // Same order as the ops write them: obj, elem, pred; counter 0 has no actor.
  Encoder enc{change, format, {}, {}};
  const auto note = [&](const OpId& id) {
    if (id.counter != 0) (void)enc.actor_index(id.actor);
  };
  for (const auto& op : change.ops) {
    note(op.obj.id);
    if (op.in_list) note(op.elem);
    for (const auto& p : op.pred) note(p);
  }
  std::string& out = enc.body;
  out.reserve(payload + 64 + change.deps.size() * 32 + enc.actors.size() * 16 +
              change.ops.size() * 24);
  out.push_back(static_cast<char>(format));
  out.append(reinterpret_cast<const char*>(change.actor.data()), change.actor.size());
  put_varint(out, change.seq);
  put_varint(out, change.start_op);
  put_varint(out, change.deps.size());
  for (const auto& dep : change.deps)
    out.append(reinterpret_cast<const char*>(dep.data()), dep.size());
  put_varint(out, enc.actors.size());
  for (const auto& actor : enc.actors)
    out.append(reinterpret_cast<const char*>(actor.data()), actor.size());
  put_varint(out, change.ops.size());
  for (const auto& op : change.ops) enc.op(op);
  return std::move(out);
}

Result<Change> decode_change(std::string_view bytes, bool keep_bytes) {
  Decoder d{bytes};
  Change c;
  c.format = d.byte();
  if (c.format != FORMAT_1 && c.format != FORMAT_2) return std::unexpected("unknown change format");
  auto copy = [&](auto& target, std::string_view from) {
    if (from.size() == target.size()) std::copy(from.begin(), from.end(), target.begin());
  };
  copy(c.actor, d.bytes(16));
  d.self = c.actor;
  c.seq = d.varint();
  c.start_op = d.varint();
  std::uint64_t ndeps = d.count(32);
  for (std::uint64_t i = 0; i < ndeps && !d.bad; ++i) {
    ChangeHash h{};
    copy(h, d.bytes(32));
    c.deps.push_back(h);
  }
  std::uint64_t nactors = d.count(16);
  for (std::uint64_t i = 0; i < nactors && !d.bad; ++i) {
    ActorId a{};
    copy(a, d.bytes(16));
    d.actors.push_back(a);
  }
  std::uint64_t nops = d.count(4);
  c.ops.reserve(nops);
  for (std::uint64_t i = 0; i < nops && !d.bad; ++i) {
    Op op;
    std::uint8_t head = d.byte();
    if ((head & 0x0F) > static_cast<std::uint8_t>(OpAction::Delete) || (head & 0xC0) != 0)
      d.bad = true;
    op.action = static_cast<OpAction>(head & 0x0F);
    op.insert = (head & 0x10) != 0;
    op.in_list = (head & 0x20) != 0;
    op.obj.id = d.op_id();
    if (op.in_list) {
      op.elem = d.op_id();
      if (c.format == FORMAT_2 && op.action == OpAction::Delete) op.count = d.varint();
    } else {
      op.key = std::string(d.bytes(d.varint()));
    }
    if (op.action == OpAction::Set) {
      switch (d.byte()) {
        case 0:
          op.value = std::string(d.bytes(d.varint()));
          break;
        case 1: {
          std::uint64_t z = d.varint();
          op.value = static_cast<std::int64_t>((z >> 1) ^ (~(z & 1) + 1));
          break;
        }
        case 2:
          op.value = d.varint();
          break;
        case 3:
          op.value = false;
          break;
        case 4:
          op.value = true;
          break;
        default:
          d.bad = true;
      }
    }
    std::uint64_t npred = d.count(1);
    for (std::uint64_t k = 0; k < npred && !d.bad; ++k) op.pred.push_back(d.op_id());
    c.ops.push_back(std::move(op));
  }
  if (d.bad || d.at != bytes.size()) return std::unexpected("malformed change");
  if (!std::is_sorted(c.deps.begin(), c.deps.end())) return std::unexpected("malformed change");
  if (keep_bytes) c.bytes = std::string(bytes);
  c.hash = sha256(bytes);
  return c;
}

// ---------------------------------------------------------------- JSON

namespace {

constexpr int MAX_JSON_DEPTH = 256;

nlohmann::ordered_json json_of(const Document& document, const Value& value, int depth);

nlohmann::ordered_json json_of_object(const Document& document, ObjectRef ref, int depth) {
  if (depth > MAX_JSON_DEPTH) return nullptr;
  if (ref.kind == ObjKind::Text) return document.text(ref.id).value_or(std::string());
  if (ref.kind == ObjKind::List) {
    auto out = nlohmann::ordered_json::array();
    std::size_t n = document.length(ref.id);
    for (std::size_t i = 0; i < n; ++i) {
      auto v = document.get(ref.id, i);
      out.push_back(v ? json_of(document, *v, depth + 1) : nlohmann::ordered_json(nullptr));
    }
    return out;
  }
  auto out = nlohmann::ordered_json::object();
  for (const auto& key : document.keys(ref.id)) {
    auto v = document.get(ref.id, std::string_view(key));
    if (v) out[key] = json_of(document, *v, depth + 1);
  }
  return out;
}

nlohmann::ordered_json json_of(const Document& document, const Value& value, int depth) {
  if (auto* s = std::get_if<std::string>(&value)) return *s;
  if (auto* i = std::get_if<std::int64_t>(&value)) return *i;
  if (auto* u = std::get_if<std::uint64_t>(&value)) return *u;
  if (auto* b = std::get_if<bool>(&value)) return *b;
  return json_of_object(document, std::get<ObjectRef>(value), depth);
}

}  // namespace

std::string to_json(const Document& document) {
  // Invalid UTF-8 inside stored strings is replaced rather than thrown on.
  return json_of_object(document, ObjectRef{ROOT, ObjKind::Map}, 0)
      .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace vumo_ui::doc

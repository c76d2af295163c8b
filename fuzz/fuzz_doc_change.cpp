// libFuzzer target: a change as it arrives in another participant's log
// file. Garbage decodes to an error text, never a crash. A change that
// decodes keeps its bytes, is named by their SHA-256, and survives
// encode → decode unchanged, with its encoding a fixed point. Applied to a
// document (an empty one, and one holding maps, lists and text of another
// actor), it applies, waits for its deps or is refused; a refused or waiting
// change leaves the document as it was, and an applied one is known after.
//
// Half the mutations are structural: the input is decoded, one field of one
// op (or the change's counters) is changed to a value the change can name,
// and the change is encoded again, so the fuzzer reaches the document's
// checks with well-formed changes and not only the decoder.
//
// With FUZZ_WRITE_SEEDS=<folder> the binary writes its seed changes there
// and exits (fuzz/run does this before each run).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "host/doc/crdt.h"

namespace doc = vumo_ui::doc;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_doc_change: %s\n", what);
    std::abort();
  }
}

doc::ActorId actor(std::uint8_t fill) {
  doc::ActorId a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(fill + i);
  return a;
}

bool same_change(const doc::Change& a, const doc::Change& b) {
  return a.actor == b.actor && a.seq == b.seq && a.start_op == b.start_op && a.deps == b.deps &&
         a.ops == b.ops && a.format == b.format;
}

template <class T>
T must(doc::Result<T> r) {
  check(r.has_value(), "building the base document failed");
  return std::move(*r);
}
void must(doc::Result<void> r) {
  check(r.has_value(), "building the base document failed");
}

// The base: the encoded changes of actor A's document, which holds a map,
// a list with a deleted element, an empty list, a text and an empty text.
struct Base {
  std::vector<std::string> changes;
  // Changes of actor B made on top of the base: valid inputs for the fuzzer.
  std::vector<std::string> seeds;
};

const Base& base_document() {
  static const Base made = [] {
    Base b;
    doc::Document a(actor(0xA0));
    must(a.put(doc::ROOT, "title", std::string("Queries")));
    must(a.put(doc::ROOT, "count", std::int64_t{-3}));
    must(a.put(doc::ROOT, "big", std::uint64_t{1} << 63));
    auto nested = must(a.put_object(doc::ROOT, "nested", doc::ObjKind::Map));
    must(a.put(nested, "flag", true));
    auto items = must(a.put_object(doc::ROOT, "items", doc::ObjKind::List));
    for (int i = 0; i < 3; ++i) must(a.insert(items, 0, std::int64_t{i}));
    auto empty = must(a.put_object(doc::ROOT, "empty", doc::ObjKind::List));
    auto notes = must(a.put_object(doc::ROOT, "notes", doc::ObjKind::Text));
    must(a.splice_text(notes, 0, 0, "h\xC3\xA9llo \xF0\x9F\x90\x98"));
    must(a.put_object(doc::ROOT, "blank", doc::ObjKind::Text));
    a.commit();
    must(a.remove_at(items, 1));
    must(a.splice_text(notes, 1, 2, "a"));
    must(a.put(doc::ROOT, "title", std::string("Saved queries")));
    a.commit();
    for (const auto& c : a.take_local_changes()) b.changes.push_back(c->bytes);

    // Seeds: edits of B each made on the base alone (so each applies to
    // it), and one change of C made on an empty document.
    auto on_base = [&](auto edit) {
      doc::Document other(actor(0xB0));
      for (const auto& c : b.changes) check(must(other.apply_encoded(c)), "base did not apply");
      edit(other);
      b.seeds.push_back(other.commit()->bytes);
    };
    on_base([&](doc::Document& d) { must(d.put(doc::ROOT, "title", std::string("Mine"))); });
    on_base([&](doc::Document& d) {
      must(d.remove(nested, "flag"));
      must(d.insert(items, 1, std::string("x")));
      auto inner = must(d.insert_object(items, 0, doc::ObjKind::Text));
      must(d.splice_text(inner, 0, 0, "ab"));
    });
    on_base([&](doc::Document& d) {
      must(d.splice_text(notes, 0, 3, "\xE2\x80\x94"));
      must(d.remove_at(items, 0));
    });
    on_base([&](doc::Document& d) {
      must(d.insert(empty, 0, std::uint64_t{7}));
      must(d.remove_at(empty, 0));
    });
    doc::Document lone(actor(0xC0));
    must(lone.put(doc::ROOT, "title", std::string("Elsewhere")));
    auto list = must(lone.put_object(doc::ROOT, "items", doc::ObjKind::List));
    must(lone.insert(list, 0, false));
    lone.commit();
    for (const auto& c : lone.take_local_changes()) b.seeds.push_back(c->bytes);
    return b;
  }();
  return made;
}

// Applies `change` to `document` and checks what the outcome promises.
void apply_checked(doc::Document& document, const doc::Change& change) {
  const std::uint64_t revision = document.revision();
  const std::size_t known = document.changes().size();
  doc::Result<bool> applied = document.apply_change(change);
  if (!applied || !*applied) {
    if (!applied) check(!applied.error().empty(), "refusal without a reason");
    check(document.revision() == revision, "a refused or waiting change changed the document");
    check(document.changes().size() == known, "a refused or waiting change was stored");
    check(!document.has_change(change.hash), "a refused or waiting change counts as applied");
  } else {
    check(document.has_change(change.hash), "an applied change is unknown");
    check(document.revision() >= revision + change.ops.size(), "an applied change did nothing");
    doc::Result<bool> again = document.apply_change(change);
    check(again.has_value() && !*again, "a change applied twice");
  }
  // Every read of the result: maps, lists and text, nested.
  const std::string json = doc::to_json(document);
  check(!json.empty(), "empty JSON view");
}

// Changes one thing in `change`; false when there was nothing to change.
bool mutate_structure(doc::Change& change, std::minstd_rand& rng) {
  if (change.ops.empty()) return false;
  // Ids the change can name: the root and list head, its own ops, and
  // every id it mentions already.
  std::vector<doc::OpId> ids{doc::OpId{}};
  for (std::size_t i = 0; i < change.ops.size(); ++i)
    ids.push_back(doc::OpId{change.start_op + i, change.actor});
  for (const auto& op : change.ops) {
    ids.push_back(op.obj.id);
    ids.push_back(op.elem);
    ids.insert(ids.end(), op.pred.begin(), op.pred.end());
  }
  auto pick = [&] { return ids[rng() % ids.size()]; };
  const std::size_t at = rng() % change.ops.size();
  doc::Op& op = change.ops[at];
  switch (rng() % 10) {
    case 0:
      op.action = static_cast<doc::OpAction>(rng() % 5);
      break;
    case 1:
      op.insert = !op.insert;
      break;
    case 2:
      op.in_list = !op.in_list;
      break;
    case 3:
      op.obj.id = pick();
      break;
    case 4:
      op.elem = pick();
      break;
    case 5:
      if (op.pred.empty() || rng() % 2 == 0) {
        op.pred.push_back(pick());
      } else {
        op.pred.clear();
      }
      break;
    case 6:
      switch (rng() % 4) {
        case 0:
          op.value = std::string(rng() % 2 == 0 ? "x" : "\xF0\x9F");
          break;
        case 1:
          op.value = static_cast<std::int64_t>(rng()) - 1000;
          break;
        case 2:
          op.value = std::uint64_t{rng()};
          break;
        default:
          op.value = rng() % 2 == 0;
      }
      break;
    case 7:
      if (change.ops.size() > 1) {
        change.ops.erase(change.ops.begin() + static_cast<std::ptrdiff_t>(at));
      } else {
        change.ops.push_back(op);
      }
      break;
    case 8: {
      doc::Op copy = op;
      change.ops.insert(change.ops.begin() + static_cast<std::ptrdiff_t>(rng() % change.ops.size()),
                        std::move(copy));
      break;
    }
    default: {
      std::uint64_t& counter = rng() % 2 == 0 ? change.seq : change.start_op;
      counter = rng() % 3 == 0 ? counter - 1 : counter + 1;
    }
  }
  return true;
}

}  // namespace

extern "C" std::size_t LLVMFuzzerMutate(std::uint8_t* data, std::size_t size, std::size_t max_size);

extern "C" std::size_t LLVMFuzzerCustomMutator(std::uint8_t* data, std::size_t size,
                                               std::size_t max_size, unsigned int seed) {
  std::minstd_rand rng(seed);
  if (rng() % 2 == 0) return LLVMFuzzerMutate(data, size, max_size);
  doc::Result<doc::Change> change =
      doc::decode_change(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!change || !mutate_structure(*change, rng)) return LLVMFuzzerMutate(data, size, max_size);
  const std::string encoded = doc::encode_change(*change);
  if (encoded.size() > max_size) return LLVMFuzzerMutate(data, size, max_size);
  std::memcpy(data, encoded.data(), encoded.size());
  return encoded.size();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_WRITE_SEEDS");
  if (folder == nullptr) return 0;
  const auto& seeds = base_document().seeds;
  for (std::size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(folder) + "/change_" + std::to_string(i);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    check(f != nullptr, "cannot write a seed");
    check(std::fwrite(seeds[i].data(), 1, seeds[i].size(), f) == seeds[i].size(), "short write");
    std::fclose(f);
  }
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  doc::Result<doc::Change> change = doc::decode_change(bytes);
  if (!change) {
    check(!change.error().empty(), "decode error without a reason");
    return 0;
  }
  check(change->bytes == bytes, "decoded change lost its bytes");
  check(change->hash == doc::sha256(bytes), "hash is not the SHA-256 of the bytes");

  const std::string encoded = doc::encode_change(*change);
  doc::Result<doc::Change> again = doc::decode_change(encoded);
  check(again.has_value(), "re-encoded change does not decode");
  check(same_change(*change, *again), "encode → decode changed the change");
  check(doc::encode_change(*again) == encoded, "the encoding is not a fixed point");

  doc::Document empty(actor(0xD0));
  apply_checked(empty, *change);

  doc::Document full(actor(0xD0));
  for (const auto& c : base_document().changes)
    check(full.apply_encoded(c).value_or(false), "base");
  apply_checked(full, *change);
  return 0;
}

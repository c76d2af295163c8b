// libFuzzer target: a document's merged state as it arrives in another
// participant's snapshot file. Garbage is refused with a reason, never a
// crash. A state that loads reads as JSON; encoded again it loads to the
// same JSON and encodes to the same bytes (a fixed point); merged into a
// document holding maps, lists and text, and that document merged into it,
// nothing crashes and both can still be read, edited and encoded.
//
// With FUZZ_WRITE_SEEDS=<folder> the binary writes its seed states there and
// exits (fuzz/run does this before each run).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "host/doc/crdt.h"

namespace doc = vumo_ui::doc;

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_doc_state: %s\n", what);
    std::abort();
  }
}

doc::ActorId actor(std::uint8_t fill) {
  doc::ActorId a{};
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<std::uint8_t>(fill + i);
  return a;
}

template <class T>
T must(doc::Result<T> r) {
  check(r.has_value(), "building a seed document failed");
  return std::move(*r);
}
void must(doc::Result<void> r) {
  check(r.has_value(), "building a seed document failed");
}

// Two replicas' documents: maps with a conflict, a list with a nested map and
// a tombstone, a text edited on both sides, and a change that waits.
std::vector<doc::Document> documents() {
  std::vector<doc::Document> out;
  doc::Document a(actor(0xA0));
  must(a.put(doc::ROOT, "title", std::string("Queries")));
  auto items = must(a.put_object(doc::ROOT, "items", doc::ObjKind::List));
  for (int i = 0; i < 3; ++i) must(a.insert(items, 0, std::int64_t{i}));
  auto inner = must(a.insert_object(items, 1, doc::ObjKind::Map));
  must(a.put(inner, "flag", true));
  auto notes = must(a.put_object(doc::ROOT, "notes", doc::ObjKind::Text));
  must(a.splice_text(notes, 0, 0, "h\xC3\xA9llo \xF0\x9F\x90\x98 world"));
  a.commit();
  doc::Document b(actor(0xB0));
  for (const auto& c : a.changes()) check(must(b.apply_change(*c)), "seed change");
  must(a.put(doc::ROOT, "title", std::string("Mine")));
  must(b.put(doc::ROOT, "title", std::string("Theirs")));
  must(a.remove_at(items, 0));
  must(b.splice_text(notes, 2, 5, "-"));
  a.commit();
  b.commit();
  doc::Document c(actor(0xC0));
  must(c.put(doc::ROOT, "x", true));
  c.commit();
  must(c.put(doc::ROOT, "y", false));
  (void)a.apply_change(*c.commit());
  out.push_back(std::move(a));
  out.push_back(std::move(b));
  return out;
}

const std::string& base_state() {
  static const std::string state = [] { return documents()[1].encode_state(); }();
  return state;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* folder = std::getenv("FUZZ_WRITE_SEEDS");
  if (folder == nullptr) return 0;
  auto docs = documents();
  for (std::size_t i = 0; i < docs.size(); ++i) {
    std::ofstream(std::string(folder) + "/state_" + std::to_string(i), std::ios::binary)
        << docs[i].encode_state();
  }
  std::exit(0);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto state = doc::Document::decode_state(bytes, actor(0xD0));
  if (!state) {
    check(!state.error().empty(), "decode error without a reason");
    return 0;
  }
  const std::string json = doc::to_json(*state);
  const std::string encoded = state->encode_state();
  auto again = doc::Document::decode_state(encoded, actor(0xD0));
  check(again.has_value(), "a re-encoded state does not load");
  check(doc::to_json(*again) == json, "encode → decode changed the document");
  check(again->encode_state() == encoded, "the state encoding is not a fixed point");

  auto base = doc::Document::decode_state(base_state(), actor(0xE0));
  check(base.has_value(), "the base state does not load");
  base->merge_state(*state);
  state->merge_state(*base);
  for (doc::Document* d : {&*base, &*state}) {
    (void)doc::to_json(*d);
    (void)d->put(doc::ROOT, "after", std::int64_t{1});
    if (auto text = doc::as_object(d->get(doc::ROOT, "notes"));
        text && text->kind == doc::ObjKind::Text)
      (void)d->splice_text(text->id, 0, 0, "x");
    (void)d->commit();
    check(doc::Document::decode_state(d->encode_state(), actor(0xF0)).has_value(),
          "a merged document's state does not load");
  }
  return 0;
}

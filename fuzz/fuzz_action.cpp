// libFuzzer target: command payloads as they arrive from the automation
// endpoint and the command palette. Every input goes through both decoders.
// Garbage yields an error text, never a crash. A payload that decodes gives
// a value whose encoding decodes to an equal value, and that encoding is a
// fixed point (decoded strings are valid UTF-8, which the writer copies
// unchanged).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "document/actions.h"

namespace {

void check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "fuzz_action: %s\n", what);
    std::abort();
  }
}

template <class T, class Encode, class Decode>
void round_trip(std::string_view payload, Encode encode, Decode decode) {
  db_client::Result<T> value = decode(payload);
  if (!value) {
    check(!value.error().empty(), "decode error without a reason");
    return;
  }
  const std::string json = encode(*value);
  db_client::Result<T> again = decode(json);
  check(again.has_value(), "the encoding of a decoded value does not decode");
  check(*again == *value, "encode → decode changed the value");
  check(encode(*again) == json, "the encoding is not a fixed point");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view payload(reinterpret_cast<const char*>(data), size);
  round_trip<db_client::DbAction>(
      payload, [](const db_client::DbAction& a) { return db_client::action_json(a); },
      [](std::string_view p) { return db_client::decode_action(p); });
  round_trip<db_client::DbClientOperation>(
      payload, [](const db_client::DbClientOperation& o) { return db_client::operation_json(o); },
      [](std::string_view p) { return db_client::decode_operation(p); });
  // The typed action the registry would build reads the same payload.
  auto action = db_client::decode_action(payload);
  if (action) check(!db_client::action_label(*action).empty(), "action without a label");
  return 0;
}

// host/actions/action_resource.cpp
//
// Verbs, addresses and labels.
#include "host/actions/action_resource.h"

#include <algorithm>
#include <cctype>

namespace vumo_actions {

// Looks the name up without building a std::string, because the map's comparator is transparent.
// An absent argument and an empty one both come back as "".
std::string ActionArgs::text(std::string_view name) const {
  auto it = values.find(name);
  return it == values.end() ? std::string() : it->second;
}

// Copies `payload.kind` into the verb before the payload is moved into the lambda, since the
// moved-from payload's kind can no longer be relied on. The encoder ignores its arguments and
// returns a copy of the stored payload on each call.
Verb Verb::fixed(std::string id, std::string label, EncodedAction payload, ActionSpec flags) {
  Verb v;
  v.id = std::move(id);
  v.label = std::move(label);
  v.kind = payload.kind;
  v.encoder = [payload = std::move(payload)](const ActionArgs&) { return payload; };
  v.flags = std::move(flags);
  return v;
}

Verb Verb::with_text(std::string id, std::string label, std::string kind, TextArgument argument,
                     std::function<EncodedAction(std::string_view value)> encode,
                     ActionSpec flags) {
  Verb v;
  v.id = std::move(id);
  v.label = std::move(label);
  v.kind = std::move(kind);
  v.argument = std::move(argument);
  // Only the argument "value" is passed on. A missing one reaches `encode` as an empty text, so
  // "name=" comes out rather than an error. The verb's `kind` is not compared with the kind that
  // `encode` returns.
  v.encoder = [encode = std::move(encode)](const ActionArgs& args) {
    return encode(args.text("value"));
  };
  v.flags = std::move(flags);
  return v;
}

Result<EncodedAction> Verb::encode(const ActionArgs& args) const {
  // Unavailability is checked first, so an unavailable verb reports its message even when it has
  // an encoder. The second check keeps an empty std::function from being called, which would throw
  // std::bad_function_call.
  if (flags.unavailability()) return std::unexpected(flags.unavailability()->message);
  if (!encoder) return std::unexpected("verb " + id + " has no payload");
  return encoder(args);
}

const Verb* Resource::verb(std::string_view verb_id) const {
  // Linear scan; with duplicate ids the first one wins. The returned pointer points into `verbs`
  // and is invalidated if that vector reallocates.
  for (const auto& v : verbs) {
    if (v.id == verb_id) return &v;
  }
  return nullptr;
}

namespace {

// Escapes '%' so that a literal percent sign cannot be read as an escape, and '/' so that the one
// raw slash stays the separator. Control bytes are escaped so that NUL, \x01 and \x1f never
// appear. Bytes from 0x80 up pass through, which keeps UTF-8. For example, "a/b" becomes "a%2Fb"
// and '\0' becomes "%00".
void escape(std::string& out, std::string_view part) {
  static const char* digits = "0123456789ABCDEF";
  for (char c : part) {
    auto u = static_cast<unsigned char>(c);
    if (c == '%' || c == '/' || u < 0x20 || u == 0x7F) {
      out.push_back('%');
      out.push_back(digits[u >> 4]);
      out.push_back(digits[u & 15]);
    } else {
      out.push_back(c);
    }
  }
}

// Accepts only what `escape` can produce. It rejects a raw slash, a raw control byte, a truncated
// escape and lowercase or non-hex digits. For example, "%2F" gives hi=2 and lo=15, so 2*16+15=47,
// which is '/'.
std::optional<std::string> unescape(std::string_view part) {
  std::string out;
  for (std::size_t i = 0; i < part.size(); ++i) {
    char c = part[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '/' || u < 0x20 || u == 0x7F) return std::nullopt;
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // Both digits must exist. In "a%2" (size 3) the '%' is at i=1, and i+2=3 is not below 3, so
    // the text is rejected.
    if (i + 2 >= part.size()) return std::nullopt;
    auto hex = [](char h) {
      return h >= '0' && h <= '9' ? h - '0' : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
    };
    int hi = hex(part[i + 1]);
    int lo = hex(part[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    out.push_back(static_cast<char>(hi * 16 + lo));
    i += 2;
  }
  return out;
}

// The literal is split because "\x01action" would be read as the single hex escape \x01a, since
// 'a' is a hex digit.
constexpr std::string_view TARGET_PREFIX{
    "\x01"
    "action"
    "\x1f"};

}  // namespace

std::string ActionAddress::encode() const {
  std::string out;
  escape(out, resource_id);
  out.push_back('/');
  escape(out, verb_id);
  return out;
}

// Splits at the first slash. Any later raw slash lands in the verb part, where `unescape` rejects
// it, so "a/b/c" fails.
std::optional<ActionAddress> ActionAddress::decode(std::string_view text) {
  std::size_t slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto resource = unescape(text.substr(0, slash));
  auto verb = unescape(text.substr(slash + 1));
  if (!resource || !verb) return std::nullopt;
  return ActionAddress{std::move(*resource), std::move(*verb)};
}

std::string search_target(const ActionAddress& address) {
  return std::string(TARGET_PREFIX) + address.encode();
}

std::optional<ActionAddress> parse_search_target(std::string_view target) {
  // `substr` clamps on shorter texts, so a target shorter than the prefix simply fails to match.
  if (target.substr(0, TARGET_PREFIX.size()) != TARGET_PREFIX) return std::nullopt;
  return ActionAddress::decode(target.substr(TARGET_PREFIX.size()));
}

// Separators ('_', '-', '.', ' ', ':', '/') end a word and are dropped. Trace for
// "HTTPServerError": H, T, T and P collect because each follows an uppercase letter that is not
// followed by a lowercase one. At 'S' the previous letter 'P' is uppercase and the next letter 'e'
// is lowercase, so "HTTP" is flushed. The words are HTTP, Server and Error.
std::string humanize_identifier(std::string_view identifier) {
  std::vector<std::string> words;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) words.push_back(std::move(word));
    word.clear();
  };
  for (std::size_t i = 0; i < identifier.size(); ++i) {
    char c = identifier[i];
    auto u = static_cast<unsigned char>(c);
    if (c == '_' || c == '-' || c == '.' || c == ' ' || c == ':' || c == '/') {
      flush();
      continue;
    }
    bool upper = std::isupper(u) != 0;
    if (upper && !word.empty()) {
      auto prev = static_cast<unsigned char>(word.back());
      bool next_lower = i + 1 < identifier.size() &&
                        std::islower(static_cast<unsigned char>(identifier[i + 1])) != 0;
      // "fooBar" and the "Bar" of "HTTPBar" start words; "HTTP" stays one.
      if (std::islower(prev) != 0 || std::isdigit(prev) != 0 ||
          (std::isupper(prev) != 0 && next_lower))
        flush();
    }
    word.push_back(c);
  }
  flush();
  std::string out;
  for (std::size_t w = 0; w < words.size(); ++w) {
    std::string lowered = words[w];
    // A word of two or more characters that are all uppercase letters or digits keeps its case, so
    // "CSV" stays as it is. "Query2" contains lowercase letters, so it becomes "query2" and then
    // "Query2".
    bool acronym = lowered.size() > 1 && std::all_of(lowered.begin(), lowered.end(), [](char ch) {
                     return std::isupper(static_cast<unsigned char>(ch)) != 0 ||
                            std::isdigit(static_cast<unsigned char>(ch)) != 0;
                   });
    if (!acronym) {
      for (auto& ch : lowered) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    if (w == 0 && !lowered.empty())
      lowered[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(lowered[0])));
    if (w > 0) out.push_back(' ');
    out += lowered;
  }
  return out;
}

// Overwrites only the kind; the payload is left as the encoder produced it.
void enforce_operation_type(EncodedAction& action, std::string_view kind) {
  action.kind = std::string(kind);
}

}  // namespace vumo_actions

// host/ui/text_source.h
//
// A shared text the code editor can be bound to (the document's editor text
// object). Positions are in Unicode characters. Used on the UI thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vumo_ui {

class TextSource {
 public:
  virtual ~TextSource() = default;
  // The whole text.
  [[nodiscard]] virtual std::string read() const = 0;
  // Replaces `remove` characters at `pos` with `insert`; an error text, and
  // nothing changed, when the text refuses the edit (too large to share).
  [[nodiscard]] virtual base::Result<void> splice(std::size_t pos, std::size_t remove,
                                                  std::string_view insert) = 0;
  // Changes whenever the text changes (locally or by a merge).
  [[nodiscard]] virtual std::uint64_t revision() const = 0;
};

}  // namespace vumo_ui

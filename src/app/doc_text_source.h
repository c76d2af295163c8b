// app/doc_text_source.h
//
// The shared document's editor text as a text source for the code editor:
// reads and splices go straight to the document's text object; the
// revision follows the document's operation counter, so merges from other
// participants show up on the next pull. UI thread only.
#pragma once

#include "host/doc/crdt.h"
#include "host/ui/text_source.h"

namespace db_client {

class DocTextSource final : public vumo_ui::TextSource {
 public:
  DocTextSource(vumo_ui::doc::Document& document, vumo_ui::doc::ObjId text)
      : document_(&document), text_(text) {}

  [[nodiscard]] bool is(const vumo_ui::doc::Document& document, vumo_ui::doc::ObjId text) const {
    return document_ == &document && text_ == text;
  }
  [[nodiscard]] std::string read() const override {
    auto text = document_->text(text_);
    return text ? *text : std::string();
  }
  // A refused splice (too large for the document) leaves the document as it
  // was; the editor keeps its text and reports why.
  base::Result<void> splice(std::size_t pos, std::size_t remove, std::string_view insert) override {
    return document_->splice_text(text_, pos, remove, insert);
  }
  [[nodiscard]] std::uint64_t revision() const override { return document_->revision(); }

 private:
  vumo_ui::doc::Document* document_;
  vumo_ui::doc::ObjId text_;
};

}  // namespace db_client

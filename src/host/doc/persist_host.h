// host/doc/persist_host.h
//
// The persistence opener handed to the launcher: opens the application's
// document folder (VUMO_DOC_DIR, or $XDG_DATA_HOME/vumo/<application id>/)
// and presents it as the DocumentHost the event loop commits and syncs. When
// the folder cannot be opened the document lives in memory for this run and
// the reason is logged.
#pragma once

#include <memory>
#include <string_view>

#include "host/doc/document_host.h"

namespace vumo_ui::persist {

[[nodiscard]] std::unique_ptr<DocumentHost> open_host(std::string_view application_id);

}  // namespace vumo_ui::persist

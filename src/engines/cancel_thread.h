// engines/cancel_thread.h
//
// Cancel requests go out on short-lived detached threads so that cancel()
// never blocks its caller. Such a thread may still be opening its session
// (TLS handshake included) when the program ends; the client libraries tear
// down their global state at exit, under its feet. Threads started here are
// counted, and the program's exit waits for them, a few seconds at most.
#pragma once

#include <functional>

namespace db_client {

// Runs `work` on a detached thread named `name` (at most 15 bytes). False
// when no thread could be started; `work` has then not run.
[[nodiscard]] bool start_cancel_thread(const char* name, std::function<void()> work);

}  // namespace db_client

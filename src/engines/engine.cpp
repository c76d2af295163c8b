// engines/engine.cpp — engine selection, the first page of a statement,
// reading on from an open result, and the shared browse path.
#include "engines/engine.h"

#include <malloc.h>

#include <mutex>

#include "engines/rows.h"

namespace db_client {

Result<bool> OpenResult::read(RowSink& sink) {
  for (;;) {
    if (waiting_) {
      if (sink.full() || !sink.admit(*waiting_)) break;
      waiting_.reset();
    }
    if (ended_) break;
    if (!positioned_) {
      Result<bool> more = cursor_->advance();
      if (!more || !*more) {
        ended_ = true;
        if (!more) {
          cursor_->pause();
          return std::unexpected(std::move(more.error()));
        }
        break;
      }
      positioned_ = true;
    }
    // The row the cursor stands on is converted only when there is room.
    if (sink.full()) break;
    Row row;
    Status converted = cursor_->convert(row);
    positioned_ = false;
    if (!converted) {
      ended_ = true;
      cursor_->pause();
      return std::unexpected(std::move(converted.error()));
    }
    if (!sink.admit(row)) {
      waiting_ = std::move(row);
      break;
    }
  }
  cursor_->pause();
  return ended_ && !waiting_;
}

Result<FirstPage> LiveConnection::open_statement(std::string_view sql, EarlyEnd early_end) {
  const std::string_view text = trim_unicode(sql);
  if (text.empty()) return FirstPage{empty_statement_result(), nullptr};
  const Stopwatch timer;
  Result<StartedStatement> started = start_statement(text, early_end);
  if (!started) return std::unexpected(std::move(started.error()));
  if (started->finished) {
    started->finished->elapsed_ms = timer.elapsed_ms();
    return FirstPage{std::move(*started->finished), nullptr};
  }
  auto rest = std::make_unique<OpenResult>(std::move(started->cursor));
  Result<QueryResult> page = read_first_page(std::move(started->columns), timer, *rest);
  if (!page) return std::unexpected(std::move(page.error()));
  if (!rest->continuable()) rest.reset();
  return FirstPage{std::move(*page), std::move(rest)};
}

Result<QueryResult> LiveConnection::run_statement(std::string_view sql) {
  Result<FirstPage> first = open_statement(sql, EarlyEnd::Drain);
  if (!first) return std::unexpected(std::move(first.error()));
  return std::move(first->page);
}

Result<QueryResult> LiveConnection::browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit, std::uint64_t offset) {
  return run_statement(browse_statement(kind(), schema, relation, limit, offset));
}

void keep_result_memory() {
  static std::once_flag once;
  // The heap keeps this much free space at its top when it shrinks: room
  // for two results at their byte limit.
  std::call_once(once, [] { mallopt(M_TOP_PAD, static_cast<int>(2 * MAX_RESULT_BYTES)); });
}

Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config) {
  if (config.is_sample) return connect_sample();
  switch (config.engine) {
    case EngineKind::SQLite:
      return connect_sqlite(config);
    case EngineKind::PostgreSQL:
      return connect_postgres(config);
    case EngineKind::MySQL:
      return connect_mysql(config);
  }
  return fail("unknown database engine");
}

std::string target_text(const ConnectionConfig& config) {
  if (config.engine == EngineKind::SQLite) {
    if (config.file_path == ":memory:") return "in-memory";
    if (config.file_path.empty()) return "no file";
    return config.file_path;
  }
  return config.host + ":" + std::to_string(config.port) + "/" + config.database;
}

}  // namespace db_client

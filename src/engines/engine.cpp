// engines/engine.cpp — engine selection, the first page of a statement,
// reading on from an open result, and the shared browse path.
#include "engines/engine.h"

#include <charconv>

#include <malloc.h>

#include <mutex>

#include "engines/rows.h"

namespace db_client {

namespace {

// The one cell of a SELECT COUNT(*).
Result<std::int64_t> read_count(Result<QueryResult> counted) {
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (counted->rows.size() != 1 || counted->rows[0].empty()) return fail("no count");
  const CellValue& cell = counted->rows[0][0];
  if (const auto* n = std::get_if<std::int64_t>(&cell)) return *n;
  // MySQL and SQLite answer with integers; a text of digits is accepted too.
  if (const auto* text = std::get_if<std::string>(&cell)) {
    std::int64_t n = 0;
    const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), n);
    if (ec == std::errc() && end == text->data() + text->size()) return n;
  }
  return fail("no count");
}

}  // namespace

Result<bool> OpenResult::read(RowSink& sink) {
  if (held_) return read_held(sink);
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
        trailing_error_ = cursor_->take_trailing_error();
        break;
      }
      positioned_ = true;
    }
    // The row the cursor stands on is converted only when there is room.
    if (sink.full()) break;
    // One row's cells are converted into the same vector each time.
    scratch_.clear();
    Status converted = cursor_->convert(scratch_);
    positioned_ = false;
    if (!converted) {
      ended_ = true;
      cursor_->pause();
      return std::unexpected(std::move(converted.error()));
    }
    if (!sink.admit(scratch_)) {
      waiting_ = std::move(scratch_);
      scratch_ = Row();
      break;
    }
  }
  cursor_->pause();
  return ended_ && !waiting_;
}

bool OpenResult::read_held(RowSink& sink) {
  while (held_next_ < held_->size() && !sink.full()) {
    Row row = held_->row(held_next_);
    if (!sink.admit(row)) break;
    ++held_next_;
  }
  return held_next_ == held_->size() && !dropped_;
}

std::optional<std::string> OpenResult::hold_rest(std::uint64_t max_rows, std::uint64_t max_bytes) {
  if (held_ || !cursor_->rest_arrives_anyway()) return std::nullopt;
  RowBudget kept(RowLimits{max_rows, max_bytes, std::numeric_limits<std::uint64_t>::max()});
  Result<bool> whole = read(kept);
  std::optional<std::string> error;
  if (!whole) {
    error = std::move(whole.error());
  } else if (*whole) {
    error = trailing_error_;
  } else {
    dropped_ = true;
    error = drain();
  }
  held_ = kept.take_rows();
  held_->seal();
  return error;
}

std::optional<std::string> OpenResult::drain() {
  if (!ended_ && !cursor_->rest_arrives_anyway()) return std::nullopt;
  waiting_.reset();
  while (!ended_) {
    Result<bool> more = cursor_->advance();
    if (!more || !*more) ended_ = true;
    if (!more) {
      cursor_->pause();
      return std::move(more.error());
    }
    if (!*more) trailing_error_ = cursor_->take_trailing_error();
  }
  cursor_->pause();
  return trailing_error_;
}

Result<FirstPage> LiveConnection::open_statement(std::string_view sql, EarlyEnd early_end) {
  error_offset_.reset();
  const std::string_view text = trim_unicode(sql);
  if (text.empty()) return FirstPage{empty_statement_result(), nullptr};
  if (std::optional<std::string> refused = nul_refusal(sql, error_offset_)) return fail(*refused);
  const Stopwatch timer;
  Result<StartedStatement> started = start_statement(text, early_end);
  if (!started) {
    // The engine located the error in the trimmed text.
    if (error_offset_) *error_offset_ += static_cast<std::size_t>(text.data() - sql.data());
    return std::unexpected(std::move(started.error()));
  }
  error_offset_.reset();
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
  // The rest is read here rather than by the cursor's end, so that an error
  // in it (a streamed SELECT failing after the limits, a procedure's next
  // statement) reaches the user with the rows kept.
  if (first->rest) {
    if (std::optional<std::string> error = first->rest->drain()) first->page.error = *error;
  }
  return std::move(first->page);
}

Result<QueryResult> LiveConnection::browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit, std::uint64_t offset) {
  PageQuery page;
  page.limit = limit;
  page.offset = offset;
  return browse_page(schema, relation, page);
}

Result<QueryResult> LiveConnection::browse_page(std::string_view schema, std::string_view relation,
                                                const PageQuery& page) {
  return run_statement(browse_statement(kind(), schema, relation, page));
}

Result<std::uint64_t> LiveConnection::count_matching(std::string_view schema,
                                                     std::string_view relation,
                                                     std::string_view filter) {
  Result<std::int64_t> counted =
      read_count(run_statement(count_statement(kind(), schema, relation, filter)));
  if (!counted) return std::unexpected(std::move(counted.error()));
  if (*counted < 0) return fail("no count");
  return static_cast<std::uint64_t>(*counted);
}

void keep_result_memory() {
  static std::once_flag once;
  // The heap keeps this much free space at its top when it shrinks: room
  // for two results at their byte limit.
  std::call_once(once, [] { mallopt(M_TOP_PAD, static_cast<int>(2 * MAX_RESULT_BYTES)); });
}

Result<std::int64_t> LiveConnection::count_rows(std::string_view schema, std::string_view table) {
  return read_count(run_statement(count_statement(kind(), schema, table, {})));
}

Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config, AuthProblem* auth) {
  if (config.is_sample) return connect_sample();
  // The entry may come from another participant's document: nothing that
  // the input checks refuse reaches an engine.
  if (auto problem = find_field_problem(config)) return fail(std::move(problem->message));
  switch (config.engine) {
    case EngineKind::SQLite:
      return connect_sqlite(config);
    case EngineKind::PostgreSQL:
      return connect_postgres(config, auth);
    case EngineKind::MySQL:
      return connect_mysql(config, auth);
  }
  return fail("unknown database engine");
}

std::string trusted_ca_file(const ConnectionConfig& config) {
  return config.tls_ca_file.empty() ? "/etc/ssl/certs/ca-certificates.crt" : config.tls_ca_file;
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

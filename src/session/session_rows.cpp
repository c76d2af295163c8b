// session/session_rows.cpp — the query result's rows past its first page
// (Fetch more, Fetch all, the memory cap) and exports of the result.
//
// The worker keeps a statement's result open after its first page until any
// other request needs the connection. Fetch all asks for one page after
// another, each as soon as the previous one arrived, so the UI appends and
// shows rows while the rest is read, and Stop only has to skip the next
// request.
#include <algorithm>

#include "session/session.h"

namespace db_client {

namespace {

// One page of Fetch more: the first page's limits.
constexpr RowLimits MORE_PAGE{};
// One page of Fetch all: large enough that requests cost nothing, small
// enough that rows show up while the rest is read.
constexpr std::uint64_t ALL_PAGE_ROWS = 50000;
constexpr std::uint64_t ALL_PAGE_BYTES = std::uint64_t{32} << 20;

std::string count_text(std::uint64_t n) {
  return std::to_string(n);
}

}  // namespace

void Session::close_rows() {
  if (rows_state_ == RowsState::More || rows_state_ == RowsState::Fetching) {
    rows_state_ = RowsState::Closed;
  }
  fetch_.reset();
}

bool Session::fetch_more() {
  if (rows_state_ != RowsState::More || running_ || !query_result_) return false;
  fetch_ = Fetch{false, query_result_->rows.size(), std::make_shared<std::atomic<bool>>(false)};
  rows_state_ = RowsState::Fetching;
  request_rows();
  return true;
}

bool Session::fetch_all() {
  if (rows_state_ != RowsState::More || running_ || !query_result_) return false;
  fetch_ = Fetch{true, query_result_->rows.size(), std::make_shared<std::atomic<bool>>(false)};
  rows_state_ = RowsState::Fetching;
  status_ = SessionStatus::running("Fetching rows\u2026");
  request_rows();
  return true;
}

bool Session::stop_fetch() {
  if (!fetch_) return false;
  fetch_->stop->store(true);
  fetch_->all = false;
  return true;
}

void Session::request_rows() {
  const ConnectionConfig* entry = active();
  if (entry == nullptr || !query_result_ || !fetch_) return;
  RowLimits limits = MORE_PAGE;
  if (fetch_->all) {
    const std::uint64_t held_rows = query_result_->rows.size();
    const std::uint64_t held_bytes = query_result_->rows.memory_bytes();
    limits.rows = std::min(ALL_PAGE_ROWS, MAX_FETCHED_ROWS - std::min(held_rows, MAX_FETCHED_ROWS));
    limits.bytes =
        std::min(ALL_PAGE_BYTES, MAX_FETCHED_BYTES - std::min(held_bytes, MAX_FETCHED_BYTES));
    limits.cells = std::numeric_limits<std::uint64_t>::max();
  }
  worker_->send(FetchRowsRequest{entry->id, result_statement_, limits, fetch_->stop});
}

void Session::apply_rows_fetched(RowsFetchedResponse&& r) {
  // Without a fetch running the answer is late: the result was closed (a
  // new statement, a page) after it was asked for.
  if (!fetch_ || !is_for_active(r.connection_id) || r.generation != result_statement_ ||
      !query_result_) {
    return;
  }
  QueryResult& result = *query_result_;
  const std::size_t fetched = r.rows.size();
  result.rows.append(std::move(r.rows));
  result.truncated = !r.ended;
  const bool all = fetch_->all;
  const std::uint64_t before = fetch_->rows_before;
  if (r.error) {
    fetch_.reset();
    rows_state_ = RowsState::Closed;
    status_ = SessionStatus::failed("Fetching rows failed after " + count_text(result.rows.size()) +
                                    " rows: " + *r.error);
    return;
  }
  if (!r.open) {
    fetch_.reset();
    rows_state_ = r.ended ? RowsState::Complete : RowsState::Closed;
    status_ = SessionStatus::finished(result_summary(result));
    return;
  }
  const bool stopped = fetch_->stop->load();
  // A page that brought nothing although rows remain: the next row alone
  // would pass the cap.
  const bool capped = result.rows.size() >= MAX_FETCHED_ROWS ||
                      result.rows.memory_bytes() >= MAX_FETCHED_BYTES || (fetched == 0 && !stopped);
  if (all && !stopped && !capped) {
    status_ =
        SessionStatus::running("Fetching rows\u2026 " + count_text(result.rows.size()) + " loaded");
    request_rows();
    return;
  }
  fetch_.reset();
  rows_state_ = capped ? RowsState::Capped : RowsState::More;
  if (capped) {
    status_ = SessionStatus::finished("Stopped at the memory cap (" + count_text(MAX_FETCHED_ROWS) +
                                      " rows or 512 MiB): " + count_text(result.rows.size()) +
                                      " rows loaded");
  } else if (stopped) {
    status_ = SessionStatus::finished("Fetching stopped: " + count_text(result.rows.size()) +
                                      " rows loaded, more available");
  } else {
    status_ = SessionStatus::finished(count_text(result.rows.size() - before) +
                                      " more rows \u00b7 " + result_summary(result));
  }
}

// ---- Exports ----------------------------------------------------------------------

bool Session::start_export(std::string path, TextFormat format, const QueryResult& result,
                           const std::string& sql) {
  const ConnectionConfig* entry = active();
  if (entry == nullptr || !result.has_result_set) {
    status_ = SessionStatus::failed("there is no query result to export");
    return false;
  }
  if (export_) {
    status_ = SessionStatus::failed("an export is already being written");
    return false;
  }
  if (query_generation_ == std::numeric_limits<Generation>::max()) {
    status_ = SessionStatus::failed("Query identity space exhausted; restart Database Client");
    return false;
  }
  // A statement that only reads can run again and give every row and
  // every value whole; one that changes data must not run twice.
  const bool streamed = only_reads(sql);
  ExportJob job;
  job.generation = ++query_generation_;
  job.path = path;
  job.format = format;
  job.streamed = streamed;
  job.held_rows = result.rows.size();
  job.held_truncated = result.truncated;
  job.progress = std::make_shared<ExportProgress>();
  ExportRequest request;
  request.connection_id = entry->id;
  request.generation = job.generation;
  request.path = std::move(path);
  request.format = format;
  request.options.engine = entry->is_sample ? EngineKind::SQLite : entry->engine;
  request.columns = result.columns;
  request.progress = job.progress;
  if (streamed) {
    request.sql = sql;
    close_rows();
  } else {
    request.rows = result.rows;
  }
  status_ = SessionStatus::running("Exporting to " + job.path + "\u2026");
  export_ = std::move(job);
  worker_->send(std::move(request));
  return true;
}

bool Session::stop_export() {
  if (!export_) return false;
  export_->progress->stop.store(true);
  if (const ConnectionConfig* entry = active(); entry != nullptr && export_->streamed) {
    (void)worker_->cancel(entry->id, export_->generation);
  }
  return true;
}

void Session::apply_export_finished(ExportFinishedResponse&& r) {
  if (!export_ || export_->generation != r.generation) return;
  const ExportJob job = std::move(*export_);
  export_.reset();
  const std::string label(text_format_label(job.format));
  if (!r.outcome) {
    status_ = SessionStatus::failed(label + " export failed: " + r.outcome.error());
    return;
  }
  if (r.outcome->stopped) {
    status_ = SessionStatus::finished("Export stopped; " + job.path + " was not changed");
    return;
  }
  std::string text = "Exported " + count_text(r.outcome->rows) + " rows to " + job.path;
  if (!job.streamed) {
    text += job.held_truncated
                ? " (the rows held; the statement changes data, so it was not run again for "
                  "the rest)"
                : " (the rows held; the statement changes data, so it was not run again)";
  }
  status_ = SessionStatus::finished(std::move(text));
}

}  // namespace db_client

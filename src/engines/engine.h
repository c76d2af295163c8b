// engines/engine.h
//
// The engine contract. Every call except CancelHandle::cancel runs on the
// database worker thread and blocks it until the engine returns; none of them
// retries. Failures are error texts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engines/connection_config.h"
#include "engines/result.h"
#include "engines/value.h"

namespace db_client {

// What is needed to interrupt the statement running on a live connection from
// another thread. cancel() is fire and forget: it never blocks on the worker,
// never touches the LiveConnection and ignores every failure. `delivered`,
// when given, is called exactly once (on any thread) when the request has
// reached the server or has been given up, so that the caller can hold its
// next statement back until a late cancel can no longer reach it.
class CancelHandle {
 public:
  virtual ~CancelHandle() = default;
  virtual void cancel(std::function<void()> delivered = {}) = 0;
};

// Where the rows read from an open result go.
class RowSink {
 public:
  virtual ~RowSink() = default;
  // Asked before each further row is converted: true stops reading, and the
  // row waits for the next read.
  [[nodiscard]] virtual bool full() const = 0;
  // Offers one row. The sink may take it (moving from `row`) and returns
  // true, or refuses it, leaving `row` unchanged: reading stops and the row
  // is offered first on the next read.
  [[nodiscard]] virtual bool admit(Row& row) = 0;
};

// An engine's place in the rows of a running statement. Destroying it ends
// the statement, so its session takes the next one: the rest of the rows is
// read and dropped, or, when the cursor was opened with EarlyEnd::Interrupt
// and the engine can do so without undoing anything, the statement is
// interrupted first.
class RowCursor {
 public:
  virtual ~RowCursor() = default;
  // Moves to the next row: true when one is ready, false at the end.
  [[nodiscard]] virtual Result<bool> advance() = 0;
  // Appends the cells of the current row to `row`.
  [[nodiscard]] virtual Status convert(Row& row) = 0;
  // False when the engine had to end the statement already and reading on
  // can only give the rows it kept (the rest of the result is lost).
  [[nodiscard]] virtual bool statement_open() const { return true; }
  // After each read: the statement waits until the next one.
  virtual void pause() {}
  // Once advance() said the rows ended: an error the statement met after
  // them (a procedure's next statement failed), which belongs with the rows
  // read. Asked once.
  [[nodiscard]] virtual std::optional<std::string> take_trailing_error() { return std::nullopt; }
  // True when ending the statement reads the rest of its rows in any case (a
  // server's answer already on its way), so that reading them through the
  // cursor costs nothing more; false when the rest would only be computed
  // for it (SQLite).
  [[nodiscard]] virtual bool rest_arrives_anyway() const { return true; }
};

// How a statement that is left before its last row is ended.
enum class EarlyEnd {
  // The rest is read and dropped: the statement finishes as if read whole.
  Drain,
  // The statement is interrupted where that cannot undo anything (a
  // statement that only reads, outside a transaction block on PostgreSQL);
  // drained otherwise.
  Interrupt,
};

// The rows of a statement that have not been read yet. Its connection stays
// busy with the statement until the OpenResult is destroyed: no other call
// may be made on the connection meanwhile (the worker closes it first).
class OpenResult {
 public:
  explicit OpenResult(std::unique_ptr<RowCursor> cursor) : cursor_(std::move(cursor)) {}

  // Reads rows into `sink` until the statement's rows end or the sink stops
  // taking them. Returns true once every row has been read. An error ends
  // the result; rows the sink took before it stay taken.
  [[nodiscard]] Result<bool> read(RowSink& sink);
  [[nodiscard]] bool ended() const { return ended_; }
  // Once ended: the error the statement met after its rows, if any (see
  // RowCursor::take_trailing_error).
  [[nodiscard]] const std::optional<std::string>& trailing_error() const { return trailing_error_; }
  // Ends the statement by reading its remaining rows without keeping them,
  // when they arrive in any case (RowCursor::rest_arrives_anyway), and
  // returns the error they carried: a failure after the rows already read,
  // or the statement's trailing error. None otherwise.
  [[nodiscard]] std::optional<std::string> drain();
  // Reads the remaining rows into memory, up to the maximums (rows past
  // them are read and dropped), so that the statement has ended and its outcome
  // is known now: returns the error it met after the rows already read, or
  // its trailing error. Later reads hand out the held rows; when some were
  // dropped, the result never ends (a reader stops at a cap of its own).
  // Does nothing where the rest would only be computed for the reading
  // (RowCursor::rest_arrives_anyway).
  [[nodiscard]] std::optional<std::string> hold_rest(std::uint64_t max_rows,
                                                     std::uint64_t max_bytes);
  // More rows can still be read from the statement.
  [[nodiscard]] bool continuable() const {
    if (held_) return held_next_ < held_->size() || dropped_;
    return !ended_ && cursor_->statement_open();
  }

 private:
  [[nodiscard]] bool read_held(RowSink& sink);

  std::unique_ptr<RowCursor> cursor_;
  std::optional<RowStore> held_;  // once hold_rest ran
  std::size_t held_next_ = 0;     // the next held row to hand out
  bool dropped_ = false;          // hold_rest left rows out
  std::optional<Row> waiting_;    // converted, refused by the last sink
  Row scratch_;                   // the row being converted
  bool positioned_ = false;       // advanced onto a row not converted yet
  bool ended_ = false;
  std::optional<std::string> trailing_error_;
};

// A statement started by an engine: either it had no result columns and ran
// to its end (`finished` holds its count), or its rows are ready to be read.
struct StartedStatement {
  std::optional<QueryResult> finished;
  std::vector<std::string> columns;
  std::unique_ptr<RowCursor> cursor;
};

// A statement's first page under the result limits, and what is left of
// its rows: null when every row is in the page (or when the rest could not
// be kept open).
struct FirstPage {
  QueryResult page;
  std::unique_ptr<OpenResult> rest;
};

// One open database session, owned by the worker thread.
class LiveConnection {
 public:
  virtual ~LiveConnection() = default;

  [[nodiscard]] virtual EngineKind kind() const = 0;
  // Every schema, relation, column, foreign key and index, and a row count
  // for the tables where one comes cheap: the server's estimate (marked
  // row_count_estimated) or, on SQLite, counts while a small time budget
  // lasts. Exact counts come from count_rows, later and elsewhere. Fails as
  // a whole except for row counts.
  [[nodiscard]] virtual Result<Catalog> load_catalog() = 0;
  // Whether no other session can reach this database (an in-memory one):
  // its catalog then carries exact counts, and is read again after any
  // statement that may have changed rows.
  [[nodiscard]] virtual bool counts_only_here() const { return false; }
  // The exact number of rows of one table (SELECT COUNT(*)).
  [[nodiscard]] virtual Result<std::int64_t> count_rows(std::string_view schema,
                                                        std::string_view table);
  // Makes this session fit to count rows beside the user's own session: it
  // waits for locks only briefly, gives up on a count that takes too long
  // and changes nothing. Errors are dropped (counts then simply wait).
  virtual void prepare_for_counting() {}
  // Starts exactly one statement. REQUIRES: `sql` is trimmed and not empty.
  [[nodiscard]] virtual Result<StartedStatement> start_statement(std::string_view sql,
                                                                 EarlyEnd early_end) = 0;
  // Starts a statement that only reads, to read every row of it (an
  // export): an engine may use a faster road than start_statement's, and
  // falls back to it. REQUIRES: `sql` is trimmed and not empty.
  [[nodiscard]] virtual Result<StartedStatement> start_bulk_read(std::string_view sql) {
    return start_statement(sql, EarlyEnd::Interrupt);
  }
  // Runs exactly one statement and reads its first page under the shared
  // limits (1000 rows, 100000 cells, 8 MiB); `rest` holds the unread rows
  // when there are more. An empty text returns at once without a round trip;
  // a text holding a NUL character is refused without one.
  [[nodiscard]] Result<FirstPage> open_statement(std::string_view sql, EarlyEnd early_end);
  // The first page alone: the rest of the rows is read and dropped; an
  // error in it is the page's `error`.
  [[nodiscard]] Result<QueryResult> run_statement(std::string_view sql);
  // One page of a relation's rows: the browse statement through run_statement.
  [[nodiscard]] Result<QueryResult> browse_rows(std::string_view schema, std::string_view relation,
                                                std::uint64_t limit, std::uint64_t offset);
  [[nodiscard]] virtual Result<QueryResult> browse_page(std::string_view schema,
                                                        std::string_view relation,
                                                        const PageQuery& page);
  // The relation's rows under `filter` (empty: all of them), counted.
  [[nodiscard]] virtual Result<std::uint64_t> count_matching(std::string_view schema,
                                                             std::string_view relation,
                                                             std::string_view filter);
  // Whether the session is inside a transaction it opened (BEGIN, START
  // TRANSACTION, SAVEPOINT outside one …) and has not ended yet; asked
  // after every statement. Never contacts the server.
  [[nodiscard]] virtual bool in_transaction() const = 0;
  // Whether the server's session is still there, as far as can be told
  // without waiting: false once the server has closed it (the session was
  // terminated, the server restarted). Only looks at what the server sent
  // while the session was idle; never blocks.
  [[nodiscard]] virtual bool alive() { return true; }
  // Called after a statement for which a cancel was fired, once that cancel
  // was delivered: makes sure that it cannot stop the next statement (a
  // server that keeps a kill for an idle session spends it here). Errors
  // are dropped.
  virtual void absorb_cancel() {}
  // A fresh handle for cancelling the next statement (or the next read of
  // an open result). Never fails.
  [[nodiscard]] virtual std::shared_ptr<CancelHandle> cancel_handle() = 0;
  // The server's product and version as the server states it, e.g.
  // "PostgreSQL 15.4"; for SQLite the library's version.
  [[nodiscard]] virtual std::string server_version() const = 0;
  // The TLS protocol protecting the session, e.g. "TLSv1.3"; empty when the
  // session is not encrypted (always for SQLite, which has no network).
  [[nodiscard]] virtual std::string encryption() const { return {}; }

  // Where the last statement that failed to start located its error: a byte
  // offset into the SQL text open_statement (or run_statement) was given,
  // at the start of a character. None when the engine named no place, and
  // after a statement that started.
  [[nodiscard]] std::optional<std::size_t> error_offset() const { return error_offset_; }

 protected:
  // Set by start_statement when it fails at a known place: a byte offset
  // into the text it was given (open_statement moves it to the caller's).
  std::optional<std::size_t> error_offset_;
};

// The authorities a Verify mode trusts: the connection's CA file, or the
// system's bundle of trusted certificates.
[[nodiscard]] std::string trusted_ca_file(const ConnectionConfig& config);

// Why a connect failed, where the program can help the user: the server
// asked for a password and was given none, or refused the one given.
enum class AuthProblem { None, PasswordMissing, PasswordRefused };

// Opens a connection: a config marked as the sample builds the sample
// database whatever its other fields say; otherwise its engine decides.
// On failure `auth` (when given) says whether the password was the
// problem; it is left alone on success.
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect(const ConnectionConfig& config,
                                                              AuthProblem* auth = nullptr);

// The engines behind connect().
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sqlite(
    const ConnectionConfig& config);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_sample();
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_postgres(
    const ConnectionConfig& config, AuthProblem* auth = nullptr);
[[nodiscard]] Result<std::unique_ptr<LiveConnection>> connect_mysql(const ConnectionConfig& config,
                                                                    AuthProblem* auth = nullptr);

}  // namespace db_client

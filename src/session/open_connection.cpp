// session/open_connection.cpp — saved password, SSH tunnel, then the engine.
#include "session/open_connection.h"

#include "session/saved_passwords.h"

namespace db_client {
namespace {

// A live connection that carries its SSH tunnel: the connection closes
// first, then the tunnel.
class TunneledConnection final : public LiveConnection {
 public:
  // The members are initialised in declaration order, so tunnel_ is set before inner_.
  TunneledConnection(std::unique_ptr<LiveConnection> inner, std::unique_ptr<SshTunnel> tunnel)
      : tunnel_(std::move(tunnel)), inner_(std::move(inner)) {}

  [[nodiscard]] EngineKind kind() const override { return inner_->kind(); }
  // Calls that reach the server go through with_tunnel. Calls that only ask the inner connection
  // about its own state are forwarded unchanged.
  [[nodiscard]] Result<Catalog> load_catalog() override {
    return with_tunnel(inner_->load_catalog());
  }
  [[nodiscard]] bool counts_only_here() const override { return inner_->counts_only_here(); }
  [[nodiscard]] Result<std::int64_t> count_rows(std::string_view schema,
                                                std::string_view table) override {
    return with_tunnel(inner_->count_rows(schema, table));
  }
  void prepare_for_counting() override { inner_->prepare_for_counting(); }
  [[nodiscard]] Result<StartedStatement> start_statement(std::string_view sql,
                                                         EarlyEnd early_end) override {
    // A failed start records the inner connection's error offset. A successful start clears it, so
    // error_offset_ always belongs to the latest statement.
    Result<StartedStatement> started = with_tunnel(inner_->start_statement(sql, early_end));
    error_offset_ = started ? std::nullopt : inner_->error_offset();
    return started;
  }
  [[nodiscard]] Result<StartedStatement> start_bulk_read(std::string_view sql) override {
    Result<StartedStatement> started = with_tunnel(inner_->start_bulk_read(sql));
    error_offset_ = started ? std::nullopt : inner_->error_offset();
    return started;
  }
  [[nodiscard]] Result<QueryResult> browse_page(std::string_view schema, std::string_view relation,
                                                const PageQuery& page) override {
    return with_tunnel(inner_->browse_page(schema, relation, page));
  }
  [[nodiscard]] Result<std::uint64_t> count_matching(std::string_view schema,
                                                     std::string_view relation,
                                                     std::string_view filter) override {
    return with_tunnel(inner_->count_matching(schema, relation, filter));
  }
  [[nodiscard]] bool in_transaction() const override { return inner_->in_transaction(); }
  // A closed tunnel counts as a dead connection, even while the inner connection has not yet
  // noticed.
  [[nodiscard]] bool alive() override { return tunnel_->alive() && inner_->alive(); }
  void absorb_cancel() override { inner_->absorb_cancel(); }
  // Cancelling goes to the engine's own handle, not to the tunnel.
  [[nodiscard]] std::shared_ptr<CancelHandle> cancel_handle() override {
    return inner_->cancel_handle();
  }
  [[nodiscard]] std::string server_version() const override { return inner_->server_version(); }
  [[nodiscard]] std::string encryption() const override { return inner_->encryption(); }

 private:
  // A failure after ssh ended says why the tunnel went.
  template <class T>
  Result<T> with_tunnel(Result<T> result) const {
    // A success, or a failure while the tunnel still runs, passes through untouched. For error "E"
    // the result is "E (the SSH tunnel has closed)", or "E (the SSH tunnel has closed: M)" when
    // ssh last said M.
    if (result || tunnel_->alive()) return result;
    const std::string said = tunnel_->last_message();
    return fail(result.error() + " (the SSH tunnel has closed" +
                (said.empty() ? std::string(")") : ": " + said + ")"));
  }

  std::unique_ptr<SshTunnel> tunnel_;  // declared first: destroyed last
  std::unique_ptr<LiveConnection> inner_;
};

}  // namespace

// Order of steps: keyring, field check, tunnel, engine connect, wrap. A keyring problem does not
// stop the open; it is kept in failure and reaches the caller only if a later step fails.
std::expected<OpenedConnection, OpenFailure> open_connection(const ConnectionConfig& config,
                                                             const OpenOptions& options) {
  // effective receives the saved password and the tunnel's local port. config stays as given for
  // the field check and the tunnel request.
  ConnectionConfig effective = config;
  OpenedConnection opened;
  OpenFailure failure;
  // The keyring is asked only when the caller allows it, no password is present, the engine is a
  // server and the config is not the sample.
  if (options.use_keyring && config.password.empty() && config.engine != EngineKind::SQLite &&
      !config.is_sample) {
    auto saved = read_saved_password(config.id);
    // A read error is recorded. An empty answer means nothing is remembered, and the engine
    // connects without a password.
    if (!saved) {
      failure.keyring_problem = saved.error();
    } else if (*saved) {
      effective.password = **saved;
      opened.saved_password = std::move(*saved);
    }
  }
  // Every field is checked before any of them reaches ssh's command line.
  if (auto problem = find_field_problem(config); problem && !config.is_sample) {
    failure.message = std::move(problem->message);
    return std::unexpected(std::move(failure));
  }
  // A tunnel is started only for a server engine with an SSH host, and never for the sample.
  std::unique_ptr<SshTunnel> tunnel;
  if (!config.ssh_host.empty() && config.engine != EngineKind::SQLite && !config.is_sample) {
    TunnelRequest request;
    request.ssh_host = config.ssh_host;
    // A port of 0 means the default: 22 for ssh, the engine's default for the database. An empty
    // database host becomes "localhost".
    request.ssh_port = config.ssh_port == 0 ? 22 : config.ssh_port;
    request.ssh_user = config.ssh_user;
    request.key_file = config.ssh_key_file;
    request.target_host = config.host.empty() ? "localhost" : config.host;
    request.target_port = config.port == 0 ? default_port(config.engine) : config.port;
    request.known_hosts = options.known_hosts.empty() ? default_known_hosts() : options.known_hosts;
    // On the first attempt an unknown key comes back as unknown_host_key. Once the user trusts it,
    // its fingerprint is passed here on the next attempt.
    request.accepted_fingerprint = options.accepted_host_key;
    auto opened_tunnel = SshTunnel::open(request);
    if (!opened_tunnel) {
      failure.message = std::move(opened_tunnel.error().message);
      failure.unknown_host_key = std::move(opened_tunnel.error().unknown_host_key);
      return std::unexpected(std::move(failure));
    }
    tunnel = std::move(*opened_tunnel);
    // The engine then connects to this local port instead of the configured host and port.
    effective.tunnel_port = tunnel->local_port();
  }
  // connect records in failure.auth what kind of authentication problem stopped it.
  auto live = connect(effective, &failure.auth);
  if (!live) {
    failure.message = std::move(live.error());
    return std::unexpected(std::move(failure));
  }
  // Wrapping ties the tunnel's life to the connection's, and a failed connect above drops the
  // tunnel at once.
  if (tunnel) {
    opened.live = std::make_unique<TunneledConnection>(std::move(*live), std::move(tunnel));
  } else {
    opened.live = std::move(*live);
  }
  return opened;
}

}  // namespace db_client

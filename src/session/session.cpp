// session/session.cpp — the Session's operations and the rules by which
// worker answers are applied.
#include "session/session.h"

#include <limits>

#include "engines/sample_db.h"

namespace db_client {

Session::Session() : worker_(WorkerHandle::spawn()) {}

Session Session::demo() {
  Session session;
  ConnectionConfig sample = sample_connection();
  sample.connected = true;
  session.connections_.push_back(std::move(sample));
  session.active_index_ = 0;
  session.connect_active();
  session.settle();
  session.run(DEMO_QUERY);
  session.settle();

  ConnectionConfig analytics;
  analytics.id = Uuid::random();
  analytics.name = "Analytics \u00b7 prod";
  analytics.engine = EngineKind::PostgreSQL;
  analytics.host = "db.internal";
  analytics.port = default_port(EngineKind::PostgreSQL);
  analytics.database = "analytics";
  analytics.user = "reader";
  session.connections_.push_back(std::move(analytics));

  ConnectionConfig shop;
  shop.id = Uuid::random();
  shop.name = "Shop \u00b7 staging";
  shop.engine = EngineKind::MySQL;
  shop.host = "mysql.staging";
  shop.port = default_port(EngineKind::MySQL);
  shop.database = "shop";
  shop.user = "app";
  session.connections_.push_back(std::move(shop));
  return session;
}

const ConnectionConfig* Session::active() const {
  return active_index_ < connections_.size() ? &connections_[active_index_] : nullptr;
}

bool Session::is_for_active(const Uuid& id) const {
  const ConnectionConfig* entry = active();
  return entry != nullptr && entry->id == id;
}

void Session::forget_connection_state() {
  connected_ = false;
  query_result_.reset();
  data_page_.reset();
  set_catalog(Catalog{});
}

// ---- Connections ------------------------------------------------------------

void Session::connect_active() {
  const ConnectionConfig* entry = active();
  if (entry == nullptr) {
    connected_ = false;
    set_catalog(Catalog{});
    return;
  }
  ConnectionConfig copy = *entry;
  if (auto it = passwords_.find(copy.id); it != passwords_.end()) copy.password = it->second;
  if (creatable_files_.contains(copy.id)) copy.create_file = true;
  connected_ = false;
  server_version_.clear();
  encryption_.clear();
  running_.reset();
  cancelling_.reset();
  query_result_.reset();
  data_page_.reset();
  set_catalog(Catalog{});
  status_ = SessionStatus::running("Connecting to " + copy.name + "\u2026");
  worker_->send(ConnectRequest{std::move(copy)});
}

void Session::set_password(const Uuid& id, std::string_view password) {
  if (password.empty()) {
    passwords_.erase(id);
  } else {
    passwords_[id] = std::string(password);
  }
}

void Session::add_connection(ConnectionConfig entry, std::string_view password) {
  set_password(entry.id, password);
  connections_.push_back(std::move(entry));
  active_index_ = connections_.size() - 1;
  connect_active();
  settle();
}

bool Session::update_connection(ConnectionConfig entry, std::string_view password) {
  for (std::size_t i = 0; i < connections_.size(); ++i) {
    if (connections_[i].id != entry.id) continue;
    if (!password.empty()) set_password(entry.id, password);
    entry.password.clear();
    entry.connected = connections_[i].connected;
    connections_[i] = std::move(entry);
    if (i == active_index_) connect_active();
    return true;
  }
  return false;
}

void Session::remove_connection(std::size_t index) {
  if (index >= connections_.size()) return;
  const bool removes_active = index == active_index_;
  connections_.erase(connections_.begin() + static_cast<std::ptrdiff_t>(index));
  if (index < active_index_) {
    --active_index_;
    return;
  }
  if (active_index_ >= connections_.size()) {
    active_index_ = connections_.empty() ? 0 : connections_.size() - 1;
  }
  if (removes_active) forget_connection_state();
}

void Session::replace_connections(std::vector<ConnectionConfig> list) {
  std::optional<Uuid> remembered;
  if (const ConnectionConfig* entry = active()) remembered = entry->id;
  for (ConnectionConfig& entry : list) {
    if (auto it = passwords_.find(entry.id); it != passwords_.end()) entry.password = it->second;
  }
  connections_ = std::move(list);
  if (remembered) {
    for (std::size_t i = 0; i < connections_.size(); ++i) {
      if (connections_[i].id == *remembered) {
        active_index_ = i;
        return;
      }
    }
  }
  active_index_ = 0;
  forget_connection_state();
}

// ---- Catalog and browsing -----------------------------------------------------

void Session::set_catalog(Catalog catalog) {
  catalog_ = std::move(catalog);
  selected_relation_.reset();
  if (catalog_.schemas.empty()) return;
  const CatalogSchema& first = catalog_.schemas.front();
  for (const Relation& relation : first.relations) {
    if (!relation.is_view) {
      selected_relation_ = RelationRef{first.name, relation.name};
      return;
    }
  }
}

void Session::select_relation(std::string schema, std::string name) {
  selected_relation_ = RelationRef{std::move(schema), std::move(name)};
  page_offset_ = 0;
  request_page();
}

void Session::request_page() {
  const ConnectionConfig* entry = active();
  if (!selected_relation_ || entry == nullptr) return;
  worker_->send(BrowseTableRequest{selected_relation_->schema, selected_relation_->name, entry->id,
                                   page_size_, page_offset_});
}

// ---- Statements ---------------------------------------------------------------

void Session::run(std::string_view sql) {
  const ConnectionConfig* entry = active();
  if (entry == nullptr) {
    status_ = SessionStatus::failed("No live connection");
    return;
  }
  status_ = SessionStatus::running("Running\u2026");
  if (running_) {
    status_ = SessionStatus::failed("A query is already running");
    return;
  }
  if (query_generation_ == std::numeric_limits<Generation>::max()) {
    status_ = SessionStatus::failed("Query identity space exhausted; restart Database Client");
    return;
  }
  const Generation next = query_generation_ + 1;
  query_generation_ = next;
  running_ = StatementMark{entry->id, next};
  pending_sql_ = std::string(sql);
  worker_->send(RunQueryRequest{std::string(sql), entry->id, next});
}

bool Session::cancel_running() {
  if (!running_) return false;
  if (!worker_->cancel(running_->connection_id, running_->generation)) return false;
  cancelling_ = running_;
  status_ = SessionStatus::running("Cancelling query\u2026");
  return true;
}

// ---- Worker answers -------------------------------------------------------------

void Session::poll() {
  for (WorkerResponse& response : worker_->poll()) apply(std::move(response));
}

void Session::settle() {
  for (WorkerResponse& response : worker_->settle()) apply(std::move(response));
}

void Session::apply(WorkerResponse response) {
  std::visit(
      [this](auto&& r) {
        using T = std::decay_t<decltype(r)>;
        if constexpr (std::is_same_v<T, ConnectedResponse>) {
          if (!is_for_active(r.connection_id)) return;
          connected_ = true;
          server_version_ = std::move(r.server_version);
          encryption_ = std::move(r.encryption);
          set_catalog(std::move(r.catalog));
          ConnectionConfig& entry = connections_[active_index_];
          entry.connected = true;
          status_ = entry.is_sample ? SessionStatus::idle()
                                    : SessionStatus::finished("Connected to " + r.name);
        } else if constexpr (std::is_same_v<T, ConnectFailedResponse>) {
          if (!is_for_active(r.connection_id)) return;
          connected_ = false;
          set_catalog(Catalog{});
          connections_[active_index_].connected = false;
          status_ = SessionStatus::failed(std::move(r.message));
        } else if constexpr (std::is_same_v<T, QueryFinishedResponse>) {
          apply_query_finished(std::move(r));
        } else {
          apply_table_page(std::move(r));
        }
      },
      std::move(response));
}

void Session::apply_query_finished(QueryFinishedResponse&& r) {
  const StatementMark mark{r.connection_id, r.generation};
  if (cancelling_ == mark) {
    cancelling_.reset();
    if (running_ == mark) {
      running_.reset();
      if (is_for_active(r.connection_id)) status_ = SessionStatus::idle();
    }
    return;
  }
  if (running_ == mark) running_.reset();
  if (!is_for_active(r.connection_id)) return;
  if (!r.outcome) {
    status_ = SessionStatus::failed(std::move(r.outcome.error()));
    return;
  }
  std::string summary = result_summary(*r.outcome);
  status_ = SessionStatus::finished(summary);
  query_result_ = std::move(*r.outcome);
  ++result_generation_;
  history_.push_back(HistoryEntry{std::exchange(pending_sql_, std::string()), std::move(summary),
                                  r.connection_id, result_generation_});
  if (history_.size() > MAX_HISTORY) history_.erase(history_.begin());
  if (r.catalog) catalog_ = std::move(*r.catalog);
}

void Session::apply_table_page(TablePageResponse&& r) {
  if (!is_for_active(r.connection_id)) return;
  if (selected_relation_ != RelationRef{r.schema, r.relation} || page_offset_ != r.offset) return;
  if (!r.outcome) {
    status_ = SessionStatus::failed(std::move(r.outcome.error()));
    return;
  }
  data_page_ = std::move(*r.outcome);
  ++page_generation_;
}

}  // namespace db_client

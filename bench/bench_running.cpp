// The real db-client while database work is outstanding (SDL's offscreen
// driver, the demonstration workspace), compared with the same program idle
// in the same run:
// - ConnectToASilentServer: a connect to a port that accepts and never
//   answers. The program's CPU over 2 s (goal <= 1 % of a core) and the
//   automation tree's answer time (goal: median <= 50 ms, <= 2 × idle);
//   then choosing the sample, which must not wait for the hung connect
//   (goal <= 1000 ms; the connect timeout is 10 s).
// - StatementOnTheServer (PostgreSQL, DBC_PG_*): SELECT pg_sleep(4) from
//   the editor; CPU over 2 s (goal <= 1 %, the clock's redraws included).
// - TenThousandTablesSqlite: adding a SQLite file of 10 000 tables through
//   the connection dialog until the schema tree lists them (goal <= 2000 ms,
//   and its ratio to plain sqlite3 reading the same catalog statements),
//   then the resident memory once the counts are in (goal <= 120 MiB).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sqlite3.h>

#include <map>
#include <nlohmann/json.hpp>

#include "engines/engine.h"
#include "engines/sqlite_catalog.h"
#include "engines/test_servers.h"
#include "program.h"

namespace {

using namespace bench_program;
using nlohmann::json;

// Each benchmark writes its results here and ResultReporter prints them after the run. Each label
// maps to (measured value, goal), and a later write under the same label replaces the earlier one.
// Because this is a std::map, the lines print in label order, not in run order.
std::map<std::string, std::pair<double, double>> g_results;

// Sends one JSON request over the control channel and parses the single answer line. An empty
// answer gives a null json. A malformed line gives a discarded value instead of throwing, because
// parse is called with exceptions off. Neither of these passes an is_object check.
json request(const Program& program, const json& req) {
  const std::string line = ask(program.control(), req.dump());
  return line.empty() ? json() : json::parse(line, nullptr, false);
}

// Counts an action as taken only when the answer is an object whose "handled" is true. A missing
// key, a non-object or an empty reply all give false. The value is sent only when it is non-empty,
// so a set_value with an empty string carries no value at all.
bool act(const Program& program, const std::string& id, const std::string& kind,
         const std::string& value = {}) {
  json req = {{"op", "action"}, {"id", id}, {"kind", kind}};
  if (!value.empty()) req["value"] = value;
  const json answer = request(program, req);
  return answer.is_object() && answer.value("handled", false);
}

// Fills in and saves the connection dialog.
bool add_connection(const Program& program, const std::string& engine,
                    const std::map<std::string, std::string>& fields) {
  // Stops at the first unhandled step, so a false result can leave the dialog open with some
  // fields filled. Fields are set in the map's key order, for example database, host, name, port,
  // user for the silent connection.
  if (!act(program, "db.new-connection", "default")) return false;
  if (!act(program, "db.modal.engine:" + engine, "default")) return false;
  for (const auto& [field, value] : fields) {
    if (!act(program, "db.modal.field:" + field, "set_value", value)) return false;
  }
  return act(program, "db.modal.save", "default");
}

// CPU of the whole program over `span`, in percent of one core.
double cpu_percent(const Program& program, std::chrono::milliseconds span) {
  // The CPU time used across the sleep, scaled to the span. For example, 20 ms of CPU over a 2000
  // ms span gives 20 × 100 / 2000 = 1 %, which is exactly the goal.
  const double before = program.cpu_ms();
  std::this_thread::sleep_for(span);
  return (program.cpu_ms() - before) * 100.0 / static_cast<double>(span.count());
}

// Median and worst answer time of `n` tree requests, ms.
std::pair<double, double> tree_times(const Program& program, int n) {
  // Each sample times one full tree request round trip. The 20 ms pause between requests keeps the
  // probe itself from loading the program, so n = 20 takes at least 400 ms. A percentile of 1.0 is
  // the worst sample.
  std::vector<double> ms;
  for (int i = 0; i < n; ++i) {
    const auto start = Clock::now();
    (void)ask(program.control(), R"({"op":"tree"})");
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(20ms);
  }
  return {percentile(ms, 0.5), percentile(ms, 1.0)};
}

// Depth-first search through "children" arrays for the first object whose "id" equals id. A
// non-object ends its branch. The returned pointer points into node, so it is valid only while
// that json lives; callers keep the tree alive in the same loop iteration.
const json* find_id(const json& node, const std::string& id) {
  if (!node.is_object()) return nullptr;
  if (node.value("id", "") == id) return &node;
  if (node.contains("children")) {
    for (const json& child : node["children"]) {
      if (const json* found = find_id(child, id)) return found;
    }
  }
  return nullptr;
}

// Takes each item's first child under "db.connections" as its button and returns the id of the
// first one labelled name. An empty string means there is no list or no match.
std::string connection_id(const json& tree, const std::string& name) {
  const json* list = find_id(tree, "db.connections");
  if (list == nullptr || !list->contains("children")) return {};
  for (const json& item : (*list)["children"]) {
    const json& button = item["children"][0];
    if (button.value("label", "") == name) return button.value("id", "");
  }
  return {};
}

// True only for a non-null node whose "states" array holds state exactly. A node that find_id did
// not find counts as lacking every state.
bool has_state(const json* node, const std::string& state) {
  if (node == nullptr || !node->contains("states")) return false;
  for (const json& s : (*node)["states"]) {
    if (s == state) return true;
  }
  return false;
}

// Binds port 0 on loopback so the kernel picks a port, then reads it back with getsockname. The
// socket listens with a backlog of 16 but never calls accept, so the kernel completes a client's
// TCP handshake and then nothing is ever sent back. port() stays 0 if socket, bind, listen or
// getsockname failed, and the benchmark treats that as not started.
class SilentPort {
 public:
  SilentPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof addr;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), size) == 0 && ::listen(fd_, 16) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &size) == 0) {
      port_ = ntohs(addr.sin_port);
    }
  }
  ~SilentPort() { ::close(fd_); }
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

void ConnectToASilentServer(benchmark::State& state) {
  SilentPort silent;
  Program program;
  if (!program.ready() || silent.port() == 0) {
    state.SkipWithError("db-client or the silent port did not start");
    return;
  }
  // Looks up the sample connection's button id before the silent connection is added, so the later
  // choice clicks that button by id.
  const std::string sample =
      connection_id(request(program, {{"op", "tree"}})["tree"], "Sample \u00b7 chinook");
  for (auto _ : state) {
    // The idle readings come from the same process in the same iteration, so the waiting-to-idle
    // ratio compares the same program before and after the hung connect.
    const double idle_cpu = cpu_percent(program, 2s);
    const auto [idle_median, idle_worst] = tree_times(program, 20);
    if (!add_connection(program, "postgres",
                        {{"name", "Silent"},
                         {"host", "127.0.0.1"},
                         {"port", std::to_string(silent.port())},
                         {"database", "x"},
                         {"user", "x"}})) {
      state.SkipWithError("the dialog did not take the connection");
      return;
    }
    // The 200 ms pause lets the connect get under way before the 2 s CPU window starts, so the
    // reading covers a program blocked on the silent server.
    std::this_thread::sleep_for(200ms);
    const double waiting_cpu = cpu_percent(program, 2s);
    const auto [waiting_median, waiting_worst] = tree_times(program, 20);
    // Timing starts before the click. The loop polls every 5 ms until the sample button is
    // selected and not busy, so switch_ms includes the click and the polling step. The 15 s cap is
    // longer than the 10 s connect timeout, so a switch that waits out the hung connect still ends
    // the loop and is reported as missed.
    const auto chosen = Clock::now();
    act(program, sample, "default");
    double switch_ms = 0;
    for (;;) {
      const json tree = request(program, {{"op", "tree"}})["tree"];
      const json* button = find_id(tree, sample);
      switch_ms = std::chrono::duration<double, std::milli>(Clock::now() - chosen).count();
      if ((has_state(button, "selected") && !has_state(button, "busy")) || switch_ms > 15000) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    state.counters["idle_cpu_pct"] = idle_cpu;
    state.counters["waiting_cpu_pct"] = waiting_cpu;
    state.counters["tree_idle_ms"] = idle_median;
    state.counters["tree_waiting_ms"] = waiting_median;
    state.counters["tree_waiting_worst_ms"] = waiting_worst;
    state.counters["switch_ms"] = switch_ms;
    g_results["connect waiting: CPU % of a core"] = {waiting_cpu, 1};
    g_results["connect waiting: tree answer ms (median)"] = {waiting_median, 50};
    g_results["connect waiting: tree answer / idle tree answer"] = {
        waiting_median / std::max(idle_median, 0.01), 2};
    g_results["choosing another connection during a hung connect, ms"] = {switch_ms, 1000};
  }
}
// One iteration, because a second one would add another "Silent" connection to the same program
// and its idle reading would no longer be idle.
BENCHMARK(ConnectToASilentServer)->Iterations(1)->Unit(benchmark::kMillisecond);

void StatementOnTheServer(benchmark::State& state) {
  // With no test server configured, this is empty and the benchmark is skipped rather than failed.
  std::optional<db_client::ConnectionConfig> pg =
      db_client::test_server_config(db_client::EngineKind::PostgreSQL);
  if (!pg) {
    state.SkipWithError("no PostgreSQL test server");
    return;
  }
  Program program;
  if (!program.ready() || !add_connection(program, "postgres",
                                          {{"name", "Server"},
                                           {"host", pg->host},
                                           {"port", std::to_string(pg->port)},
                                           {"database", pg->database},
                                           {"user", pg->user},
                                           {"password", pg->password}})) {
    state.SkipWithError("could not add the server connection");
    return;
  }
  (void)ask(program.control(), R"({"op":"settle","timeout_ms":20000})", 30s);
  for (auto _ : state) {
    // The 300 ms pause plus 2 s of CPU sampling plus at least 200 ms of tree requests come to
    // about 2.5 s. That is well inside the 4 s pg_sleep, so everything is measured while the
    // program waits for the server's answer.
    act(program, "db.editor.sql", "set_value", "SELECT pg_sleep(4)");
    act(program, "db.query.run", "default");
    std::this_thread::sleep_for(300ms);
    const double running_cpu = cpu_percent(program, 2s);
    const auto [median, worst] = tree_times(program, 10);
    state.counters["running_cpu_pct"] = running_cpu;
    state.counters["tree_running_ms"] = median;
    g_results["statement waiting on the server: CPU % of a core"] = {running_cpu, 1};
    (void)ask(program.control(), R"({"op":"settle","timeout_ms":20000})", 30s);
  }
}
BENCHMARK(StatementOnTheServer)->Iterations(1)->Unit(benchmark::kMillisecond);

void TenThousandTablesSqlite(benchmark::State& state) {
  // The file name carries the process id, so separate runs get separate files. An existing file is
  // removed first so the CREATE TABLE statements do not meet earlier tables.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("bench-running-" + std::to_string(::getpid()) + ".db");
  std::filesystem::remove(path);
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  // One transaction holding 10 000 tables, each with one index and three rows. The whole script is
  // built as a single string and run in one exec.
  std::string sql = "BEGIN;";
  for (int i = 1; i <= 10000; ++i) {
    const std::string t = "t" + std::to_string(i);
    sql += "CREATE TABLE " + t + " (id INTEGER PRIMARY KEY, name TEXT DEFAULT 'x', at TEXT);" +
           "CREATE INDEX " + t + "_name ON " + t + " (name);INSERT INTO " + t +
           " (name) VALUES ('a'), ('b'), ('c');";
  }
  sql += "COMMIT;";
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
  // The raw library reading the catalog statements, in the same run.
  const auto raw_start = Clock::now();
  std::size_t cells = 0;
  // Runs each of the engine's catalog statements to the last row on this same file, prepare
  // included. Counting cells and passing the total to DoNotOptimize keeps the reads from being
  // dropped. raw_ms is the baseline for the ratio goal.
  for (const std::string& statement : db_client::sqlite_catalog_statements()) {
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, statement.c_str(), -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW) cells += sqlite3_column_count(stmt);
    sqlite3_finalize(stmt);
  }
  const double raw_ms = std::chrono::duration<double, std::milli>(Clock::now() - raw_start).count();
  // The file is closed before the program starts, so only the program has it open while being
  // measured.
  sqlite3_close(db);
  benchmark::DoNotOptimize(cells);

  Program program;
  if (!program.ready()) {
    state.SkipWithError("db-client did not start");
    return;
  }
  for (auto _ : state) {
    // Timing starts before the dialog actions, so to_tree_ms includes filling and saving the
    // dialog. The loop ends when "db.schema:main" has exactly 10 000 children, one per table, or
    // after 60 s.
    const auto saved = Clock::now();
    if (!add_connection(program, "sqlite", {{"name", "Ten thousand"}, {"file-path", path}})) {
      state.SkipWithError("the dialog did not take the connection");
      return;
    }
    double to_tree_ms = 0;
    for (;;) {
      const json tree = request(program, {{"op", "tree"}})["tree"];
      const json* schema = find_id(tree, "db.schema:main");
      to_tree_ms = std::chrono::duration<double, std::milli>(Clock::now() - saved).count();
      if ((schema != nullptr && schema->contains("children") &&
           (*schema)["children"].size() == 10000) ||
          to_tree_ms > 60000) {
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    // The counts follow on their own session; the tree keeps answering.
    const auto [median, worst] = tree_times(program, 10);
    // The 5 s wait and the settle let the counts finish before resident memory is read, so rss
    // covers the program holding the complete catalog.
    std::this_thread::sleep_for(5s);
    (void)ask(program.control(), R"({"op":"settle","timeout_ms":30000})", 40s);
    const double rss = program.rss_mib();
    state.counters["to_tree_ms"] = to_tree_ms;
    state.counters["raw_catalog_ms"] = raw_ms;
    state.counters["tree_ms"] = median;
    state.counters["rss_mib"] = rss;
    g_results["SQLite 10 000 tables: save to schema tree, ms"] = {to_tree_ms, 2000};
    g_results["SQLite 10 000 tables: to tree / plain sqlite3 catalog statements"] = {
        to_tree_ms / std::max(raw_ms, 1.0), 10};
    g_results["SQLite 10 000 tables: resident MiB"] = {rss, 120};
  }
  std::filesystem::remove(path);
}
BENCHMARK(TenThousandTablesSqlite)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints after the usual console table: one line per g_results label, "met" when the value is at
// most the goal and "MISSED" otherwise. Only iterations that reached their end have written
// entries.
class ResultReporter : public benchmark::ConsoleReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const auto& [label, entry] : g_results) {
      std::printf("%s: %.3f (goal <= %.1f) %s\n", label.c_str(), entry.first, entry.second,
                  entry.first <= entry.second ? "met" : "MISSED");
    }
  }
};

}  // namespace

// A custom main so the goal lines follow the table. The exit status is 0 even when a goal is
// missed.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  ResultReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

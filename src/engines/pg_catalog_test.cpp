// The PostgreSQL catalog of a fixture schema, read as its owner and as a
// role that may not read every table; pipelined and one by one alike.
#include <gtest/gtest.h>

#include <algorithm>

#include "engines/pg_test_support.h"

namespace db_client {
namespace {

// Builds an expected column and derives type_class with the same classify_type the loader uses, so
// equality with a loaded column depends only on name, type, nullability, key flag and default.
ColumnInfo column(std::string name, std::string type, bool not_null, bool pk,
                  std::optional<std::string> default_value = std::nullopt) {
  ColumnInfo c;
  c.name = std::move(name);
  c.data_type = std::move(type);
  c.not_null = not_null;
  c.primary_key = pk;
  c.default_value = std::move(default_value);
  c.type_class = classify_type(c.data_type);
  return c;
}

// Only the fixture's schemas: other tests may change the rest meanwhile.
Catalog only(const Catalog& catalog, const std::vector<std::string>& names) {
  // Keeps the named schemas in the catalog's own order, copied whole; schemas other tests create
  // are dropped so comparisons see only this fixture.
  Catalog out;
  for (const CatalogSchema& s : catalog.schemas) {
    if (std::find(names.begin(), names.end(), s.name) != names.end()) out.schemas.push_back(s);
  }
  return out;
}

// Owns two schemas, a visible one with tables, a view and a quoted name, and a hidden one the
// reader role is listed for but cannot count, plus that role.
class PgCatalogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto conn = pg_test_connect();
    ASSERT_TRUE(conn) << conn.error();
    owner_ = std::move(*conn);
    visible_ = std::make_unique<PgSchema>(*owner_, "pgcat");
    hidden_ = std::make_unique<PgSchema>(*owner_, "pgcat0hidden");
    reader_ = visible_->name + "_reader";
    const std::string a = visible_->name, b = hidden_->name;
    // Order matters: tables exist before the indexes, view and foreign keys that use them, the
    // role is dropped before it is created so a leftover role cannot fail CREATE ROLE, and the
    // grants come last because GRANT ON ALL TABLES covers only tables that already exist. The SQL
    // name "we""ird" yields the identifier we"ird, which the count query must quote by doubling
    // the quote.
    for (const std::string& sql : {
             "CREATE TABLE " + a +
                 ".parent (k1 int, k2 text, note text DEFAULT 'n', PRIMARY KEY (k1, k2))",
             "INSERT INTO " + a + ".parent VALUES (1, 'x'), (2, 'y'), (3, 'z')",
             "CREATE TABLE " + a +
                 ".child (id int PRIMARY KEY, pk1 int NOT NULL, pk2 text, "
                 "FOREIGN KEY (pk1, pk2) REFERENCES " +
                 a + ".parent (k1, k2))",
             "CREATE INDEX child_pk2_pk1 ON " + a + ".child (pk2, pk1)",
             "CREATE INDEX child_expr ON " + a + ".child (pk1, lower(pk2))",
             "CREATE VIEW " + a + ".v AS SELECT k1 FROM " + a + ".parent",
             "CREATE TABLE " + a + ".\"we\"\"ird\" (r int REFERENCES " + a + ".child (id))",
             "CREATE TABLE " + b + ".secret (s int)",
             "INSERT INTO " + b + ".secret VALUES (1)",
             "DROP ROLE IF EXISTS " + reader_,
             "CREATE ROLE " + reader_ + " LOGIN PASSWORD 'reader-pw'",
             "GRANT USAGE ON SCHEMA " + a + " TO " + reader_,
             "GRANT SELECT ON ALL TABLES IN SCHEMA " + a + " TO " + reader_,
             // Listed (it has a privilege on the table) but not countable (no
             // access to its schema).
             "GRANT INSERT ON " + b + ".secret TO " + reader_,
         }) {
      // ASSERT inside the loop stops SetUp at the first failing statement and reports its text.
      Result<QueryResult> r = owner_->run_statement(sql);
      ASSERT_TRUE(r) << sql << ": " << r.error();
    }
  }

  void TearDown() override {
    visible_.reset();
    hidden_.reset();
    // DROP OWNED BY revokes the privileges granted to the role; without it DROP ROLE would refuse
    // a role that still holds grants. Both results are ignored so teardown runs even after a
    // partial SetUp.
    if (owner_) {
      (void)owner_->run_statement("DROP OWNED BY " + reader_);
      (void)owner_->run_statement("DROP ROLE IF EXISTS " + reader_);
    }
  }

  // What the owner sees of the visible schema (foreign keys of a
  // two-column key come as the server pairs them; compared separately).
  CatalogSchema expected_visible() const {
    // Relations appear in table_name order: child, parent, v, we"ird.
    CatalogSchema s;
    s.name = visible_->name;
    Relation child;
    child.name = "child";
    child.row_count = 0;
    child.structure.columns = {column("id", "integer", true, true),
                               column("pk1", "integer", true, false),
                               column("pk2", "text", false, false)};
    // child_expr lists only pk1: the expression column has attnum 0 in indkey, which matches no
    // pg_attribute row. child_pk2_pk1 keeps its declared order through array_position, and the
    // indexes come sorted by name.
    child.structure.indexes = {{"child_expr", {"pk1"}, false},
                               {"child_pk2_pk1", {"pk2", "pk1"}, false},
                               {"child_pkey", {"id"}, true}};
    Relation parent;
    parent.name = "parent";
    parent.row_count = 3;
    parent.structure.columns = {column("k1", "integer", true, true),
                                column("k2", "text", true, true),
                                column("note", "text", false, false, "'n'::text")};
    parent.structure.indexes = {{"parent_pkey", {"k1", "k2"}, true}};
    Relation view;
    view.name = "v";
    view.is_view = true;
    // information_schema reports view columns as nullable and a view gets no count, so row_count
    // stays empty.
    view.structure.columns = {column("k1", "integer", false, false)};
    Relation weird;
    weird.name = "we\"ird";
    weird.row_count = 0;
    weird.structure.columns = {column("r", "integer", false, false)};
    weird.structure.foreign_keys = {{"r", "child", "id"}};
    s.relations = {child, parent, view, weird};
    return s;
  }

  std::unique_ptr<PgConnection> owner_;
  std::unique_ptr<PgSchema> visible_;
  // The hidden schema sorts first, so its failing count precedes the rest.
  std::unique_ptr<PgSchema> hidden_;  // sorts first, so its failing count precedes the rest
  // Derived from the visible schema's name, so the role name follows that schema.
  std::string reader_;
};

TEST_F(PgCatalogTest, FixtureAsOwner) {
  Result<Catalog> catalog = owner_->load_catalog_information_schema();
  ASSERT_TRUE(catalog) << catalog.error();
  const CatalogSchema* visible = catalog->find_schema(visible_->name);
  ASSERT_NE(visible, nullptr);
  CatalogSchema got = *visible;
  // The two-column key pairs every referencing with every referenced column.
  std::vector<ForeignKey> child_keys = got.relations.at(0).structure.foreign_keys;
  got.relations.at(0).structure.foreign_keys.clear();
  // The four rows of the cross product arrive in no guaranteed order, so they are sorted before
  // comparing.
  std::sort(child_keys.begin(), child_keys.end(), [](const ForeignKey& x, const ForeignKey& y) {
    return std::tie(x.column, x.referenced_column) < std::tie(y.column, y.referenced_column);
  });
  const std::vector<ForeignKey> pairs = {{"pk1", "parent", "k1"},
                                         {"pk1", "parent", "k2"},
                                         {"pk2", "parent", "k1"},
                                         {"pk2", "parent", "k2"}};
  EXPECT_EQ(child_keys, pairs);
  EXPECT_EQ(got, expected_visible());

  const Relation* secret = catalog->find(hidden_->name, "secret");
  ASSERT_NE(secret, nullptr);
  EXPECT_EQ(secret->row_count, 1);

  // Schemas by name, relations by name within them.
  for (std::size_t i = 1; i < catalog->schemas.size(); ++i) {
    EXPECT_LT(catalog->schemas[i - 1].name, catalog->schemas[i].name);
  }
}

TEST_F(PgCatalogTest, UnreadableTableLeavesOnlyItsCountOut) {
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  config->user = reader_;
  config->password = "reader-pw";
  auto reader = pg_test_connect(config);
  ASSERT_TRUE(reader) << reader.error();
  // information_schema.tables lists secret for the reader because of its INSERT grant, but without
  // USAGE on the hidden schema its COUNT fails; that count closes its own sync segment, so later
  // relations in the same batch still get their counts.
  Result<Catalog> pipelined = (*reader)->load_catalog_information_schema();
  ASSERT_TRUE(pipelined) << pipelined.error();
  const Relation* secret = pipelined->find(hidden_->name, "secret");
  ASSERT_NE(secret, nullptr);
  // The failed count leaves row_count empty instead of failing the load.
  EXPECT_FALSE(secret->row_count);
  ASSERT_NE(pipelined->find(visible_->name, "parent"), nullptr);
  EXPECT_EQ(pipelined->find(visible_->name, "parent")->row_count, 3);
  EXPECT_EQ(pipelined->find(visible_->name, "we\"ird")->row_count, 0);

  Result<Catalog> one_by_one = (*reader)->load_catalog_one_by_one();
  ASSERT_TRUE(one_by_one) << one_by_one.error();
  const std::vector<std::string> mine = {visible_->name, hidden_->name};
  EXPECT_EQ(only(*pipelined, mine), only(*one_by_one, mine));
  // Checks that both schemas are present, so the equality above compares more than two empty
  // catalogs.
  EXPECT_EQ(only(*pipelined, mine).schemas.size(), 2u);

  // The session serves statements afterwards.
  Result<QueryResult> after = (*reader)->run_statement("SELECT 1");
  EXPECT_TRUE(after) << after.error();

  // Inside an open transaction the failing count neither fails the catalog
  // nor aborts the transaction.
  ASSERT_TRUE((*reader)->run_statement("BEGIN"));
  // The temp table and its two rows would be lost if the failing count aborted the user's
  // transaction; the savepoint path must keep them.
  ASSERT_TRUE((*reader)->run_statement("CREATE TEMP TABLE pending_work (a int)"));
  ASSERT_TRUE((*reader)->run_statement("INSERT INTO pending_work VALUES (1), (2)"));
  // Both loaders are checked inside the same open transaction, and the rows are checked after each
  // load.
  for (bool pipelined_mode : {true, false}) {
    Result<Catalog> in_tx = pipelined_mode ? (*reader)->load_catalog_information_schema()
                                           : (*reader)->load_catalog_one_by_one();
    ASSERT_TRUE(in_tx) << in_tx.error();
    EXPECT_EQ(only(*in_tx, mine), only(*pipelined, mine));
    Result<QueryResult> work = (*reader)->run_statement("SELECT count(*) FROM pending_work");
    ASSERT_TRUE(work) << work.error();
    EXPECT_EQ(work->rows.at(0).at(0), CellValue{std::int64_t{2}});
  }
  // ROLLBACK also removes the temp table, since it was created inside the transaction.
  ASSERT_TRUE((*reader)->run_statement("ROLLBACK"));
}

TEST_F(PgCatalogTest, PipelinedEqualsOneByOneForTheOwner) {
  Result<Catalog> pipelined = owner_->load_catalog_information_schema();
  Result<Catalog> one_by_one = owner_->load_catalog_one_by_one();
  ASSERT_TRUE(pipelined) << pipelined.error();
  ASSERT_TRUE(one_by_one) << one_by_one.error();
  const std::vector<std::string> mine = {visible_->name, hidden_->name};
  EXPECT_EQ(only(*pipelined, mine), only(*one_by_one, mine));

  // string_agg over no rows gives SQL NULL, which these expectations read as the text NULL; on
  // error the lambda returns the error text so the mismatch shows it.
  const auto statements = [&] {
    Result<QueryResult> r = owner_->run_statement(
        "SELECT string_agg(name, ',' ORDER BY name) FROM pg_prepared_statements");
    return r ? display_text(r->rows.at(0).at(0)) : r.error();
  };
  // The load leaves no statement of its own behind ...
  EXPECT_EQ(statements(), "NULL");
  // ... and a name the user took first neither fails the load nor loses
  // the user's statement.
  ASSERT_TRUE(owner_->run_statement("PREPARE vumo_catalog_columns AS SELECT 41 + 1"));
  Result<Catalog> beside_users = owner_->load_catalog_information_schema();
  ASSERT_TRUE(beside_users) << beside_users.error();
  EXPECT_EQ(only(*beside_users, mine), only(*one_by_one, mine));
  // Only the user's statement remains, which shows that the three names the load prepared were
  // deallocated.
  EXPECT_EQ(statements(), "vumo_catalog_columns");
  Result<QueryResult> users = owner_->run_statement("EXECUTE vumo_catalog_columns");
  ASSERT_TRUE(users) << users.error();
  // 41 + 1 yielding 42 shows that the statement is still the user's query and not the catalog's
  // columns query.
  EXPECT_EQ(users->rows.at(0).at(0), CellValue{std::int64_t{42}});
}

// Where two catalogs first differ, in words; empty when they are equal.
std::string first_difference(const Catalog& a, const Catalog& b) {
  // Compares in order and returns a label for the first mismatch; an empty string means equal, so
  // EXPECT_EQ against "" prints where two catalogs diverge.
  if (a.schemas.size() != b.schemas.size()) return "schema count";
  for (std::size_t i = 0; i < a.schemas.size(); ++i) {
    const CatalogSchema& x = a.schemas[i];
    const CatalogSchema& y = b.schemas[i];
    if (x.name != y.name) return "schema " + x.name + " / " + y.name;
    if (x.relations.size() != y.relations.size()) return "relation count in " + x.name;
    for (std::size_t j = 0; j < x.relations.size(); ++j) {
      const Relation& r = x.relations[j];
      const Relation& q = y.relations[j];
      const std::string where = x.name + "." + r.name + ": ";
      if (r.name != q.name || r.is_view != q.is_view) return where + "name or kind";
      if (r.structure.columns != q.structure.columns) {
        std::string text = where + "columns";
        // Lists each differing column pair up to the shorter list, so a missing trailing column
        // shows only through the columns label.
        for (std::size_t k = 0;
             k < std::min(r.structure.columns.size(), q.structure.columns.size()); ++k) {
          const ColumnInfo& c = r.structure.columns[k];
          const ColumnInfo& d = q.structure.columns[k];
          if (!(c == d)) {
            text += " " + c.name + " [" + c.data_type + "," + std::to_string(c.not_null) + "," +
                    std::to_string(c.primary_key) + "," + c.default_value.value_or("-") + "] vs " +
                    d.name + " [" + d.data_type + "," + std::to_string(d.not_null) + "," +
                    std::to_string(d.primary_key) + "," + d.default_value.value_or("-") + "]";
          }
        }
        return text;
      }
      if (r.structure.foreign_keys != q.structure.foreign_keys) return where + "foreign keys";
      if (r.structure.indexes != q.structure.indexes) return where + "indexes";
      // Every other field has been compared by now, so a remaining inequality is put down to the
      // counts.
      if (r != q) return where + "counts";
    }
  }
  return {};
}

// The catalog read from the system catalogs answers like the
// information_schema one, for the owner and for a role that may not read
// everything; its counts are the server's estimates, and the exact ones
// come from count_rows.
TEST_F(PgCatalogTest, SystemCatalogsAnswerLikeInformationSchema) {
  const std::vector<std::string> mine = {visible_->name, hidden_->name};
  // Counts apart; a two-column foreign key pairs each column with its
  // counterpart (information_schema pairs every column with every one).
  // information_schema shows keys only to roles that may change the table
  // (foreign keys only to the owner of the referenced one); the system
  // catalogs show them to every role that sees the table.
  const auto structure = [&](Catalog catalog, bool keys) {
    catalog = only(catalog, mine);
    for (CatalogSchema& schema : catalog.schemas) {
      for (Relation& relation : schema.relations) {
        relation.row_count.reset();
        relation.row_count_estimated = false;
        if (relation.name == "child") relation.structure.foreign_keys.clear();
        if (!keys) {
          for (ColumnInfo& column : relation.structure.columns) column.primary_key = false;
          relation.structure.foreign_keys.clear();
        }
      }
    }
    return catalog;
  };
  std::optional<ConnectionConfig> config = pg_test_config();
  ASSERT_TRUE(config);
  config->user = reader_;
  config->password = "reader-pw";
  auto reader = pg_test_connect(config);
  ASSERT_TRUE(reader) << reader.error();
  // Runs the same checks as the owner and as the reader, since visibility rules differ between
  // them.
  for (PgConnection* who : {owner_.get(), reader->get()}) {
    Result<Catalog> fast = who->load_catalog();
    Result<Catalog> reference = who->load_catalog_information_schema();
    ASSERT_TRUE(fast) << fast.error();
    ASSERT_TRUE(reference) << reference.error();
    const bool owner = who == owner_.get();
    EXPECT_EQ(first_difference(structure(*fast, owner), structure(*reference, owner)), "");
    // The system-catalog loader shows the primary key and the pairwise foreign keys even to the
    // reader.
    EXPECT_TRUE(fast->find(visible_->name, "child")->structure.columns.at(0).primary_key);
    EXPECT_EQ(fast->find(visible_->name, "we\"ird")->structure.foreign_keys,
              (std::vector<ForeignKey>{{"r", "child", "id"}}));
    const Relation* child = fast->find(visible_->name, "child");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->structure.foreign_keys,
              (std::vector<ForeignKey>{{"pk1", "parent", "k1"}, {"pk2", "parent", "k2"}}));
    const Relation* parent = fast->find(visible_->name, "parent");
    ASSERT_NE(parent, nullptr);
    // A parent count from this loader must be absent or marked as an estimate; exact numbers come
    // only from count_rows.
    EXPECT_TRUE(!parent->row_count || parent->row_count_estimated);
    EXPECT_FALSE(fast->find(visible_->name, "v")->row_count) << "views are not counted";
    EXPECT_EQ(who->count_rows(visible_->name, "parent"), 3);
    EXPECT_EQ(who->count_rows(visible_->name, "we\"ird"), 0);
  }
  EXPECT_EQ(owner_->count_rows(hidden_->name, "secret"), 1);
  // count_rows yields no value for the reader on secret, matching the empty count in the catalog.
  EXPECT_FALSE((*reader)->count_rows(hidden_->name, "secret")) << "no access to its schema";
}

}  // namespace
}  // namespace db_client

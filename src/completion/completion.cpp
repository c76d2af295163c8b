// completion/completion.cpp — the dialects' words, the index, the reading
// of the position at the caret and the ranking.
//
// Each keystroke costs a scan of the statement's tokens, binary searches in
// the sorted name lists and a look at the columns of the statement's own
// relations; candidates are small records, and only the best `limit` become
// items with texts.
#include "completion/completion.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>

#include "completion/sql_scan.h"

namespace db_client {

namespace {

using Kind = CompletionItem::Kind;

// ---- The dialects ------------------------------------------------------------------

constexpr std::string_view COMMON_KEYWORDS[] = {
    "ADD",    "ALL",     "ALTER",   "AND",   "AS",          "ASC",        "BEGIN",      "BETWEEN",
    "BY",     "CASE",    "CAST",    "CHECK", "COLUMN",      "COMMIT",     "CONSTRAINT", "CREATE",
    "CROSS",  "DEFAULT", "DELETE",  "DESC",  "DISTINCT",    "DROP",       "ELSE",       "END",
    "EXCEPT", "EXISTS",  "EXPLAIN", "FALSE", "FOREIGN",     "FROM",       "FULL",       "GROUP",
    "HAVING", "IN",      "INDEX",   "INNER", "INSERT",      "INTERSECT",  "INTO",       "IS",
    "JOIN",   "KEY",     "LEFT",    "LIKE",  "LIMIT",       "NOT",        "NULL",       "OFFSET",
    "ON",     "OR",      "ORDER",   "OUTER", "PRIMARY",     "REFERENCES", "RIGHT",      "ROLLBACK",
    "SELECT", "SET",     "TABLE",   "THEN",  "TRANSACTION", "TRUE",       "UNION",      "UNIQUE",
    "UPDATE", "USING",   "VALUES",  "VIEW",  "WHEN",        "WHERE",      "WITH",       "RECURSIVE",
};
// The constructor adds only the common list and the engine's own list, then sorts and
// deduplicates, so order here does not matter and a word may appear in several dialects.
constexpr std::string_view POSTGRES_KEYWORDS[] = {
    "ANALYZE", "CONFLICT", "DO",     "FETCH",     "FIRST", "ILIKE",     "LATERAL",
    "NOTHING", "NULLS",    "ONLY",   "RETURNING", "ROWS",  "SCHEMA",    "SEQUENCE",
    "SIMILAR", "TRUNCATE", "VACUUM", "WINDOW",    "OVER",  "PARTITION",
};
constexpr std::string_view MYSQL_KEYWORDS[] = {
    "AUTO_INCREMENT", "DATABASES", "DESCRIBE",      "DUPLICATE", "ENGINE",   "IGNORE", "REGEXP",
    "REPLACE",        "SHOW",      "STRAIGHT_JOIN", "TABLES",    "TRUNCATE", "OVER",   "PARTITION",
};
constexpr std::string_view SQLITE_KEYWORDS[] = {
    "ATTACH",  "AUTOINCREMENT", "DETACH", "GLOB",    "IGNORE", "PRAGMA",
    "REPLACE", "ROWID",         "VACUUM", "WITHOUT", "OVER",   "PARTITION",
};
// Functions get their own rank and are offered only where an expression may stand.
constexpr std::string_view COMMON_FUNCTIONS[] = {
    "ABS", "AVG",    "COALESCE", "COUNT", "LENGTH", "LOWER", "MAX",
    "MIN", "NULLIF", "ROUND",    "SUM",   "TRIM",   "UPPER",
};
constexpr std::string_view POSTGRES_FUNCTIONS[] = {
    "ARRAY_AGG", "CURRENT_DATE", "DATE_TRUNC", "GENERATE_SERIES", "JSONB_BUILD_OBJECT",
    "NOW",       "STRING_AGG",   "SUBSTRING",  "TO_CHAR",
};
constexpr std::string_view MYSQL_FUNCTIONS[] = {
    "CONCAT", "CURDATE", "DATE_FORMAT", "GROUP_CONCAT", "IFNULL", "NOW", "SUBSTRING",
};
constexpr std::string_view SQLITE_FUNCTIONS[] = {
    "DATE", "DATETIME", "GROUP_CONCAT", "IFNULL", "INSTR", "STRFTIME", "SUBSTR", "TYPEOF",
};

// Words after which a relation name comes.
constexpr std::string_view RELATION_CLAUSES[] = {"from",  "join",     "into",    "update",
                                                 "table", "truncate", "describe"};
// Words after which an expression (so a column) comes.
constexpr std::string_view EXPRESSION_CLAUSES[] = {
    "select", "where",  "on",  "and", "or",       "by",    "set",    "having",  "when",
    "then",   "else",   "not", "in",  "distinct", "case",  "like",   "between", "returning",
    "using",  "values", "is",  "all", "any",      "ilike", "exists",
};

// ASCII letters only; bytes of multi-byte UTF-8 characters pass through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Linear search, since the lists are short.
template <std::size_t N>
bool listed(const std::string_view (&list)[N], std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "é" is two bytes but counts
// as one.
std::size_t characters(std::string_view text) {
  std::size_t n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

// How well `name` (lower case) answers `prefix` (lower case): 0 it starts
// with it, 1 a part after '_' starts with it, none otherwise.
std::optional<int> match_quality(std::string_view name, std::string_view prefix) {
  // "user" against "user_id" gives 0; an empty prefix always lands here, so it matches every name
  // with quality 0.
  if (name.starts_with(prefix)) return 0;
  if (prefix.empty()) return std::nullopt;
  // Tries the part after each '_': with "ut", "created_at_utc" fails after the first '_' and
  // matches after the second.
  for (std::size_t at = name.find('_'); at != std::string_view::npos; at = name.find('_', at + 1)) {
    if (name.substr(at + 1).starts_with(prefix)) return 1;
  }
  return std::nullopt;
}

// ---- The position at the caret -----------------------------------------------------------

enum class Position {
  Start,      // where a statement begins: keywords
  Relation,   // after FROM, JOIN, …: relations and schemas
  Column,     // inside an expression: the statement's columns, functions, keywords
  AfterName,  // right after a name or an expression: the keywords that may follow
  Alias,      // after AS: a new name, nothing to offer
};

// A relation written in the statement after FROM, JOIN, UPDATE or INTO.
struct Reference {
  std::string schema;  // empty when not written
  std::string name;
  std::string alias;  // empty without one
  bool quoted_name = false;
};

// Plain words and quoted names can both name relations, schemas and aliases.
bool is_name(const SqlToken& t) {
  return t.kind == SqlToken::Kind::Word || t.kind == SqlToken::Kind::Quoted;
}

}  // namespace

// ---- The index ------------------------------------------------------------------------------

CompletionIndex::CompletionIndex(const Catalog& catalog, EngineKind engine) : engine_(engine) {
  // Relations in this schema are inserted without a schema prefix and win name clashes; MySQL gets
  // an empty preferred name.
  const std::string preferred = engine == EngineKind::PostgreSQL ? "public"
                                : engine == EngineKind::SQLite   ? "main"
                                                                 : std::string();
  for (const CatalogSchema& schema : catalog.schemas) {
    // The schema's index in schemas_, stored in each of its relations' entries.
    const auto s = static_cast<std::uint32_t>(schemas_.size());
    if (schema.name == preferred) default_schema_ = s;
    schemas_.push_back(schema.name);
    for (const Relation& relation : schema.relations) {
      RelationEntry entry;
      entry.name = relation.name;
      entry.lower = lower(relation.name);
      entry.schema = s;
      entry.is_view = relation.is_view;
      for (const ColumnInfo& column : relation.structure.columns) {
        entry.columns.push_back(column.name);
        entry.column_types.push_back(column.data_type);
      }
      // Keyed by the lower-case name, so relations_named finds names case-insensitively.
      lookup_.emplace(entry.lower, static_cast<std::uint32_t>(relations_.size()));
      relations_.push_back(std::move(entry));
    }
  }
  // by_name_ is a permutation of relation indexes sorted by lower-case name, with the exact name
  // breaking ties, which lets add_relations binary-search a prefix.
  by_name_.resize(relations_.size());
  for (std::uint32_t i = 0; i < by_name_.size(); ++i) by_name_[i] = i;
  std::sort(by_name_.begin(), by_name_.end(), [this](std::uint32_t a, std::uint32_t b) {
    return std::tie(relations_[a].lower, relations_[a].name) <
           std::tie(relations_[b].lower, relations_[b].name);
  });

  // Each word is stored in lower case for matching and in its listed spelling for display.
  const auto add = [this](auto& list, Kind kind) {
    for (std::string_view w : list) words_.push_back({lower(w), std::string(w), kind});
  };
  add(COMMON_KEYWORDS, Kind::Keyword);
  add(COMMON_FUNCTIONS, Kind::Function);
  switch (engine) {
    case EngineKind::PostgreSQL:
      add(POSTGRES_KEYWORDS, Kind::Keyword);
      add(POSTGRES_FUNCTIONS, Kind::Function);
      break;
    case EngineKind::MySQL:
      add(MYSQL_KEYWORDS, Kind::Keyword);
      add(MYSQL_FUNCTIONS, Kind::Function);
      break;
    case EngineKind::SQLite:
      add(SQLITE_KEYWORDS, Kind::Keyword);
      add(SQLITE_FUNCTIONS, Kind::Function);
      break;
  }
  // is_keyword's binary search depends on this sort by lower-case word.
  std::sort(words_.begin(), words_.end(), [](const Word& a, const Word& b) {
    return std::tie(a.lower, a.kind) < std::tie(b.lower, b.kind);
  });
  // Of a word listed under both kinds, unique keeps the entry whose kind sorts first.
  words_.erase(std::unique(words_.begin(), words_.end(),
                           [](const Word& a, const Word& b) { return a.lower == b.lower; }),
               words_.end());
}

std::vector<std::uint32_t> CompletionIndex::relations_named(std::string_view name,
                                                            std::string_view schema) const {
  std::vector<std::uint32_t> out;
  // An empty `schema` accepts every schema; otherwise schema names are compared
  // case-insensitively.
  const auto [first, last] = lookup_.equal_range(lower(name));
  for (auto it = first; it != last; ++it) {
    const RelationEntry& r = relations_[it->second];
    if (schema.empty() || lower(schemas_[r.schema]) == lower(schema)) out.push_back(it->second);
  }
  // The default schema's relation first, then catalog order.
  std::sort(out.begin(), out.end(), [this](std::uint32_t a, std::uint32_t b) {
    // If "users" exists in the default schema and in another one, the default schema's entry comes
    // first; the rest follow by index, which is catalog order.
    const bool da = relations_[a].schema == default_schema_;
    const bool db = relations_[b].schema == default_schema_;
    return da != db ? da : a < b;
  });
  return out;
}

// `lower_word` must already be lower case; a word found only as a function returns false.
bool CompletionIndex::is_keyword(std::string_view lower_word) const {
  const auto it =
      std::lower_bound(words_.begin(), words_.end(), lower_word,
                       [](const Word& w, std::string_view value) { return w.lower < value; });
  return it != words_.end() && it->lower == lower_word && it->kind == Kind::Keyword;
}

std::string CompletionIndex::name_insert(std::string_view name) const {
  // A name stays unquoted only when it is non-empty, does not start with a digit, uses only word
  // bytes other than '$', has no upper case on PostgreSQL and is not a keyword: "user_id" stays
  // plain, while "order" and PostgreSQL's "Users" are quoted.
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    const bool upper = c >= 'A' && c <= 'Z';
    // PostgreSQL folds unquoted names to lower case.
    if (!sql_word_byte(c) || c == '$' || (upper && engine_ == EngineKind::PostgreSQL))
      plain = false;
  }
  if (is_keyword(lower(name))) plain = false;
  return plain ? std::string(name) : quote_identifier(engine_, name);
}

std::string CompletionIndex::relation_insert(const RelationEntry& relation) const {
  // Only a relation outside the default schema, in a catalog with at least two schemas, gets a
  // schema prefix, as in audit.log.
  if (relation.schema == default_schema_ || schemas_.size() < 2) return name_insert(relation.name);
  return name_insert(schemas_[relation.schema]) + "." + name_insert(relation.name);
}

// ---- Completing -----------------------------------------------------------------------------

Completions CompletionIndex::complete(std::string_view text, std::size_t caret,
                                      bool explicit_request, std::size_t limit) const {
  Completions out;
  // The caret is clamped to the text; `from` starts at the caret, so with nothing typed the
  // insertion replaces nothing.
  out.from = caret = std::min(caret, text.size());
  const StatementAt statement = scan_statement(text, caret, engine_);
  // Inside a literal nothing is offered.
  if (statement.in_literal) return out;
  const std::vector<SqlToken>& tokens = statement.tokens;

  // The word being typed, and the tokens before it.
  std::size_t k = 0;
  while (k < tokens.size() && tokens[k].end < caret) ++k;
  // Right after a symbol or a quoted name: the word starts at the caret.
  if (k < tokens.size() && tokens[k].end == caret && tokens[k].kind != SqlToken::Kind::Word) ++k;
  std::string_view prefix;
  // The caret lies inside token k: its part before the caret is the prefix, and `from` moves back
  // so the item replaces it; for "SELECT na|me" the prefix is "na".
  if (k < tokens.size() && tokens[k].begin < caret) {
    if (tokens[k].kind != SqlToken::Kind::Word) return out;  // inside a quoted name or a symbol
    prefix = text.substr(tokens[k].begin, caret - tokens[k].begin);
    out.from = tokens[k].begin;
  }
  // Qualifiers: "q." or "s.q." right before the word.
  std::vector<const SqlToken*> qualifiers;
  // Tokens before clause_end decide the position; the word and its qualifiers start there.
  std::size_t clause_end = k;
  // At most two qualifiers are taken: "s.t.|" gives [s, t], and a third name further back is
  // ignored.
  while (clause_end >= 2 && tokens[clause_end - 1].kind == SqlToken::Kind::Dot &&
         is_name(tokens[clause_end - 2]) && qualifiers.size() < 2) {
    qualifiers.insert(qualifiers.begin(), &tokens[clause_end - 2]);
    clause_end -= 2;
  }
  const bool after_dot = !qualifiers.empty();
  // Unless asked for or typed after a dot, completion waits for two typed characters: "s" offers
  // nothing, "se" does.
  if (!explicit_request && !after_dot && characters(prefix) < 2) return out;
  const std::string typed = lower(prefix);

  // The relations of the statement, with their aliases.
  std::vector<Reference> references;
  // The whole statement is scanned, after the caret as well, so a FROM written later still gives
  // the SELECT list its columns.
  for (std::size_t j = 0; j < tokens.size(); ++j) {
    if (tokens[j].kind != SqlToken::Kind::Word) continue;
    const std::string word = lower(tokens[j].text);
    const bool from = word == "from";
    if (!from && word != "join" && word != "update" && word != "into") continue;
    std::size_t at = j + 1;
    for (;;) {
      // The word being typed is never taken as a relation, schema or alias.
      if (at >= tokens.size() || !is_name(tokens[at]) || at == k) break;
      Reference ref;
      ref.name = tokens[at].text;
      ref.quoted_name = tokens[at].kind == SqlToken::Kind::Quoted;
      ++at;
      // In "s.t" the first name becomes the schema.
      if (at + 1 < tokens.size() && tokens[at].kind == SqlToken::Kind::Dot &&
          is_name(tokens[at + 1]) && at + 1 != k) {
        ref.schema = std::move(ref.name);
        ref.name = tokens[at + 1].text;
        at += 2;
      }
      if (at < tokens.size() && tokens[at].kind == SqlToken::Kind::Word &&
          lower(tokens[at].text) == "as") {
        ++at;
      }
      // A following name is an alias unless it is an unquoted keyword, so "FROM users WHERE" takes
      // no alias.
      if (at < tokens.size() && at != k && is_name(tokens[at])) {
        const std::string candidate = lower(tokens[at].text);
        const bool keyword = tokens[at].kind == SqlToken::Kind::Word && is_keyword(candidate);
        if (!keyword) {
          ref.alias = tokens[at].text;
          ++at;
        }
      }
      references.push_back(std::move(ref));
      // Only a FROM list goes on past commas: "FROM a x, b y" gives two references.
      if (!from || at >= tokens.size() || tokens[at].kind != SqlToken::Kind::Comma) break;
      ++at;
    }
  }
  // Each reference resolves to its first match, the default schema's relation if any; names
  // unknown to the catalog drop out, and repeats are kept once.
  std::vector<std::uint32_t> scope;
  for (const Reference& ref : references) {
    for (std::uint32_t r : relations_named(ref.name, ref.schema)) {
      if (std::find(scope.begin(), scope.end(), r) == scope.end()) scope.push_back(r);
      break;  // the default schema's one
    }
  }

  // Candidates: (rank, quality, length, kind, index) — the best sort first;
  // without a typed prefix names keep their catalog order.
  struct Candidate {
    // Lower is better; each position orders columns, relations, schemas, functions and keywords by
    // the ranks it passes.
    int rank;
    // 0 for a prefix match, 1 for a match after '_'.
    int quality;
    // Zero when nothing is typed, so order falls to the index; otherwise shorter names come first:
    // "us" ranks "user" before "users".
    std::size_t length;
    Kind kind;
    std::uint32_t index;  // relation, schema or word index
    // The column's index within the relation; 0 for other kinds.
    std::uint32_t column;
  };
  std::vector<Candidate> candidates;
  // A negative rank leaves that kind out: add_words(0, -1) offers keywords only.
  const auto add_words = [&](int keyword_rank, int function_rank) {
    for (std::uint32_t i = 0; i < words_.size(); ++i) {
      const Word& w = words_[i];
      const int rank = w.kind == Kind::Keyword ? keyword_rank : function_rank;
      if (rank < 0) continue;
      if (const auto q = match_quality(w.lower, typed)) {
        candidates.push_back({rank, *q, typed.empty() ? 0 : w.lower.size(), w.kind, i, 0});
      }
    }
  };
  const auto add_relation = [&](std::uint32_t r, int rank, int quality) {
    const RelationEntry& rel = relations_[r];
    candidates.push_back({rank, quality, typed.empty() ? 0 : rel.name.size(),
                          rel.is_view ? Kind::View : Kind::Table, r, 0});
  };
  // Prefix matches sit together in by_name_ from lower_bound on; the scan below adds only
  // quality-1 matches, so no relation is added twice.
  const auto add_relations = [&](int rank, std::optional<std::uint32_t> only_schema) {
    // Prefix matches through the sorted names, part matches by a scan.
    auto it = std::lower_bound(
        by_name_.begin(), by_name_.end(), typed,
        [this](std::uint32_t r, const std::string& p) { return relations_[r].lower < p; });
    // With nothing typed every relation matches here, in name order.
    for (; it != by_name_.end() && relations_[*it].lower.starts_with(typed); ++it) {
      if (!only_schema || relations_[*it].schema == *only_schema) add_relation(*it, rank, 0);
    }
    if (typed.empty()) return;
    for (std::uint32_t r = 0; r < relations_.size(); ++r) {
      const RelationEntry& rel = relations_[r];
      if (only_schema && rel.schema != *only_schema) continue;
      if (match_quality(rel.lower, typed) == 1) add_relation(r, rank, 1);
    }
  };
  // Every column of relation `r` that the typed prefix matches.
  const auto add_columns = [&](std::uint32_t r, int rank) {
    const RelationEntry& rel = relations_[r];
    for (std::uint32_t c = 0; c < rel.columns.size(); ++c) {
      if (const auto q = match_quality(lower(rel.columns[c]), typed)) {
        candidates.push_back(
            {rank, *q, typed.empty() ? 0 : rel.columns[c].size(), Kind::Column, r, c});
      }
    }
  };
  const auto add_schemas = [&](int rank) {
    for (std::uint32_t s = 0; s < schemas_.size(); ++s) {
      if (const auto q = match_quality(lower(schemas_[s]), typed)) {
        candidates.push_back(
            {rank, *q, typed.empty() ? 0 : schemas_[s].size(), Kind::Schema, s, 0});
      }
    }
  };

  if (after_dot) {
    // alias. / table. → its columns; schema. → its relations;
    // schema.table. → that relation's columns.
    const SqlToken& q = *qualifiers.back();
    std::vector<std::uint32_t> targets;
    // "schema.table.": the columns of that relation.
    if (qualifiers.size() == 2) {
      targets = relations_named(q.text, qualifiers.front()->text);
    } else {
      for (const Reference& ref : references) {
        // A reference with an alias answers only to its alias: after "FROM users u", "users." does
        // not match it.
        const bool named = !ref.alias.empty() ? lower(ref.alias) == lower(q.text)
                                              : lower(ref.name) == lower(q.text);
        if (!named) continue;
        const auto found = relations_named(ref.name, ref.schema);
        if (!found.empty()) targets.push_back(found.front());
      }
      // With no reference matched, the qualifier is tried as a schema; only if that yields nothing
      // is it looked up as a relation anywhere in the catalog.
      if (targets.empty()) {
        for (std::uint32_t s = 0; s < schemas_.size(); ++s) {
          if (lower(schemas_[s]) == lower(q.text)) add_relations(0, s);
        }
        if (candidates.empty()) {
          const auto found = relations_named(q.text, {});
          if (!found.empty()) targets.push_back(found.front());
        }
      }
    }
    for (std::uint32_t r : targets) add_columns(r, 0);
  } else {
    // The clause the word belongs to: the nearest keyword before it that
    // starts one, unless a name or an expression ends right before it.
    Position position = Position::Start;
    // With no token before the word, the position stays Start.
    if (clause_end > 0) {
      const SqlToken& last = tokens[clause_end - 1];
      const std::string last_word = lower(last.text);
      const bool keyword = last.kind == SqlToken::Kind::Word &&
                           (listed(RELATION_CLAUSES, last_word) ||
                            listed(EXPRESSION_CLAUSES, last_word) || last_word == "as");
      if (last_word == "as" && last.kind == SqlToken::Kind::Word) {
        position = Position::Alias;
      } else if ((is_name(last) && !keyword) || last.kind == SqlToken::Kind::Close) {
        position = Position::AfterName;
      } else {
        position = Position::Column;  // operators, commas and parentheses lead to expressions
        // Walking back, depth counts unclosed ')' so parenthesised groups are skipped; an
        // unmatched '(' is passed, letting the caret's enclosing clause decide. "WHERE x = |"
        // finds "where" and stays Column.
        int depth = 0;
        for (std::size_t j = clause_end; j-- > 0;) {
          const SqlToken& t = tokens[j];
          if (t.kind == SqlToken::Kind::Close) ++depth;
          if (t.kind == SqlToken::Kind::Open && depth > 0) --depth;
          if (t.kind != SqlToken::Kind::Word || depth > 0) continue;
          const std::string w = lower(t.text);
          if (listed(RELATION_CLAUSES, w)) {
            position = Position::Relation;
            break;
          }
          if (listed(EXPRESSION_CLAUSES, w)) break;
        }
        // "FROM a, |" is a relation again; "INSERT INTO t (|" lists t's columns.
        if (position == Position::Relation && last.kind != SqlToken::Kind::Comma &&
            !(last.kind == SqlToken::Kind::Word && listed(RELATION_CLAUSES, last_word))) {
          position = Position::Column;
        }
      }
    }
    // Ranks per position: relations 0, schemas 1, keywords 2 after FROM; columns 0, functions 1,
    // keywords 2 inside expressions.
    switch (position) {
      case Position::Start:
      case Position::AfterName:
        add_words(0, -1);
        break;
      case Position::Alias:
        // A new alias is the user's to write, so keywords appear only on an explicit request.
        if (explicit_request) add_words(0, -1);
        break;
      case Position::Relation:
        add_relations(0, std::nullopt);
        add_schemas(1);
        add_words(2, -1);
        break;
      case Position::Column:
        for (std::uint32_t r : scope) add_columns(r, 0);
        add_words(2, 1);
        // When the statement names no known relation, relations are offered last.
        if (scope.empty()) add_relations(3, std::nullopt);
        break;
    }
  }

  // Best first; a column shared by several relations is offered once.
  const auto better = [](const Candidate& a, const Candidate& b) {
    // On equal rank, quality and length, the index keeps catalog or word order, making the result
    // deterministic.
    return std::tie(a.rank, a.quality, a.length, a.index, a.column) <
           std::tie(b.rank, b.quality, b.length, b.index, b.column);
  };
  // Columns repeat only within the statement's few relations: a margin over
  // the limit leaves room for the ones dropped as repeats.
  const std::size_t wanted = std::min(candidates.size(), limit * 4 + 16);
  std::partial_sort(candidates.begin(), candidates.begin() + static_cast<std::ptrdiff_t>(wanted),
                    candidates.end(), better);
  candidates.resize(wanted);
  // A typed prefix without upper case gets keywords and functions in lower case: "sel" inserts
  // "select", "Sel" inserts "SELECT".
  const bool lower_case = !prefix.empty() && lower(prefix) == prefix;
  for (const Candidate& c : candidates) {
    // The limit counts items, so skipped repeats do not use up slots.
    if (out.items.size() >= limit) break;
    CompletionItem item;
    item.kind = c.kind;
    switch (c.kind) {
      case Kind::Keyword:
      case Kind::Function: {
        const Word& w = words_[c.index];
        item.label = w.text;
        item.insert = lower_case ? w.lower : w.text;
        item.detail = c.kind == Kind::Keyword ? "keyword" : "function";
        break;
      }
      case Kind::Schema:
        item.label = schemas_[c.index];
        item.insert = name_insert(schemas_[c.index]);
        item.detail = "schema";
        break;
      case Kind::Table:
      case Kind::View: {
        const RelationEntry& rel = relations_[c.index];
        item.label = rel.name;
        // After a dot the qualifier is already written, so only the bare name is inserted.
        item.insert = after_dot ? name_insert(rel.name) : relation_insert(rel);
        item.detail =
            std::string(rel.is_view ? "view" : "table") + " \u00b7 " + schemas_[rel.schema];
        break;
      }
      case Kind::Column: {
        const RelationEntry& rel = relations_[c.index];
        item.label = rel.columns[c.column];
        item.insert = name_insert(rel.columns[c.column]);
        item.detail = rel.name + " \u00b7 " + rel.column_types[c.column];
        const auto same = [&](const CompletionItem& i) {
          return i.kind == Kind::Column && i.label == item.label;
        };
        // Candidates arrive best first, so the column kept is the best-ranked one; labels are
        // compared case-sensitively.
        if (std::any_of(out.items.begin(), out.items.end(), same)) continue;
        break;
      }
    }
    out.items.push_back(std::move(item));
  }
  return out;
}

}  // namespace db_client

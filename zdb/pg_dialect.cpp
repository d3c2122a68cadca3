/*
 * Rewrites SQL text for a PostgreSQL server by cutting it into tokens and working on token indexes
 * instead of characters, so a keyword, ";" or "?" inside quotes or a comment is not mistaken for
 * SQL. The rewrite passes do not touch the text: they note changes in one shared Edits record, and
 * translate then joins the original text and those changes in a single walk. The passes run in
 * order, as type_rewrites leaves alone what character_columns has already replaced. The same
 * tokens serve to cut up single-row inserts, to count and split statements and to find markers.
 * Nothing is kept between calls but constant word sets.
 */
#include "zdb/pg_dialect.h"

#include "platform/text.h"

#include <cctype>
#include <cstddef>
#include <map>
#include <set>

namespace zdb {
namespace {

enum class Tok { Word, Number, String, QuotedIdent, Punct, Param };

// begin and end are byte offsets into the text, end being one past the last byte, so the original
// spelling can be cut out even where word is in small letters. For Punct, word holds the one
// character; a String, Number or Param leaves it empty.
struct Token {
  Tok kind;
  size_t begin;
  size_t end;
  std::string word;  // Word: in small letters; QuotedIdent: unquoted text
};

// Character classes of the C locale, whatever the process's locale.
bool ascii_digit(unsigned char c) { return c >= '0' && c <= '9'; }
// Setting bit 0x20 folds capitals onto small letters ('A' 0x41 becomes 0x61), so one range test
// covers both cases; bytes from 0x80 up stay outside the range.
bool ascii_alnum(unsigned char c) { return ascii_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }
bool ascii_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Bytes from 0x80 up count as letters, which keeps a name with multi-byte UTF-8 characters in one
// token. As "$" counts too, a "$1" already in the text is a Word and not a Param.
bool word_char(unsigned char c) { return ascii_alnum(c) || c == '_' || c == '$' || c >= 0x80; }

std::string lower(const std::string& s) { return platform::ascii_lower(s); }

// Tokens of the text; blanks and comments are skipped. Unterminated quotes or
// comments run to the end of the text (the server reports them).
std::vector<Token> tokenize(const std::string& s) {
  std::vector<Token> out;
  out.reserve(s.size() / 4 + 4);
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (ascii_space(c)) {
      ++i;
    } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
      while (i < n && s[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
      size_t e = s.find("*/", i + 2);
      i = e == std::string::npos ? n : e + 2;
    } else if (c == '\'' || c == '"') {
      size_t start = i++;
      std::string text;  // of a quoted name only
      while (i < n) {
        if (s[i] == static_cast<char>(c)) {
          // A doubled quote stands for one quote character and does not end the token: 'it''s' is
          // one String, and "a""b" gives the name a"b.
          if (i + 1 < n && s[i + 1] == static_cast<char>(c)) {
            if (c == '"') text += s[i];
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (c == '"') text += s[i];
        ++i;
      }
      out.push_back({c == '\'' ? Tok::String : Tok::QuotedIdent, start, i, std::move(text)});
    } else if (ascii_digit(c) || (c == '.' && i + 1 < n && ascii_digit(static_cast<unsigned char>(s[i + 1])))) {
      size_t start = i;
      // A sign belongs to the number only right after an e: "1e+5" is one token, "1+5" is three.
      // The first character is a digit or a dot, so s[i - 1] is not read before the token has
      // begun.
      while (i < n && (ascii_alnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                       ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
        ++i;
      out.push_back({Tok::Number, start, i, {}});
    } else if (word_char(c)) {
      size_t start = i;
      while (i < n && word_char(static_cast<unsigned char>(s[i]))) ++i;
      out.push_back({Tok::Word, start, i, lower(s.substr(start, i - start))});
    } else if (c == '?') {
      out.push_back({Tok::Param, i, i + 1, {}});
      ++i;
    } else {
      out.push_back({Tok::Punct, i, i + 1, std::string(1, static_cast<char>(c))});
      ++i;
    }
  }
  return out;
}

// w must be in small letters, as the token's word is. A quoted name does not match, so a column
// called "order" is not taken for the keyword.
bool is_word(const Token& t, const char* w) { return t.kind == Tok::Word && t.word == w; }
// The kind is tested first because word is empty for some other kinds.
bool is_punct(const Token& t, char p) { return t.kind == Tok::Punct && t.word[0] == p; }

// Words that end a select list or an order by list at their level.
const std::set<std::string>& clause_ends() {
  static const std::set<std::string> words = {"from",   "where", "group",  "having",    "order",
                                              "limit",  "offset", "fetch", "for",       "union",
                                              "except", "intersect", "window", "returning", "into"};
  return words;
}

// Words after which a last word of a select item is no alias.
const std::set<std::string>& not_alias_words() {
  static const std::set<std::string> words = {"null", "end", "true", "false", "and", "or", "not", "is",
                                              "in", "like", "between", "distinct", "all", "then",
                                              "else", "when", "case", "as"};
  return words;
}

// Edits to the text: replacement of a token, or text put in before one.
struct Edits {
  // An empty replacement removes the token while the blanks around it stay.
  std::map<size_t, std::string> replace;  // by token index
  std::map<size_t, std::string> before;   // by token index; index == size: at the end
};

// In "create table NAME (column type ..., ...)": a character column becomes
// text, so it keeps any value whole as the embedded engine does, and its
// declared type goes into the column's comment ("zdb:char(12)"), where
// describe finds its length.
void character_columns(const std::string& sql, const std::vector<Token>& t, Edits& e,
                       std::vector<std::string>& after) {
  auto is_name = [&](size_t k) { return k < t.size() && (t[k].kind == Tok::Word || t[k].kind == Tok::QuotedIdent); };
  // Covers the tokens a to b, both included, as written in the text: quotes and capitals stay, so
  // the names can go unchanged into the comment statement.
  auto text_of = [&](size_t a, size_t b) { return sql.substr(t[a].begin, t[b].end - t[a].begin); };
  size_t i = 2;
  if (i + 2 < t.size() && is_word(t[i], "if") && is_word(t[i + 1], "not") && is_word(t[i + 2], "exists")) i += 3;
  if (!is_name(i)) return;
  size_t name_begin = i++;
  if (i + 1 < t.size() && is_punct(t[i], '.') && is_name(i + 1)) i += 2;
  std::string table = text_of(name_begin, i - 1);
  // Without a column list, as in "create table t as select ...", there is nothing to rewrite.
  if (i >= t.size() || !is_punct(t[i], '(')) return;
  static const std::set<std::string> not_columns = {"constraint", "primary", "unique", "check", "foreign"};
  static const std::set<std::string> character = {"char", "character", "nchar", "varchar", "nvarchar"};
  // Handles one item of the list, tokens a up to but not including b. A leading unquoted word such
  // as "primary" marks a table constraint; the same word in quotes is a column name.
  auto column = [&](size_t a, size_t b) {
    if (b < a + 2 || !is_name(a) || (t[a].kind == Tok::Word && not_columns.count(t[a].word) != 0)) return;
    if (t[a + 1].kind != Tok::Word || character.count(t[a + 1].word) == 0) return;
    // The various spellings come down to two, char and varchar, so a reader of the comment meets
    // just those, with or without a length.
    std::string declared = t[a + 1].word == "nvarchar" ? "varchar" : t[a + 1].word == "nchar" ? "char" : t[a + 1].word;
    size_t end = a + 2;
    if (declared == "character" && end < b && is_word(t[end], "varying")) {
      declared = "varchar";
      e.replace[end++] = "";
    }
    if (declared == "character") declared = "char";
    if (end + 2 < b + 1 && end + 2 < t.size() && is_punct(t[end], '(') && t[end + 1].kind == Tok::Number &&
        is_punct(t[end + 2], ')')) {
      declared += "(" + text_of(end + 1, end + 1) + ")";
      for (size_t k = end; k < end + 3; ++k) e.replace[k] = "";
    }
    e.replace[a + 1] = "text";
    // With "create table T (c nchar(12))" the column becomes "c text" and this adds "comment on
    // column T.c is 'zdb:char(12)'". declared holds one of two words and perhaps a number, so the
    // literal needs no escaping.
    after.push_back("comment on column " + table + "." + text_of(a, a) + " is 'zdb:" + declared + "'");
  };
  int depth = 0;
  size_t item = i + 1;
  for (; i < t.size(); ++i) {
    if (is_punct(t[i], '(')) ++depth;
    if (is_punct(t[i], ')')) --depth;
    // Items end at commas of depth 1, so the comma in "numeric(10,2)", at depth 2, does not split
    // one. The closing parenthesis brings depth to 0 and ends the last item.
    if ((depth == 1 && is_punct(t[i], ',')) || depth == 0) {
      column(item, i);
      item = i + 1;
    }
    if (depth == 0) break;
  }
}

void type_rewrites(const std::vector<Token>& t, Edits& e) {
  for (size_t i = 0; i < t.size(); ++i) {
    // Tokens already replaced are skipped; otherwise a character column just made text would be
    // turned into varchar here.
    if (t[i].kind != Tok::Word || e.replace.count(i) != 0) continue;
    const std::string& w = t[i].word;
    bool next_is_paren = i + 1 < t.size() && is_punct(t[i + 1], '(');
    if (w == "double") {
      // PostgreSQL has no type called plain "double". Where "precision" already follows, a
      // replacement would double that word.
      if (!(i + 1 < t.size() && is_word(t[i + 1], "precision"))) e.replace[i] = "double precision";
    } else if (w == "datetime") {
      e.replace[i] = "timestamp";
    } else if (w == "char" || w == "character" || w == "nchar") {
      if (i + 1 < t.size() && is_word(t[i + 1], "varying")) continue;
      // A length in the text stays behind the new word, so nchar(5) becomes varchar(5). Without
      // one, (1) is added, since char means one character while a bare varchar has no limit in
      // PostgreSQL.
      e.replace[i] = next_is_paren ? "varchar" : "varchar(1)";
    } else if (w == "nvarchar") {
      e.replace[i] = "varchar";
    }
  }
}

// Gives each order by item the embedded engine's NULL order.
void order_rewrites(const std::vector<Token>& t, Edits& e) {
  // depth is the parenthesis level at which the list stands; the two flags describe its current
  // item and are reset when that item ends.
  struct Open {
    int depth;
    bool nulls_given = false;
    bool descending = false;
  };
  std::vector<Open> open;  // order by lists not yet ended, innermost last
  int depth = 0;
  auto end_item = [&](size_t at) {
    Open& o = open.back();
    // "order by a desc, b" becomes "order by a desc nulls last, b nulls first". An item that names
    // its own NULL order is left as it is.
    if (!o.nulls_given) e.before[at] += o.descending ? " nulls last" : " nulls first";
    o.nulls_given = false;
    o.descending = false;
  };
  for (size_t i = 0; i < t.size(); ++i) {
    const Token& k = t[i];
    // Tokens deeper than the list belong to an expression, so the comma in "order by coalesce(a,
    // b)" ends no item.
    if (!open.empty() && open.back().depth == depth) {
      bool ends = is_punct(k, ';') || (k.kind == Tok::Word && clause_ends().count(k.word) != 0 && k.word != "order");
      // A closing parenthesis met at the list's own depth closes the subquery or window around it;
      // the list must end before depth is lowered below.
      if (is_punct(k, ')') || ends) {
        end_item(i);
        open.pop_back();
      } else if (is_punct(k, ',')) {
        end_item(i);
        continue;
      } else if (is_word(k, "nulls")) {
        open.back().nulls_given = true;
      } else if (is_word(k, "desc")) {
        open.back().descending = true;
      } else if (is_word(k, "asc")) {
        open.back().descending = false;
      }
    }
    if (is_punct(k, '(')) ++depth;
    if (is_punct(k, ')')) {
      --depth;
      while (!open.empty() && open.back().depth > depth) open.pop_back();
    }
    if (is_word(k, "order") && i + 1 < t.size() && is_word(t[i + 1], "by")) {
      open.push_back(Open{depth});
      ++i;
    }
  }
  // Lists still open run to the end of the text; index t.size() stands for that place.
  while (!open.empty()) {
    end_item(t.size());
    open.pop_back();
  }
}

// The names of a select list's columns as the embedded engine gives them.
std::vector<std::string> select_names(const std::string& sql, const std::vector<Token>& t) {
  std::vector<std::string> names;
  size_t i = 1;
  if (i < t.size() && (is_word(t[i], "distinct") || is_word(t[i], "all"))) ++i;
  int depth = 0;
  size_t item = i;
  // Names the item from token item up to end. False means that no names can be given, for an empty
  // item or a "*", and the whole list is then dropped, so names has one entry per item or none at
  // all.
  auto finish = [&](size_t end) -> bool {
    if (end <= item) return false;
    size_t count = end - item;
    const Token& last = t[end - 1];
    for (size_t k = item; k < end; ++k)
      if (is_punct(t[k], '*') && (k == item || is_punct(t[k - 1], '.')) && count <= 3) return false;
    // The alias is cut from the text because word is in small letters: "a as Total" must give
    // "Total". A quoted alias loses its quotes.
    if (count >= 3 && is_word(t[end - 2], "as")) {
      names.push_back(last.kind == Tok::QuotedIdent ? last.word : sql.substr(last.begin, last.end - last.begin));
      return true;
    }
    bool last_is_name = (last.kind == Tok::Word && not_alias_words().count(last.word) == 0) ||
                        last.kind == Tok::QuotedIdent;
    // A plain column is names at even places and dots at odd ones, such as "a" or "t.a"; its entry
    // stays empty and the server's name stands.
    bool column_ref = true;
    for (size_t k = item; k < end; ++k) {
      bool name_pos = (k - item) % 2 == 0;
      if (name_pos ? !(t[k].kind == Tok::Word || t[k].kind == Tok::QuotedIdent) : !is_punct(t[k], '.'))
        column_ref = false;
    }
    if (column_ref && count % 2 == 1) {
      names.push_back("");
      return true;
    }
    if (count >= 2 && last_is_name) {
      const Token& before = t[end - 2];
      // An alias without "as" must follow something that ends a value: "count(*) n" gives "n", but
      // in "a + b" the "+" comes before b, so the whole text is the name. Words such as "and" or
      // "not" end no value either, whereas "null", "true", "false" and "end" do, so "case ... end
      // kind" gives "kind".
      bool value_before = before.kind == Tok::Word || before.kind == Tok::QuotedIdent ||
                          before.kind == Tok::Number || before.kind == Tok::String || is_punct(before, ')');
      if (value_before && !(before.kind == Tok::Word && not_alias_words().count(before.word) != 0 &&
                            before.word != "null" && before.word != "true" && before.word != "false" &&
                            before.word != "end")) {
        names.push_back(last.kind == Tok::QuotedIdent ? last.word
                                                      : sql.substr(last.begin, last.end - last.begin));
        return true;
      }
    }
    // Any other expression is named by its text from first to last token, with its inner blanks:
    // "count(*)" or "a + b".
    names.push_back(sql.substr(t[item].begin, last.end - t[item].begin));
    return true;
  };
  for (; i < t.size(); ++i) {
    const Token& k = t[i];
    if (is_punct(k, '(')) ++depth;
    if (is_punct(k, ')')) --depth;
    // Inside parentheses neither commas nor clause words count, so the "from" in "extract(year
    // from d)" does not end the list.
    if (depth != 0) continue;
    if (is_punct(k, ',')) {
      if (!finish(i)) return {};
      item = i + 1;
    } else if (is_punct(k, ';') || (k.kind == Tok::Word && clause_ends().count(k.word) != 0)) {
      break;
    }
  }
  if (!finish(i)) return {};
  return names;
}

}  // namespace

namespace {

PgStatementForm translate(const std::string& sql, const std::vector<Token>& t) {
  PgStatementForm form;
  Edits e;
  std::string first = !t.empty() && t[0].kind == Tok::Word ? t[0].word : std::string();
  std::string second = t.size() > 1 && t[1].kind == Tok::Word ? t[1].word : std::string();
  if (first == "select" && t.size() == 4 && is_word(t[1], "changes") && is_punct(t[2], '(') &&
      is_punct(t[3], ')')) {
    // The $1 here is not one of the caller's markers: parameters stays 0, and the value for it has
    // to come from whoever runs the statement.
    form.sql = "select $1::integer";
    form.verb = PgVerb::Changes;
    form.names = {sql.substr(t[1].begin, t[3].end - t[1].begin)};
    return form;
  }
  if (first == "begin") {
    form.verb = second == "immediate" || second == "exclusive" ? PgVerb::BeginImmediate : PgVerb::Begin;
    // Whatever followed "begin" is dropped; verb alone keeps the difference between immediate or
    // exclusive and the plain form.
    form.sql = "begin";
    return form;
  }
  if (first == "commit" || first == "end") form.verb = PgVerb::Commit;
  if (first == "rollback" || first == "savepoint" || first == "release" || first == "abort")
    form.verb = PgVerb::TransactionControl;
  if (first == "insert" || first == "update" || first == "delete") form.verb = PgVerb::Dml;
  if (first == "select" || first == "with" || first == "values") form.verb = PgVerb::Query;
  if (first == "create" && second == "table") character_columns(sql, t, e, form.after);
  if ((first == "create" || first == "alter") && second == "table") type_rewrites(t, e);
  order_rewrites(t, e);
  if (first == "select") form.names = select_names(sql, t);
  for (size_t i = 0; i < t.size(); ++i)
    if (t[i].kind == Tok::Param) {
      std::string marker(1, '$');
      // Counting before use makes the first marker $1. In "a = ? and b = '?'" only the first is a
      // marker, as the second lies in a String token.
      marker += std::to_string(++form.parameters);
      e.replace[i] = marker;
    }
  // Without edits the text goes out byte for byte, which pg_translate_single relies on when it
  // compares form.sql with sql.
  if (e.replace.empty() && e.before.empty()) {
    form.sql = sql;
    return form;
  }
  // at is the offset up to which the text has been copied. The loop takes one step past the last
  // token so that text noted for the end is put in as well.
  size_t at = 0;
  for (size_t i = 0; i <= t.size(); ++i) {
    size_t begin = i < t.size() ? t[i].begin : sql.size();
    auto b = e.before.find(i);
    if (b != e.before.end()) {
      // Put in after the previous token, so a trailing comment or blank stays after it.
      size_t prev_end = i > 0 ? t[i - 1].end : 0;
      // For "order by a -- x" the addition lands right after a, giving "order by a nulls first --
      // x"; behind the comment it would be part of it and lost.
      form.sql += sql.substr(at, prev_end - at);
      form.sql += b->second;
      at = prev_end;
    }
    if (i == t.size()) break;
    form.sql += sql.substr(at, begin - at);
    auto r = e.replace.find(i);
    form.sql += r != e.replace.end() ? r->second : sql.substr(t[i].begin, t[i].end - t[i].begin);
    at = t[i].end;
  }
  form.sql += sql.substr(at);
  return form;
}

}  // namespace

PgStatementForm pg_translate(const std::string& sql) { return translate(sql, tokenize(sql)); }

namespace {

// The token after the parenthesis at open that closes it, or npos when
// nothing closes it.
size_t after_closing(const std::vector<Token>& t, size_t open) {
  // The result may equal t.size() when the parenthesis is the last token, so callers check it
  // before they read there.
  int depth = 0;
  for (size_t i = open; i < t.size(); ++i) {
    if (is_punct(t[i], '(')) ++depth;
    if (is_punct(t[i], ')') && --depth == 0) return i + 1;
  }
  return std::string::npos;
}

// pg_insert_row on the tokens of sql.
bool insert_row_of(const std::string& sql, const std::vector<Token>& t, PgInsertRow& out) {
  // Six tokens are the least possible: insert, into, a name, values and two parentheses.
  if (t.size() < 6 || !is_word(t[0], "insert") || !is_word(t[1], "into")) return false;
  for (const Token& k : t)
    if (k.kind == Tok::Param || is_punct(k, ';')) return false;
  size_t i = 2;
  auto name_part = [&](size_t at) { return at < t.size() && (t[at].kind == Tok::Word || t[at].kind == Tok::QuotedIdent); };
  if (!name_part(i)) return false;
  // Built from word, not from the text, so T and t give the same table, while a quoted name keeps
  // its capitals.
  std::string table = t[i].word;
  ++i;
  if (i + 1 < t.size() && is_punct(t[i], '.') && name_part(i + 1)) {  // schema.table
    table += "." + t[i + 1].word;
    i += 2;
  }
  if (i < t.size() && is_punct(t[i], '(')) {
    i = after_closing(t, i);
    if (i == std::string::npos || i >= t.size()) return false;
  }
  if (i + 1 >= t.size() || !is_word(t[i], "values") || !is_punct(t[i + 1], '(')) return false;
  // A quote left open swallows the closing parenthesis into its String token, so after_closing
  // finds none and the row is refused.
  const size_t open = i + 1;
  // One row, closed, and nothing after it: a row whose quote or parenthesis
  // is left open would join the next row into its text.
  if (after_closing(t, open) != t.size()) return false;
  out.table = table;
  // "insert into T (a) values (1)" gives table "t", head "insert into T (a) values " and row
  // "(1)". out is written only here, after every check has passed.
  out.head = sql.substr(0, t[open].begin);
  out.row = sql.substr(t[open].begin, t.back().end - t[open].begin);
  return true;
}

// The statements of a text: pieces between ';' holding more than blanks and comments.
std::size_t statements_in(const std::vector<Token>& t) {
  // Must follow the same rule as split_sql_statements: "a;" and ";a" hold one statement, "a;b"
  // two, and ";;" none.
  std::size_t count = 0;
  bool content = false;
  for (const Token& k : t) {
    if (is_punct(k, ';')) {
      if (content) ++count;
      content = false;
    } else {
      content = true;
    }
  }
  return count + (content ? 1 : 0);
}

}  // namespace

bool pg_insert_row(const std::string& sql, PgInsertRow& out) { return insert_row_of(sql, tokenize(sql), out); }

PgStatementForm pg_translate_single(const std::string& sql, bool& single, PgInsertRow& row) {
  const std::vector<Token> t = tokenize(sql);
  single = statements_in(t) == 1;
  PgStatementForm form = translate(sql, t);
  row = PgInsertRow{};
  // The parts are cut from sql, not from the translated text, so they are of use only when
  // translation changed nothing; an insert with an edited order by in its values, for instance,
  // goes without them.
  if (!single || form.sql != sql || !insert_row_of(sql, t, row)) row = PgInsertRow{};
  return form;
}

// The first offset belongs to $1, the second to $2: "a = ? or b = ?" gives 4 and 13.
std::vector<size_t> pg_marker_offsets(const std::string& sql) {
  std::vector<size_t> at;
  for (const Token& k : tokenize(sql))
    if (k.kind == Tok::Param) at.push_back(k.begin);
  return at;
}

std::vector<std::string> split_sql_statements(const std::string& text) {
  std::vector<std::string> out;
  std::vector<Token> t = tokenize(text);
  size_t start = 0;
  bool content = false;
  for (const Token& k : t) {
    if (is_punct(k, ';')) {
      if (content) out.push_back(text.substr(start, k.begin - start));
      // start moves on even when a piece is dropped, so its comment does not end up in the next
      // statement. The ";" itself is left out: "a; ; b" gives "a" and " b".
      start = k.end;
      content = false;
    } else {
      content = true;
    }
  }
  // The last statement needs no ";" and keeps whatever blanks or comments follow it.
  if (content) out.push_back(text.substr(start));
  return out;
}

}  // namespace zdb

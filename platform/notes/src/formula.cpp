/*
 * Compiles a small formula language into a tree of conditions and tests notes against it. Lexer
 * splits the text into tokens, and Parser builds Formula::Node trees of And, Available and Compare
 * nodes by recursive descent. The first lexing or parsing error throws a CompileFailure holding an
 * offset and length, which compile turns into a FormulaError. The Formula constructor records the
 * distinct item names the tree refers to. matches walks the tree against a NoteData, and a
 * comparison holds if any value on its left side pairs with any value on its right side.
 */
#include "formula.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "item_values.h"
#include "notes/errors.h"
#include "notes/nsfitem.h"
#include "notes/timedate.h"
#include "state.h"

namespace notes::detail {

// Named outside the anonymous namespace: Formula::Node, declared in the header, holds both.
enum class Tok { End, Ident, Func, String, Number, LParen, RParen, Semi, And, Eq, Ge, Le, Other };
// ItemText is a bare item name, RefText is @Text(item), Literal is a quoted string, ItemDate is
// @Date(item), LastItemDate is @Date(@Select(@Elements(X); X)) and DateConstant is @Date(y; m; d).
enum class ValueKind { ItemText, RefText, Literal, ItemDate, LastItemDate, DateConstant };

namespace {

// offset and length are byte positions in the formula text and are used only for error reports;
// the End token has length 0 and an offset at the end of the text.
struct Token {
  Tok kind = Tok::End;
  std::string text;  // identifier, function name (without '@'), string value, digits
  size_t offset = 0;
  size_t length = 0;
};

// Thrown by both Lexer and Parser and caught only in Formula::compile, so parsing stops at the
// first error.
struct CompileFailure {
  STATUS code;
  size_t offset;
  size_t length;
};

class Lexer {
 public:
  explicit Lexer(std::string_view text) : _text(text) {}

  // A run of digits becomes a Number, so "12ab" lexes as Number "12" followed by Ident "ab"; a
  // lone '@' yields a Func with empty text.
  Token next() {
    while (_pos < _text.size() && std::isspace(static_cast<unsigned char>(_text[_pos]))) ++_pos;
    Token t;
    t.offset = _pos;
    if (_pos >= _text.size()) return t;
    char c = _text[_pos];
    auto identChar = [](char ch) {
      return std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '$';
    };
    if (identChar(c) && !std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = _pos;
      while (_pos < _text.size() && identChar(_text[_pos])) ++_pos;
      t.kind = Tok::Ident;
      t.text = std::string(_text.substr(start, _pos - start));
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      size_t start = _pos;
      while (_pos < _text.size() && std::isdigit(static_cast<unsigned char>(_text[_pos]))) ++_pos;
      t.kind = Tok::Number;
      t.text = std::string(_text.substr(start, _pos - start));
    } else if (c == '@') {
      size_t start = ++_pos;
      while (_pos < _text.size() && std::isalpha(static_cast<unsigned char>(_text[_pos]))) ++_pos;
      t.kind = Tok::Func;
      t.text = std::string(_text.substr(start, _pos - start));
    } else if (c == '"') {
      ++_pos;
      std::string value;
      while (true) {
        // The error for an unterminated string spans from the opening quote to the end of the
        // text.
        if (_pos >= _text.size()) throw CompileFailure{ERR_FORMULA_STRING, t.offset, _pos - t.offset};
        char ch = _text[_pos++];
        if (ch == '"') break;
        if (ch == '\\') {
          if (_pos >= _text.size() || (_text[_pos] != '"' && _text[_pos] != '\\')) {
            throw CompileFailure{ERR_FORMULA_STRING, _pos - 1, 2};
          }
          ch = _text[_pos++];
        }
        value += ch;
      }
      t.kind = Tok::String;
      t.text = std::move(value);
    } else {
      ++_pos;
      switch (c) {
        case '(':
          t.kind = Tok::LParen;
          break;
        case ')':
          t.kind = Tok::RParen;
          break;
        case ';':
          t.kind = Tok::Semi;
          break;
        case '&':
          t.kind = Tok::And;
          break;
        case '=':
          t.kind = Tok::Eq;
          break;
        // A lone '>' or '<' becomes Other, which the parser reports as ERR_FORMULA_UNKNOWN rather
        // than as a syntax error.
        case '>':
        case '<':
          if (_pos < _text.size() && _text[_pos] == '=') {
            ++_pos;
            t.kind = c == '>' ? Tok::Ge : Tok::Le;
          } else {
            t.kind = Tok::Other;
          }
          break;
        default:
          t.kind = Tok::Other;
          break;
      }
    }
    t.length = _pos - t.offset;
    return t;
  }

 private:
  std::string_view _text;
  size_t _pos = 0;
};

}  // namespace

// left and right are used only by And, item only by Available, and a, b and op only by Compare.
struct Formula::Node {
  enum class Kind { And, Available, Compare } kind = Kind::Compare;
  std::unique_ptr<Node> left, right;  // And
  std::string item;                   // Available
  struct Value {
    ValueKind kind = ValueKind::Literal;
    std::string text;  // item name or literal
    DWORD julian = 0;  // DateConstant
    [[nodiscard]] bool isDate() const {
      return kind == ValueKind::ItemDate || kind == ValueKind::LastItemDate ||
             kind == ValueKind::DateConstant;
    }
  } a, b;
  Tok op = Tok::Eq;
};

namespace {

using Node = Formula::Node;

class Parser {
 public:
  // Reads the first token at once, so _tok always holds the current unconsumed token.
  explicit Parser(std::string_view text) : _lexer(text) { advance(); }

  std::unique_ptr<Node> parseFormula() {
    if (_tok.kind == Tok::End) fail(ERR_FORMULA_SYNTAX);
    auto node = parseAnd();
    // Any token left after a complete formula is an error, for example the ")" in "A = \"x\")".
    if (_tok.kind != Tok::End) fail(_tok.kind == Tok::Other ? ERR_FORMULA_UNKNOWN : ERR_FORMULA_SYNTAX);
    return node;
  }

 private:
  [[noreturn]] void fail(STATUS code) { throw CompileFailure{code, _tok.offset, _tok.length}; }
  void advance() { _tok = _lexer.next(); }
  void expect(Tok kind) {
    if (_tok.kind != kind) fail(ERR_FORMULA_SYNTAX);
    advance();
  }
  std::string expectIdent() {
    if (_tok.kind != Tok::Ident) fail(ERR_FORMULA_SYNTAX);
    std::string name = _tok.text;
    advance();
    return name;
  }
  bool isFunc(const char* name) const { return _tok.kind == Tok::Func && sameName(_tok.text, name); }

  // '&' is left-associative: "A & B & C" builds And(And(A, B), C).
  std::unique_ptr<Node> parseAnd() {
    auto left = parseUnary();
    while (_tok.kind == Tok::And) {
      advance();
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::And;
      node->left = std::move(left);
      node->right = parseUnary();
      left = std::move(node);
    }
    return left;
  }

  std::unique_ptr<Node> parseUnary() {
    // Parentheses only group and add no node of their own.
    if (_tok.kind == Tok::LParen) {
      advance();
      auto inner = parseAnd();
      expect(Tok::RParen);
      return inner;
    }
    if (isFunc("IsAvailable")) {
      advance();
      expect(Tok::LParen);
      auto node = std::make_unique<Node>();
      node->kind = Node::Kind::Available;
      node->item = expectIdent();
      expect(Tok::RParen);
      return node;
    }
    auto node = std::make_unique<Node>();
    node->a = parseValue();
    if (_tok.kind != Tok::Eq && _tok.kind != Tok::Ge && _tok.kind != Tok::Le) {
      fail(_tok.kind == Tok::Other ? ERR_FORMULA_UNKNOWN : ERR_FORMULA_SYNTAX);
    }
    node->op = _tok.kind;
    Token opToken = _tok;
    advance();
    node->b = parseValue();
    // Date sides may use any of =, >= and <=. Text allows only '=' with exactly one literal side,
    // so Form = "Memo" compiles, while "a" = "b" and Form = Subject fail at the operator.
    bool dates = node->a.isDate();
    bool typeError = dates != node->b.isDate();
    if (!typeError && !dates) {
      // Text is only compared for equality, an item or @Text with a literal.
      bool literalA = node->a.kind == ValueKind::Literal, literalB = node->b.kind == ValueKind::Literal;
      typeError = node->op != Tok::Eq || literalA == literalB;
    }
    if (typeError) throw CompileFailure{ERR_FORMULA_TYPE, opToken.offset, opToken.length};
    return node;
  }

  Node::Value parseValue() {
    Node::Value v;
    if (_tok.kind == Tok::Ident) {
      v.kind = ValueKind::ItemText;
      v.text = expectIdent();
      return v;
    }
    if (_tok.kind == Tok::String) {
      v.kind = ValueKind::Literal;
      v.text = _tok.text;
      advance();
      return v;
    }
    if (isFunc("Text")) {
      advance();
      expect(Tok::LParen);
      v.kind = ValueKind::RefText;
      v.text = expectIdent();
      expect(Tok::RParen);
      return v;
    }
    if (isFunc("Date")) {
      advance();
      expect(Tok::LParen);
      if (_tok.kind == Tok::Number) {
        int parts[3];
        for (int i = 0; i < 3; ++i) {
          // At most four digits per part keeps std::stoi far from overflow; 12345 is rejected as a
          // syntax error.
          if (_tok.kind != Tok::Number || _tok.text.size() > 4) fail(ERR_FORMULA_SYNTAX);
          parts[i] = std::stoi(_tok.text);
          advance();
          if (i < 2) expect(Tok::Semi);
        }
        // The range check runs before julianDay; days the month lacks are caught afterwards by the
        // round trip.
        if (parts[1] < 1 || parts[1] > 12 || parts[2] < 1 || parts[2] > 31 || parts[0] < 1)
          fail(ERR_FORMULA_TYPE);
        v.kind = ValueKind::DateConstant;
        v.julian = julianDay(parts[0], parts[1], parts[2]);
        // A day the month lacks (30 February) is an error, not the next month's day.
        int year = 0, month = 0, day = 0;
        julianToDate(v.julian, &year, &month, &day);
        if (month != parts[1] || day != parts[2]) fail(ERR_FORMULA_TYPE);
      } else if (_tok.kind == Tok::Ident) {
        v.kind = ValueKind::ItemDate;
        v.text = expectIdent();
      } else if (isFunc("Select")) {
        advance();
        expect(Tok::LParen);
        if (!isFunc("Elements")) fail(ERR_FORMULA_UNKNOWN);
        advance();
        expect(Tok::LParen);
        std::string counted = expectIdent();
        expect(Tok::RParen);
        expect(Tok::Semi);
        Token itemToken = _tok;
        std::string selected = expectIdent();
        if (!sameName(counted, selected)) {
          throw CompileFailure{ERR_FORMULA_UNKNOWN, itemToken.offset, itemToken.length};
        }
        expect(Tok::RParen);
        v.kind = ValueKind::LastItemDate;
        v.text = selected;
      } else {
        fail(_tok.kind == Tok::Func ? ERR_FORMULA_UNKNOWN : ERR_FORMULA_SYNTAX);
      }
      // Closes the parenthesis of @Date for all three argument forms.
      expect(Tok::RParen);
      return v;
    }
    fail(_tok.kind == Tok::Func || _tok.kind == Tok::Other ? ERR_FORMULA_UNKNOWN : ERR_FORMULA_SYNTAX);
  }

  Lexer _lexer;
  Token _tok;
};

// Returns the first item whose name matches by sameName; later items with the same name are never
// seen.
const Item* findItem(const NoteData& note, const std::string& name) {
  for (const auto& item : note.items) {
    if (sameName(item.name, name)) return &item;
  }
  return nullptr;
}

// A missing item, or one with an empty text list, yields one empty string, so Subject = "" is true
// for a note without Subject.
std::vector<std::string> textsOf(const NoteData& note, const Node::Value& v) {
  if (v.kind == ValueKind::Literal) return {v.text};
  const Item* item = findItem(note, v.text);
  if (item == nullptr) return {""};
  if (auto texts = textEntries(item->value)) return texts->empty() ? std::vector<std::string>{""} : *texts;
  // Note references are read only for @Text: a WORD count at byte 2, then UNIDs from byte 4,
  // stopping early if the value is too short; each is printed as 32 hex digits in word order 1, 0,
  // 3, 2.
  if (v.kind == ValueKind::RefText && item->type() == TYPE_NOTEREF_LIST && item->value.size() >= 4) {
    std::vector<std::string> out;
    WORD count = readWord(item->value.data() + 2);
    for (WORD i = 0; i < count && 4 + (i + 1u) * sizeof(UNID) <= item->value.size(); ++i) {
      DWORD w[4];
      std::memcpy(w, item->value.data() + 4 + i * sizeof(UNID), sizeof w);
      char text[40];
      (void)std::snprintf(text, sizeof text, "%08X%08X%08X%08X", w[1], w[0], w[3], w[2]);
      out.emplace_back(text);
    }
    return out;
  }
  if (auto numbers = numberEntries(item->value)) {
    std::vector<std::string> out;
    // %.15g prints 3 as "3" and 0.5 as "0.5", so number items compare against literals written
    // that way.
    for (double d : *numbers) {
      char text[40];
      (void)std::snprintf(text, sizeof text, "%.15g", d);
      out.emplace_back(text);
    }
    return out;
  }
  return {""};
}

// Dates in the client's zone, as the formula language sees them.
std::vector<DWORD> datesOf(const NoteData& note, const Node::Value& v) {
  if (v.kind == ValueKind::DateConstant) return {v.julian};
  const Item* item = findItem(note, v.text);
  if (item == nullptr) return {};
  std::vector<TIMEDATE> singles;
  std::vector<TIMEDATE_PAIR> pairs;
  if (!timeEntries(item->value, &singles, &pairs)) return {};
  // Ranges contribute their lower bound and are appended after single values, so LastItemDate
  // picks the last range's lower bound when ranges exist.
  for (const auto& p : pairs) singles.push_back(p.Lower);
  if (v.kind == ValueKind::LastItemDate && !singles.empty()) singles = {singles.back()};
  int zone = 0, dst = 0;
  OSCurrentTimeZone(&zone, &dst);
  std::vector<DWORD> out;
  for (const auto& t : singles) {
    // All-day entries take the day number from the low 22 bits of Innards[1], with no zone
    // conversion.
    if (t.Innards[0] == ALLDAY) {
      out.push_back(t.Innards[1] & 0x3FFFFF);
      continue;
    }
    TIME local;
    local.GM = t;
    local.zone = zone;
    local.dst = dst;
    // Entries for which TimeGMToLocal returns nonzero are skipped.
    if (TimeGMToLocal(&local)) continue;
    out.push_back(julianDay(local.year, local.month, local.day));
  }
  return out;
}

bool evaluate(const Node& node, const NoteData& note) {
  switch (node.kind) {
    case Node::Kind::And:
      // And short-circuits: the right subtree is not evaluated when the left is false.
      return evaluate(*node.left, note) && evaluate(*node.right, note);
    case Node::Kind::Available:
      return findItem(note, node.item) != nullptr;
    case Node::Kind::Compare:
      break;
  }
  // The parser guarantees both sides share a type, so checking a alone decides between date and
  // text comparison.
  if (node.a.isDate()) {
    for (DWORD x : datesOf(note, node.a)) {
      for (DWORD y : datesOf(note, node.b)) {
        if ((node.op == Tok::Eq && x == y) || (node.op == Tok::Ge && x >= y) ||
            (node.op == Tok::Le && x <= y)) {
          return true;
        }
      }
    }
    return false;
  }
  for (const auto& x : textsOf(note, node.a)) {
    for (const auto& y : textsOf(note, node.b)) {
      if (sameName(x, y)) return true;
    }
  }
  return false;
}

// Duplicates are detected with sameName, and the first spelling seen is kept.
void addName(const std::string& name, std::vector<std::string>* names) {
  for (const auto& known : *names) {
    if (sameName(known, name)) return;
  }
  names->push_back(name);
}

// Gathers item names in tree order; literals and date constants carry no item name and are
// skipped.
void collectItemNames(const Node& node, std::vector<std::string>* names) {
  switch (node.kind) {
    case Node::Kind::And:
      collectItemNames(*node.left, names);
      collectItemNames(*node.right, names);
      return;
    case Node::Kind::Available:
      addName(node.item, names);
      return;
    case Node::Kind::Compare:
      for (const Node::Value* v : {&node.a, &node.b}) {
        if (v->kind != ValueKind::Literal && v->kind != ValueKind::DateConstant) addName(v->text, names);
      }
      return;
  }
}

// 1-based line and column of a byte offset.
void locate(std::string_view text, size_t offset, FormulaError* error) {
  WORD line = 1, column = 1;
  for (size_t i = 0; i < offset && i < text.size(); ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  error->line = line;
  error->column = column;
}

}  // namespace

Formula::Formula(std::unique_ptr<Node> root) : _root(std::move(root)) {
  // A null root leaves _itemNames empty.
  if (_root) collectItemNames(*_root, &_itemNames);
}
Formula::~Formula() = default;
Formula::Formula(Formula&&) noexcept = default;
Formula& Formula::operator=(Formula&&) noexcept = default;

std::optional<Formula> Formula::compile(std::string_view text, FormulaError* error) {
  try {
    Parser parser(text);
    return Formula(parser.parseFormula());
  } catch (const CompileFailure& failure) {
    // error may be null, in which case the failure is reported only by the empty result.
    if (error) {
      error->code = failure.code;
      error->offset = static_cast<WORD>(failure.offset);
      error->length = static_cast<WORD>(failure.length);
      locate(text, failure.offset, error);
    }
    return std::nullopt;
  }
}

// A Formula with a null root, such as one moved from, matches no note.
bool Formula::matches(const NoteData& note) const { return _root && evaluate(*_root, note); }

}  // namespace notes::detail

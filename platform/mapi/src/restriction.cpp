// Evaluating restrictions on table rows: AND, OR, NOT, EXIST, PROPERTY
// (every relational operator; texts compare without regard to case, as the
// server's collation does) and CONTENT (full string, substring or prefix;
// texts or bytes).
#include <algorithm>

#include "objects.h"

namespace mapi::detail {
namespace {

// <0, 0, >0; nullopt when the two cannot be compared.
std::optional<int> compare(const Value& a, const Value& b) {
  // The row's value a is checked against the restriction value's type, and that type (b's) decides
  // how the two compare. Any type not listed gives nullopt, so every relational test on it fails.
  if (!convertible(a, b.tag)) return std::nullopt;
  switch (PROP_TYPE(b.tag)) {
    case PT_LONG:
    case PT_BOOLEAN:
    case PT_SYSTIME:
      return a.number < b.number ? -1 : (a.number > b.number ? 1 : 0);
    case PT_BINARY:
      if (a.bytes == b.bytes) return 0;
      // Equal contents were handled above, so only the order is left to decide. A shorter byte
      // string that is a prefix of the longer one sorts first: {1,2} gives -1 against {1,2,3}.
      return std::lexicographical_compare(a.bytes.begin(), a.bytes.end(), b.bytes.begin(), b.bytes.end()) ? -1
                                                                                                          : 1;
    case PT_STRING8:
    case PT_UNICODE: {
      // Both sides are lowered before comparing. So "Apple" and "APPLE" give 0, and RELOP_EQ
      // matches them.
      const std::u16string x = lowerCase(a.text);
      const std::u16string y = lowerCase(b.text);
      return x < y ? -1 : (x > y ? 1 : 0);
    }
    default:
      return std::nullopt;
  }
}

template <typename T>
bool contentMatch(const T& have, const T& want, ULONG fuzzy) {
  // Only the low word holds the match kind (full string, substring or prefix). FL_IGNORECASE lies
  // above it and is applied by the caller. Any other low value falls back to a full match.
  switch (fuzzy & 0xFFFF) {
    case FL_SUBSTRING:
      // An empty want matches any non-empty have but not an empty one, since the search of an
      // empty range returns its end.
      return std::search(have.begin(), have.end(), want.begin(), want.end()) != have.end();
    case FL_PREFIX:
      // With want "Te", have "Team" matches. Have "T" fails the size test before std::equal could
      // read past its end.
      return have.size() >= want.size() && std::equal(want.begin(), want.end(), have.begin());
    default:
      return have == want;
  }
}

bool contentMatches(const Condition& c, const PropMap& row) {
  auto found = row.find(PROP_ID(c.tag));
  // These rows never match: a missing property, a condition without a value, or a row value that
  // cannot be taken as the wanted type. Types other than binary and text also end in false below.
  if (found == row.end() || !c.value || !convertible(found->second, c.value->tag)) return false;
  const Value& want = *c.value;
  const ULONG type = PROP_TYPE(want.tag);
  if (type == PT_BINARY) return contentMatch(found->second.bytes, want.bytes, c.op);
  if (type == PT_STRING8 || type == PT_UNICODE) {
    // Case is folded on both sides only when FL_IGNORECASE is set. A substring search for "MEET"
    // finds it in "Team meeting" only with that flag.
    const bool ignoreCase = (c.op & FL_IGNORECASE) != 0;
    const std::u16string have = ignoreCase ? lowerCase(found->second.text) : found->second.text;
    const std::u16string text = ignoreCase ? lowerCase(want.text) : want.text;
    return contentMatch(have, text, c.op);
  }
  return false;
}

bool propertyMatches(const Condition& c, const PropMap& row) {
  auto found = row.find(PROP_ID(c.tag));
  if (found == row.end() || !c.value) return false;
  auto order = compare(found->second, *c.value);
  // Values that cannot be compared fail every operator, RELOP_NE included. So NE is not simply the
  // negation of EQ.
  if (!order) return false;
  switch (c.op) {
    case RELOP_LT:
      return *order < 0;
    case RELOP_LE:
      return *order <= 0;
    case RELOP_GT:
      return *order > 0;
    case RELOP_GE:
      return *order >= 0;
    case RELOP_EQ:
      return *order == 0;
    case RELOP_NE:
      return *order != 0;
    default:
      return false;
  }
}

}  // namespace

HRESULT conditionOf(const SRestriction& r, Condition* out) {
  *out = Condition{};
  out->type = r.rt;
  switch (r.rt) {
    case RES_AND:
    case RES_OR:
      // An OR is read through resAnd, since the AND and OR structs have the same count and array
      // layout. A zero count with a null array is accepted. An empty AND then matches every row,
      // and an empty OR matches none.
      if (r.res.resAnd.cRes && !r.res.resAnd.lpRes) return MAPI_E_INVALID_PARAMETER;
      for (ULONG i = 0; i < r.res.resAnd.cRes; ++i) {
        Condition part;
        if (HRESULT hr = conditionOf(r.res.resAnd.lpRes[i], &part)) return hr;
        out->parts.push_back(std::move(part));
      }
      return S_OK;
    case RES_NOT: {
      if (!r.res.resNot.lpRes) return MAPI_E_INVALID_PARAMETER;
      Condition part;
      if (HRESULT hr = conditionOf(*r.res.resNot.lpRes, &part)) return hr;
      out->parts.push_back(std::move(part));
      return S_OK;
    }
    case RES_CONTENT:
      if (!r.res.resContent.lpProp) return MAPI_E_INVALID_PARAMETER;
      out->op = r.res.resContent.ulFuzzyLevel;
      out->tag = r.res.resContent.ulPropTag;
      out->value = fromProp(*r.res.resContent.lpProp);
      return out->value ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_PROPERTY:
      // Operators past RELOP_NE, such as RELOP_RE, are refused here, so propertyMatches only ever
      // sees the six it handles.
      if (!r.res.resProperty.lpProp || r.res.resProperty.relop > RELOP_NE) return MAPI_E_INVALID_PARAMETER;
      out->op = r.res.resProperty.relop;
      out->tag = r.res.resProperty.ulPropTag;
      out->value = fromProp(*r.res.resProperty.lpProp);
      return out->value ? S_OK : MAPI_E_INVALID_PARAMETER;
    case RES_EXIST:
      // EXIST keeps only the tag. matches tests presence by property id, so the type half of the
      // tag plays no part.
      out->tag = r.res.resExist.ulPropTag;
      return S_OK;
    default:
      // Any other restriction type is refused as too complex. It is not treated as a match.
      return MAPI_E_TOO_COMPLEX;
  }
}

bool matches(const Condition& c, const PropMap& row) {
  switch (c.type) {
    case RES_AND:
      for (const Condition& part : c.parts) {
        if (!matches(part, row)) return false;
      }
      return true;
    case RES_OR:
      for (const Condition& part : c.parts) {
        if (matches(part, row)) return true;
      }
      return false;
    case RES_NOT:
      // conditionOf gives a NOT exactly one part, which front reads.
      return !matches(c.parts.front(), row);
    case RES_CONTENT:
      return contentMatches(c, row);
    case RES_PROPERTY:
      return propertyMatches(c, row);
    case RES_EXIST:
      return row.count(PROP_ID(c.tag)) != 0;
    default:
      return false;
  }
}

namespace {

void collectIds(const Condition& c, std::vector<ULONG>* ids) {
  // Ids are collected from every leaf, including those under NOT or inside OR, so the result
  // covers each property the condition reads.
  if (c.type == RES_CONTENT || c.type == RES_PROPERTY || c.type == RES_EXIST) ids->push_back(PROP_ID(c.tag));
  for (const Condition& part : c.parts) collectIds(part, ids);
}

}  // namespace

std::vector<ULONG> idsOf(const Condition& condition) {
  std::vector<ULONG> ids;
  collectIds(condition, &ids);
  // Sorting and then unique drops repeats: ids 0x37, 0x1A, 0x37 give 0x1A, 0x37.
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace mapi::detail

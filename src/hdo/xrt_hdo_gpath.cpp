// gpath: short path texts that address a text inside an HDO tree, evaluated by
// xrt_hdo_gpath_get.
//
// A path is a sequence of terms separated by slashes:
//   name       children called name (or, when the node has none of that name, its values)
//   $name      values called name only
//   @name      an attribute of the context node or value
//   %name      the first text value called name of the variables node
//   !term      succeeds, without a result, when term finds nothing
//   "text"     a literal (also 'text'); must be the last term
//   123        a literal number (non-zero)
//   (expr)     a position number; name(expr) takes that child (1-based)
//   [lhs=rhs]  a predicate: true when some text of lhs equals some text of rhs (ASCII case
//              ignored); "*" as either text matches anything, "!" as rhs requires lhs to find
//              nothing; [lhs] is true when lhs finds something
//   a|b, a&b   boolean expressions, evaluated left to right without precedence
// A leading slash starts from the top of the tree (or from the node the query was started on).
//
// The evaluator works on ranges of the path; names and literals are copied into NUL-terminated
// buffers held by the evaluation (in place up to 31 bytes). Its recursion follows the nesting of
// the path, which is bounded so that no path can exhaust the stack.
#include <cstring>

#include "hdo/xrt_hdo_value.h"
#include "support/xrt_error.h"
#include "support/xrt_log.h"
#include "support/xrt_mem.h"
#include "support/xrt_string.h"

namespace orvex {

using namespace hdo_detail;

namespace {

constexpr const char* kUnit = "xrt_hdo_gpath";

// Nesting of path evaluations (steps, predicates, sub-queries) before a path is refused.
constexpr uint32_t kMaxDepth = 200;
// Evaluations of (sub-)paths one query may make before it is refused: predicates that start
// again from the top of the tree multiply the work by the tree's fan-out at every nesting level.
constexpr uint32_t kMaxEvaluations = 1000000;
// Longest operand of a boolean expression.
constexpr size_t kMaxOperand = 127;
// A parenthesised position that evaluates to 0.
constexpr uint32_t kZeroPosition = make_failure(kHdoPackageId, 0x3);

constexpr size_t kNoIndex = SIZE_MAX;

struct Span {
  const char* p = nullptr;
  size_t n = 0;

  [[nodiscard]] bool empty() const { return n == 0; }
  char operator[](size_t i) const { return p[i]; }
  [[nodiscard]] Span slice(size_t from, size_t to) const { return {p + from, to - from}; }
  [[nodiscard]] Span from(size_t i) const { return {p + i, n - i}; }
  [[nodiscard]] bool is(const char* text) const {
    return std::strlen(text) == n && std::memcmp(p, text, n) == 0;
  }
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool is_quote(char c) { return c == '"' || c == '\''; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

Span trim(Span s) {
  while (!s.empty() && is_space(s[0])) s = s.from(1);
  while (!s.empty() && is_space(s[s.n - 1])) s.n--;
  return s;
}

Span skip_slashes(Span s) {
  while (!s.empty() && s[0] == '/') s = s.from(1);
  return s;
}

// Index just after the quote closing the one at i, or kNoIndex.
size_t skip_quote(Span s, size_t i) {
  for (size_t j = i + 1; j < s.n; ++j) {
    if (s[j] == s[i]) return j + 1;
  }
  return kNoIndex;
}

// Index just after the bracket or parenthesis closing the one at i (both kinds nest; quotes
// inside are skipped), or kNoIndex.
size_t skip_group(Span s, size_t i) {
  size_t depth = 0;
  for (size_t j = i; j < s.n;) {
    char c = s[j];
    if (is_quote(c)) {
      j = skip_quote(s, j);
      if (j == kNoIndex) return kNoIndex;
      continue;
    }
    if (c == '[' || c == '(') ++depth;
    if (c == ']' || c == ')') {
      if (--depth == 0) return j + 1;
    }
    ++j;
  }
  return kNoIndex;
}

// Scans a term from i on as names, operators and groups: it ends at a slash, or before a bracket
// or parenthesis that follows a name. Returns the end, or kNoIndex on a syntax error.
size_t scan_term(Span s, size_t i, bool operand_start) {
  while (i < s.n) {
    char c = s[i];
    if (c == '/') break;
    if (is_quote(c)) {
      i = skip_quote(s, i);
      if (i == kNoIndex) return kNoIndex;
      operand_start = false;
      continue;
    }
    if (c == '[' || c == '(') {
      if (!operand_start) break;
      i = skip_group(s, i);
      if (i == kNoIndex) return kNoIndex;
      operand_start = false;
      continue;
    }
    if (c == ']' || c == ')') return kNoIndex;
    if (c == '&' || c == '|') {
      operand_start = true;
    } else if (!is_space(c) && c != '!') {
      operand_start = false;
    }
    ++i;
  }
  return i;
}

// Splits the first term off path. rest starts after the term and its slashes.
Status split_term(Span path, Span* out_term, Span* out_rest) {
  size_t end = 0;
  char first = path[0];
  if (first == '[' || first == '(' || is_quote(first)) {
    end = is_quote(first) ? skip_quote(path, 0) : skip_group(path, 0);
    if (end == kNoIndex) return ORVEX_FAIL(kHdoPathSyntax);
    size_t next = end;
    while (next < path.n && is_space(path[next])) ++next;
    if (next < path.n && (path[next] == '&' || path[next] == '|')) {
      // A boolean expression over this group and what follows.
      end = scan_term(path, next, false);
      if (end == kNoIndex) return ORVEX_FAIL(kHdoPathSyntax);
    } else if (is_quote(first) && end != path.n) {
      return ORVEX_FAIL(kHdoPathSyntax);  // a literal must be the last term
    }
  } else {
    end = scan_term(path, 0, true);
    if (end == kNoIndex) return ORVEX_FAIL(kHdoPathSyntax);
  }
  *out_term = path.slice(0, end);
  *out_rest = skip_slashes(path.from(end));
  return kOk;
}

// Calls visit(operand, operator after it or '\0') for each operand of a boolean expression;
// stops when visit returns false. Returns whether the term has an operator at its top level.
template <class Visit>
bool for_each_operand(Span term, Visit&& visit) {
  size_t start = 0;
  bool has_operator = false;
  for (size_t i = 0; i < term.n;) {
    char c = term[i];
    if (is_quote(c) || c == '[' || c == '(') {
      size_t next = is_quote(c) ? skip_quote(term, i) : skip_group(term, i);
      i = next == kNoIndex ? term.n : next;
      continue;
    }
    if (c == '&' || c == '|') {
      has_operator = true;
      if (!visit(term.slice(start, i), c)) return true;
      start = i + 1;
    }
    ++i;
  }
  if (has_operator) visit(term.from(start), '\0');
  return has_operator;
}

bool is_boolean(Span term) {
  return for_each_operand(term, [](Span, char) { return false; });
}

// A NUL-terminated copy of a range of the path: in place up to 31 bytes, allocated beyond.
class TermText {
 public:
  TermText() = default;
  TermText(const TermText&) = delete;
  TermText& operator=(const TermText&) = delete;
  ~TermText() { mem_free(heap_); }

  Status set(Span s) {
    char* target = local_;
    if (s.n >= sizeof(local_)) {
      if (s.n + 1 > heap_capacity_) {
        mem_free(heap_);
        heap_capacity_ = 0;
        heap_ = static_cast<char*>(mem_alloc(s.n + 1));
        if (heap_ == nullptr) return ORVEX_FAIL(kHdoNoMemory);
        heap_capacity_ = s.n + 1;
      }
      target = heap_;
    }
    std::memcpy(target, s.p, s.n);
    target[s.n] = '\0';
    text_ = target;
    return kOk;
  }
  [[nodiscard]] const char* get() const { return text_; }

 private:
  char local_[32] = {};
  char* heap_ = nullptr;
  size_t heap_capacity_ = 0;
  const char* text_ = "";
};

struct Context {
  XrtHdoNode* node = nullptr;
  XrtHdoValue* value = nullptr;
};

// State of one query, shared by its steps. Sub-queries (predicates, negations, positions) have
// states of their own with the same start and variables nodes.
// Bounds shared by a query and all its sub-queries.
struct Evaluation {
  uint32_t depth = 0;
  uint32_t evaluations = 0;
};

struct Query {
  Evaluation* evaluation;
  XrtHdoNode* start;
  XrtHdoNode* variables;
  uint32_t requested;  // index + 1 of the match wanted
  uint32_t matches = 0;
  bool found = false;  // a term has produced the current result
  const char* result_text = nullptr;
  bool result_literal = false;  // the result text is a literal held by this state
  Context result;
  uint32_t position = 0;
  TermText literal;

  Query(Evaluation* shared, XrtHdoNode* start_node, XrtHdoNode* variables_node,
        uint32_t requested_match)
      : evaluation(shared),
        start(start_node),
        variables(variables_node),
        requested(requested_match) {}
  Query(const Query& outer, uint32_t requested_match)
      : Query(outer.evaluation, outer.start, outer.variables, requested_match) {}

  void match(Context target, const char* text, bool literal_text) {
    ++matches;
    found = true;
    result = target;
    result_text = text;
    result_literal = literal_text;
  }
  [[nodiscard]] bool satisfied() const { return matches >= requested; }
};

// Counts one evaluation for its scope.
class EvaluationGuard {
 public:
  explicit EvaluationGuard(Evaluation* evaluation) : evaluation_(evaluation) {
    ++evaluation_->depth;
    ++evaluation_->evaluations;
  }
  EvaluationGuard(const EvaluationGuard&) = delete;
  EvaluationGuard& operator=(const EvaluationGuard&) = delete;
  ~EvaluationGuard() { --evaluation_->depth; }
  [[nodiscard]] bool over_limit() const {
    return evaluation_->depth > kMaxDepth || evaluation_->evaluations > kMaxEvaluations;
  }

 private:
  Evaluation* evaluation_;
};

const char* value_text(const XrtHdoValue* value) {
  return value->data_type == kHdoDataText ? static_cast<const char*>(value->data) : nullptr;
}

// The j-th child or value called name, borrowed from the tree.
Status child_at(XrtHdoNode* node, const char* name, uint32_t j, XrtHdoNode** out_child) {
  ScopedLock guard(node->lock);
  void* data = nullptr;
  uint32_t size = 0;
  if (node->children == nullptr || !xrt_hashtable_get(node->children, name, j, &data, &size).ok()) {
    return kHdoNotFound;
  }
  return entry_child(data, size, out_child);
}

Status value_at(XrtHdoNode* node, const char* name, uint32_t j, XrtHdoValue** out_value) {
  ScopedLock guard(node->lock);
  void* data = nullptr;
  uint32_t size = 0;
  if (node->values == nullptr || !xrt_hashtable_get(node->values, name, j, &data, &size).ok()) {
    return kHdoNotFound;
  }
  return entry_value(data, size, out_value);
}

bool has_child_named(XrtHdoNode* node, const char* name) {
  uint32_t count = 0;
  return xrt_hdo_child_count(node, name, &count).ok() && count > 0;
}

// The j-th child (or value) called name as a context, with the text it offers.
Status target_at(XrtHdoNode* node, const char* name, uint32_t j, bool children, Context* out_target,
                 const char** out_text) {
  if (children) {
    XrtHdoNode* child = nullptr;
    ORVEX_TRY(child_at(node, name, j, &child));
    *out_target = Context{child, nullptr};
    *out_text = nullptr;
    return kOk;
  }
  XrtHdoValue* value = nullptr;
  ORVEX_TRY(value_at(node, name, j, &value));
  *out_target = Context{nullptr, value};
  *out_text = value_text(value);
  return kOk;
}

Status eval(Query& q, Context ctx, Span path);

// Runs path as a sub-query asking for match k. *out_success: it found match k, or (for k = 1)
// it succeeded without matching anything (a filter).
Status run_sub(Query& sub, Context ctx, Span path, bool* out_success) {
  Status status = eval(sub, ctx, path);
  if (status.failed()) return status;
  *out_success =
      status.ok() && (sub.matches == sub.requested || (sub.matches == 0 && sub.requested == 1));
  return kOk;
}

// The text of a predicate part asking for match k: "*" and "!" stand for themselves.
Status predicate_part(Context ctx, Span part, uint32_t k, Query* sub, bool* out_success,
                      const char** out_text) {
  if (part.is("*") || part.is("!")) {
    *out_success = k == 1;
    *out_text = part.is("*") ? "*" : "!";
    return kOk;
  }
  ORVEX_TRY(run_sub(*sub, ctx, part, out_success));
  *out_text = sub->found ? sub->result_text : nullptr;
  return kOk;
}

Status eval_predicate(Query& q, Context ctx, Span term, Span rest) {
  Span body = term.slice(1, term.n - 1);
  // Split at the first top-level "=" not preceded by "&" or "|".
  size_t equals = kNoIndex;
  for (size_t i = 0; i < body.n && equals == kNoIndex;) {
    char c = body[i];
    if (is_quote(c) || c == '[' || c == '(') {
      size_t next = is_quote(c) ? skip_quote(body, i) : skip_group(body, i);
      if (next == kNoIndex) return ORVEX_FAIL(kHdoPathSyntax);
      i = next;
      continue;
    }
    if (c == '=' && (i == 0 || (body[i - 1] != '&' && body[i - 1] != '|'))) equals = i;
    ++i;
  }
  Span lhs = trim(equals == kNoIndex ? body : body.slice(0, equals));
  Span rhs = equals == kNoIndex ? Span{} : trim(body.from(equals + 1));
  if (lhs.empty()) return ORVEX_FAIL(kHdoPathSyntax);

  // A part that succeeded without a match (a filter) has no further occurrence to ask for.
  bool truth = false;
  bool left_more = true;
  for (uint32_t k = 1; !truth && left_more; ++k) {
    Query left(q, k);
    bool left_success = false;
    const char* left_text = nullptr;
    ORVEX_TRY(predicate_part(ctx, lhs, k, &left, &left_success, &left_text));
    if (!left_success) {
      if (k > 1 || rhs.empty()) break;
      // lhs finds nothing at all: true only for a right side of "*" or "!".
      Query right(q, 1);
      bool right_success = false;
      const char* right_text = nullptr;
      ORVEX_TRY(predicate_part(ctx, rhs, 1, &right, &right_success, &right_text));
      if (right_success && right_text != nullptr &&
          (std::strcmp(right_text, "*") == 0 || std::strcmp(right_text, "!") == 0)) {
        truth = true;
        break;
      }
      return kHdoNotFound;
    }
    left_more = left.matches != 0;
    if (rhs.empty()) {
      truth = true;
      break;
    }
    if (left_text == nullptr || left_text[0] == '\0') return ORVEX_FAIL(kHdoPathSyntax);
    if (std::strcmp(left_text, "*") == 0) {
      truth = true;
      break;
    }
    bool right_more = true;
    for (uint32_t m = 1; !truth && right_more; ++m) {
      Query right(q, m);
      bool right_success = false;
      const char* right_text = nullptr;
      ORVEX_TRY(predicate_part(ctx, rhs, m, &right, &right_success, &right_text));
      if (!right_success) break;
      right_more = right.matches != 0;
      if (right_text == nullptr) continue;
      if (std::strcmp(right_text, "!") == 0) return kHdoNotFound;
      if (std::strcmp(right_text, "*") == 0 || xrt_string_equal(left_text, right_text, true)) {
        truth = true;
      }
    }
  }
  if (!truth) return kHdoNotFound;
  if (!rest.empty()) return eval(q, ctx, rest);
  return kOk;
}

// Evaluates "(expr)" to its position number.
Status eval_position(Query& q, Context ctx, Span term, uint32_t* out_position) {
  Span expression = trim(term.slice(1, term.n - 1));
  if (expression.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  Query sub(q, 1);
  bool success = false;
  ORVEX_TRY(run_sub(sub, ctx, expression, &success));
  if (!success || !sub.found || sub.result_text == nullptr) return kHdoNotFound;
  uint32_t position = xrt_string_to_uint(sub.result_text);
  if (position == 0) return ORVEX_FAIL(kZeroPosition);
  *out_position = position;
  return kOk;
}

Status eval_name(Query& q, Context ctx, Span name_span, Span rest, bool values_only) {
  if (ctx.node == nullptr || name_span.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  TermText name;
  ORVEX_TRY(name.set(name_span));
  bool children = !values_only && has_child_named(ctx.node, name.get());
  Context target;
  const char* text = nullptr;

  if (rest.empty()) {
    bool any = false;
    for (uint32_t j = 0; !q.satisfied(); ++j) {
      Status status = target_at(ctx.node, name.get(), j, children, &target, &text);
      if (status.failed()) return status;
      if (!status.ok()) break;
      q.match(target, text, false);
      any = true;
    }
    return any ? kOk : kHdoNotFound;
  }

  if (rest[0] == '(') {
    if (q.requested != 1) return kHdoNotFound;
    Span position_term;
    Span remainder;
    ORVEX_TRY(split_term(rest, &position_term, &remainder));
    if (position_term[0] != '(' || position_term[position_term.n - 1] != ')') {
      return ORVEX_FAIL(kHdoPathSyntax);
    }
    uint32_t position = 0;
    ORVEX_TRY(eval_position(q, ctx, position_term, &position));
    ORVEX_TRY(target_at(ctx.node, name.get(), position - 1, children, &target, &text));
    if (remainder.empty()) {
      q.match(target, text, false);
      return kOk;
    }
    q.found = false;
    return eval(q, target, remainder);
  }

  bool any = false;
  for (uint32_t j = 0; !q.satisfied(); ++j) {
    Status status = target_at(ctx.node, name.get(), j, children, &target, &text);
    if (status.failed()) return status;
    if (!status.ok()) break;
    q.found = false;
    status = eval(q, target, rest);
    if (status.failed()) return status;
    if (!status.ok()) continue;
    any = true;
    // The rest only filtered: the child itself is the match.
    if (!q.found) q.match(target, text, false);
  }
  return any ? kOk : kHdoNotFound;
}

Status eval_attribute(Query& q, Context ctx, Span name_span, Span rest) {
  if (name_span.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  if (!rest.empty()) {
    if (rest[0] == '(') return ORVEX_FAIL(kHdoPathSyntax);
    ORVEX_TRY(eval(q, ctx, rest));
  }
  TermText key;
  ORVEX_TRY(key.set(name_span));
  const char* text = nullptr;
  Status status = kOk;
  if (ctx.node != nullptr) {
    status = xrt_hdo_attribute_get(ctx.node, key.get(), &text);
  } else {
    ScopedLock guard(ctx.value->lock);
    status = ctx.value->attributes == nullptr
                 ? Status(kHdoNotFound)
                 : xrt_stringmap_get(ctx.value->attributes, key.get(), 0, &text);
  }
  if (status.failed()) return status;
  if (!status.ok()) return kHdoNotFound;
  q.match(ctx, text, false);
  return kOk;
}

Status eval_variable(Query& q, Context ctx, Span name_span, Span rest) {
  if (name_span.empty() || q.variables == nullptr) return ORVEX_FAIL(kHdoPathSyntax);
  if (!rest.empty()) ORVEX_TRY(eval(q, ctx, rest));
  TermText name;
  ORVEX_TRY(name.set(name_span));
  XrtHdoValue* value = nullptr;
  Status status = value_at(q.variables, name.get(), 0, &value);
  if (status.failed()) return status;
  if (!status.ok() || value_text(value) == nullptr) return ORVEX_FAIL(kHdoPathSyntax);
  q.match(Context{nullptr, value}, value_text(value), false);
  return kOk;
}

Status eval_literal(Query& q, Context ctx, Span text) {
  if (q.requested > 1) return kHdoNotFound;
  ORVEX_TRY(q.literal.set(text));
  q.match(ctx, q.literal.get(), true);
  return kOk;
}

Status eval_negation(Query& q, Context ctx, Span term, Span rest) {
  if (term.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  Query sub(q, 1);
  bool success = false;
  ORVEX_TRY(run_sub(sub, ctx, term, &success));
  if (success) return kHdoNotFound;
  if (!rest.empty()) return eval(q, ctx, rest);
  return kOk;
}

Status eval_boolean(Query& q, Context ctx, Span term, Span rest) {
  Status status = kOk;
  // Every operand is checked before any is evaluated.
  for_each_operand(term, [&status](Span operand, char) {
    operand = trim(operand);
    if (operand.empty() || operand.n > kMaxOperand) {
      status = kHdoPathSyntax;
      return false;
    }
    return true;
  });
  if (!status.ok()) return ORVEX_FAIL(status);

  // Followed by more path, the expression only filters: its operands run as a sub-query.
  Query sub(q, 1);
  Query& target = rest.empty() ? q : sub;
  uint32_t matches = target.matches;
  bool found = target.found;
  bool truth = false;
  status = kOk;
  for_each_operand(term, [&](Span operand, char op) {
    target.matches = matches;
    target.found = found;
    bool success = false;
    if (rest.empty()) {
      status = eval(target, ctx, trim(operand));
      if (status.failed()) return false;
      success = status.ok();
    } else {
      status = run_sub(target, ctx, trim(operand), &success);
      if (status.failed()) return false;
    }
    truth = success;
    if (success && op == '|') return false;
    if (!success && op == '&') return false;
    return true;
  });
  if (status.failed()) return status;
  if (!truth) return kHdoNotFound;
  if (!rest.empty()) return eval(q, ctx, rest);
  return kOk;
}

Status eval_single(Query& q, Context ctx, Span term, Span rest) {
  switch (term[0]) {
    case '@':
      return eval_attribute(q, ctx, term.from(1), rest);
    case '%':
      return eval_variable(q, ctx, term.from(1), rest);
    case '$':
      return eval_name(q, ctx, term.from(1), rest, true);
    case '!':
      return eval_negation(q, ctx, term.from(1), rest);
    case '"':
    case '\'':
      return eval_literal(q, ctx, term.slice(1, term.n - 1));
    case '(': {
      uint32_t position = 0;
      ORVEX_TRY(eval_position(q, ctx, term, &position));
      q.position = position;
      if (!rest.empty()) return eval(q, ctx, rest);
      return kOk;
    }
    case '[':
      if (term[term.n - 1] != ']') return ORVEX_FAIL(kHdoPathSyntax);
      return eval_predicate(q, ctx, term, rest);
    default:
      break;
  }
  if (is_digit(term[0])) {
    size_t i = 0;
    uint64_t number = 0;
    while (i < term.n && is_digit(term[i])) {
      number = number * 10 + static_cast<uint64_t>(term[i] - '0');
      if (number > UINT32_MAX) number = UINT32_MAX;
      ++i;
    }
    if (i == term.n && number != 0) {
      if (!rest.empty()) return ORVEX_FAIL(kHdoPathSyntax);  // a literal must be the last term
      char digits[16];
      ORVEX_TRY(xrt_string_from_u32(static_cast<uint32_t>(number), digits, sizeof(digits)));
      return eval_literal(q, ctx, Span{digits, std::strlen(digits)});
    }
  }
  return eval_name(q, ctx, term, rest, false);
}

Status eval(Query& q, Context ctx, Span path) {
  EvaluationGuard guard(q.evaluation);
  if (guard.over_limit()) return ORVEX_FAIL(kHdoPathSyntax);
  if ((ctx.node == nullptr) == (ctx.value == nullptr) || path.empty())
    return ORVEX_FAIL(kHdoPathSyntax);
  if (path[0] == '/') {
    if (ctx.value != nullptr) return ORVEX_FAIL(kHdoPathSyntax);
    while (ctx.node != q.start) {
      XrtHdoNode* parent = nullptr;
      if (!xrt_hdo_parent_get(ctx.node, &parent).ok()) break;
      ctx.node = parent;
    }
    path = skip_slashes(path);
    if (path.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  }
  Span term;
  Span rest;
  ORVEX_TRY(split_term(path, &term, &rest));
  if (term.empty()) return ORVEX_FAIL(kHdoPathSyntax);
  if (is_boolean(term)) return eval_boolean(q, ctx, term, rest);
  return eval_single(q, ctx, term, rest);
}

}  // namespace

Status xrt_hdo_gpath_get(XrtHdoNode* node, const char* path, XrtHdoNode* variables, uint32_t index,
                         const char** out_text) {
  Status status = check_node(node);
  if (status.ok() && (path == nullptr || out_text == nullptr)) status = kHdoInvalidArg;
  if (status.ok() && variables != nullptr) status = check_node(variables);
  if (!status.ok()) return ORVEX_FAIL(status);
  // Index + 1 must stay a count of matches (all-ones would mean "count every match").
  if (index >= UINT32_MAX - 1) return kHdoNotFound;
  Evaluation evaluation;
  Query q(&evaluation, node, variables, index + 1);
  {
    ScopedLock guard(node->lock);
    status = eval(q, Context{node, nullptr}, Span{path, std::strlen(path)});
  }
  if (status.failed()) return status;
  // A literal result would be storage of this evaluation: it is not handed out.
  if (!status.ok() || q.matches != q.requested || !q.found || q.result_text == nullptr ||
      q.result_literal) {
    return kHdoNotFound;
  }
  *out_text = q.result_text;
  return kOk;
}

}  // namespace orvex

// gpath queries on a fixed tree: attributes, name steps and occurrences, positions, predicates
// with "*" and "!", negation, variables, values-only steps, literals, boolean expressions,
// absolute paths, syntax errors and the limits on operands, nesting and work.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/status_test.h"
#include "hdo/hdo_test_support.h"

namespace orvex::testing {
namespace {

constexpr const char* kDocument =
    "<LIST ver=\"2\">"
    "<FILEINFO IDENT=\"1\" kind=\"a\"><TITLE>One</TITLE><ARTIST>X</ARTIST>"
    "<TRACK n=\"1\">t1</TRACK></FILEINFO>"
    "<FILEINFO IDENT=\"2\" kind=\"b\"><TITLE>Two</TITLE><ARTIST>Y</ARTIST>"
    "<TAGS><TAG>rock</TAG><TAG>pop</TAG></TAGS></FILEINFO>"
    "<FILEINFO IDENT=\"3\"><TITLE>Three</TITLE><ARTIST>x</ARTIST><EMPTY/></FILEINFO>"
    "<NAME>list name</NAME><NAME>second name</NAME><NAME>third name</NAME>"
    "</LIST>";

class GpathTest : public HdoTest {
 protected:
  void SetUp() override {
    HdoTest::SetUp();
    ASSERT_OK(xrt_hdo_create_from_xml(kDocument, tree_.out(), nullptr));
    variables_ = make_node();
    ASSERT_EQ(set_text(variables_, "who", "Y"), 0u);
    ASSERT_EQ(set_text(variables_, "num", "2"), 0u);
    ASSERT_EQ(set_text(variables_, "notext", nullptr), 0u);
  }
  void TearDown() override {
    tree_.reset();
    variables_.reset();
    HdoTest::TearDown();
  }

  // The text found, or "<0x...>" with the status.
  std::string get(XrtHdoNode* node, const std::string& path, uint32_t index = 0,
                  bool with_variables = true) {
    const char* text = nullptr;
    Status status = xrt_hdo_gpath_get(node, path.c_str(),
                                      with_variables ? variables_.get() : nullptr, index, &text);
    if (!status.ok()) return "<" + hex(status.code()) + ">";
    return text == nullptr ? "<null>" : text;
  }

  NodeRef tree_;
  NodeRef variables_;
};

const std::string kNotFound = "<0x10110003>";
const std::string kSyntax = "<0x90110366>";

struct PathCase {
  const char* path;
  uint32_t index;
  std::string expected;
};

TEST_F(GpathTest, PathsOnTheRoot) {
  const PathCase cases[] = {
      // Attributes.
      {"@ver", 0, "2"},
      {"@VER", 0, "2"},
      {"@missing", 0, kNotFound},
      {"@ver", 1, kNotFound},
      // Name steps over values and children; occurrences.
      {"NAME", 0, "list name"},
      {"NAME", 1, "second name"},
      {"NAME", 2, "third name"},
      {"NAME", 3, kNotFound},
      {"name", 1, "second name"},
      {"FILEINFO", 0, kNotFound},  // a node has no text
      {"missing", 0, kNotFound},
      {"FILEINFO/TITLE", 0, "One"},
      {"FILEINFO/TITLE", 1, "Two"},
      {"FILEINFO/TITLE", 2, "Three"},
      {"FILEINFO/TITLE", 3, kNotFound},
      {"FILEINFO//TITLE", 1, "Two"},
      {"FILEINFO/@IDENT", 2, "3"},
      {"FILEINFO/TAGS/TAG", 1, "pop"},
      {"FILEINFO/TRACK/@n", 0, "1"},  // an attribute of a value
      // Positions.
      {"FILEINFO(2)/TITLE", 0, "Two"},
      {"FILEINFO(3)/@IDENT", 0, "3"},
      {"FILEINFO(4)/TITLE", 0, kNotFound},
      {"FILEINFO(2)/TITLE", 1, kNotFound},  // only the first occurrence
      {"FILEINFO(@ver)/TITLE", 0, "Two"},
      {"FILEINFO('3')/ARTIST", 0, "x"},
      {"NAME(2)", 0, "second name"},
      {"FILEINFO(2)", 0, kNotFound},
      {"FILEINFO('0')/TITLE", 0, "<0x90110003>"},
      {"FILEINFO(0)/TITLE", 0, kNotFound},  // "0" is no number literal: a name step
      {"FILEINFO(@missing)/TITLE", 0, kNotFound},
      // Predicates.
      {"FILEINFO[@IDENT=2]/TITLE", 0, "Two"},
      {"FILEINFO[@IDENT = '3']/TITLE", 0, "Three"},
      {"FILEINFO[@IDENT=\"1\"]/TITLE", 0, "One"},
      {"FILEINFO[@IDENT=4]/TITLE", 0, kNotFound},
      {"FILEINFO[ARTIST='x']/TITLE", 0, "One"},  // letter case ignored
      {"FILEINFO[ARTIST='x']/TITLE", 1, "Three"},
      {"FILEINFO[ARTIST='x']/TITLE", 2, kNotFound},
      {"FILEINFO[@kind=*]/TITLE", 0, "One"},
      {"FILEINFO[@kind=*]/TITLE", 1, "Two"},
      {"FILEINFO[@kind=*]/TITLE", 2, "Three"},  // "*" also holds when lhs finds nothing
      {"FILEINFO[@kind='*']/TITLE", 1, "Two"},
      {"FILEINFO[*=anything]/TITLE", 2, "Three"},
      {"FILEINFO[@kind=!]/TITLE", 0, "Three"},
      {"FILEINFO[@kind=!]/TITLE", 1, kNotFound},
      {"FILEINFO[@kind]/TITLE", 1, "Two"},
      {"FILEINFO[TAGS]/@IDENT", 0, "2"},
      {"FILEINFO[TAGS/TAG='pop']/@IDENT", 0, "2"},
      {"FILEINFO[TAGS/TAG='jazz']/@IDENT", 0, kNotFound},
      {"FILEINFO[TAGS/TAG=NAME]/@IDENT", 0, kNotFound},
      {"FILEINFO[@IDENT=%num]/TITLE", 0, "Two"},
      {"FILEINFO[ARTIST=%who]/@IDENT", 0, "2"},
      {"FILEINFO[/@ver=2]/TITLE", 0, "One"},  // absolute inside: from the query's start node
      {"FILEINFO[@IDENT=2]", 0, kNotFound},   // the match is a node
      {"FILEINFO/TRACK[@n=1]", 0, "t1"},      // the match is a text value
      {"[@ver=2]/NAME", 0, "list name"},
      {"[@ver=3]/NAME", 0, kNotFound},
      {"[@ver=2]", 0, kNotFound},  // succeeds without a result
      // Negation.
      {"FILEINFO[!@kind]/TITLE", 0, "Three"},
      {"FILEINFO[!EMPTY]/TITLE", 1, "Two"},
      {"FILEINFO[!!EMPTY]/TITLE", 0, "Three"},
      {"!NAME", 0, kNotFound},
      {"!missing", 0, kNotFound},
      {"!missing/NAME", 0, "list name"},
      // Variables and values-only steps.
      {"%who", 0, "Y"},
      {"$NAME", 1, "second name"},
      {"$FILEINFO", 0, kNotFound},
      // Literals are not handed out.
      {"'literal'", 0, kNotFound},
      {"\"literal\"", 0, kNotFound},
      {"42", 0, kNotFound},
      {"FILEINFO/'x'", 0, kNotFound},
      // Boolean expressions, left to right.
      {"@ver|@missing", 0, "2"},
      {"@missing|@ver", 0, "2"},
      {"@missing | @ver", 0, "2"},
      {"@missing&@ver", 0, kNotFound},
      {"@ver&NAME", 0, "list name"},
      {"@ver&NAME", 1, "second name"},
      {"@missing|@none", 0, kNotFound},
      {"FILEINFO[@IDENT=1]|[@IDENT=3]/TITLE", 1, "Three"},
      {"FILEINFO[@kind='b']|[@IDENT=3]/TITLE", 0, "Two"},
      {"FILEINFO[@kind='b']|[@IDENT=3]/TITLE", 1, "Three"},
      {"FILEINFO[@kind='b']|[@IDENT=3]/TITLE", 2, kNotFound},
      // Inside a predicate the right side runs from the first "=": here it is "1|@IDENT=3".
      {"FILEINFO[@IDENT=1|@IDENT=3]/TITLE", 0, "One"},
      {"FILEINFO[@IDENT=1|@IDENT=3]/TITLE", 1, kNotFound},
      {"FILEINFO[@IDENT=2]&[TAGS]/TITLE", 0, "Two"},
      // Syntax errors.
      {"", 0, kSyntax},
      {"/", 0, kSyntax},
      {"//", 0, kSyntax},
      {"[", 0, kSyntax},
      {"NAME[", 0, kSyntax},
      {"a]", 0, kSyntax},
      {"a)", 0, kSyntax},
      {"'open", 0, kSyntax},
      {"'x'/NAME", 0, kSyntax},
      {"42/NAME", 0, kSyntax},
      {"()", 0, kSyntax},
      {"[]", 0, kSyntax},
      {"[=x]", 0, kSyntax},
      {"@", 0, kSyntax},
      {"$", 0, kSyntax},
      {"!", 0, kSyntax},
      {"@ver|", 0, kSyntax},
      {"|@ver", 0, kSyntax},
      {"@ver(1)", 0, kSyntax},
      {"[FILEINFO='x']", 0, kSyntax},    // the left side finds a node: no text to compare
      {"FILEINFO/TITLE/x", 0, kSyntax},  // a name step inside a value
      {"FILEINFO/TITLE//x", 0, kSyntax},
      {"%missing", 0, kSyntax},
      {"%notext", 0, kSyntax},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(get(tree_, c.path, c.index), c.expected) << "\"" << c.path << "\" #" << c.index;
  }
}

TEST_F(GpathTest, VariablesNeedAVariablesNode) {
  EXPECT_EQ(get(tree_, "%who", 0, false), kSyntax);
  EXPECT_EQ(get(tree_, "FILEINFO[@IDENT=%num]/TITLE", 0, false), kSyntax);
}

TEST_F(GpathTest, StartNodeBoundsAbsolutePaths) {
  NodeRef second;
  ASSERT_OK(xrt_hdo_child_get(tree_, "FILEINFO", 1, second.out()));
  EXPECT_EQ(get(second, "@IDENT"), "2");
  EXPECT_EQ(get(second, "/@IDENT"), "2");  // the start node is the top
  EXPECT_EQ(get(second, "/NAME"), kNotFound);
  EXPECT_EQ(get(second, "TAGS/TAG", 1), "pop");
  EXPECT_EQ(get(second, "TAGS[/@IDENT=2]/TAG", 0), "rock");
  NodeRef empty;
  ASSERT_OK(xrt_hdo_child_get(tree_, "FILEINFO", 2, empty.out()));
  NodeRef leaf;
  ASSERT_OK(xrt_hdo_child_get(empty, "EMPTY", 0, leaf.out()));
  EXPECT_EQ(get(leaf, "@IDENT"), kNotFound);  // a node without attributes
}

TEST_F(GpathTest, TextStaysValidWhileTheTreeLives) {
  const char* text = nullptr;
  ASSERT_OK(xrt_hdo_gpath_get(tree_, "FILEINFO(2)/TITLE", nullptr, 0, &text));
  NodeRef copy;
  ASSERT_OK(xrt_hdo_copy(tree_, copy.out(), true));
  EXPECT_STREQ(text, "Two");
  const char* from_copy = nullptr;
  ASSERT_OK(xrt_hdo_gpath_get(copy, "FILEINFO(2)/TITLE", nullptr, 0, &from_copy));
  EXPECT_EQ(from_copy, text);  // the copy shares the value object
}

TEST_F(GpathTest, BooleanOperandsLongerThan127BytesAreRefused) {
  std::string name126(126, 'a');
  std::string name127(127, 'a');
  EXPECT_EQ(get(tree_, "@ver|@" + name126), "2");             // 127-byte operand
  EXPECT_EQ(get(tree_, "@ver|@" + name127), kSyntax);         // 128 bytes
  EXPECT_EQ(get(tree_, "@" + name127 + "|@ver"), kSyntax);    // also when it comes first
  EXPECT_EQ(get(tree_, "@" + name127 + name127), kNotFound);  // a single term has no limit
  EXPECT_EQ(get(tree_, "FILEINFO[@" + name127 + name127 + "='1']/TITLE"), kNotFound);
}

TEST_F(GpathTest, NestingAndWorkAreBounded) {
  // Deep nesting is refused instead of exhausting the stack.
  std::string nested = std::string(300, '[') + "@ver" + std::string(300, ']');
  EXPECT_EQ(get(tree_, nested), kSyntax);
  std::string negations = std::string(5000, '!') + "@ver";
  EXPECT_EQ(get(tree_, negations), kSyntax);
  std::string steps;
  for (int i = 0; i < 150; ++i) steps += "a/";
  steps += "b";
  EXPECT_EQ(get(tree_, steps), kNotFound);  // 150 steps are fine
  // Steps recurse only as far as the tree goes.
  std::string many_steps;
  for (int i = 0; i < 5000; ++i) many_steps += "FILEINFO/";
  EXPECT_EQ(get(tree_, many_steps + "TITLE"), kNotFound);
  std::string chain;
  for (int i = 0; i < 400; ++i) chain += "<a>";
  chain += "x";
  for (int i = 0; i < 400; ++i) chain += "</a>";
  NodeRef deep;
  ASSERT_OK(xrt_hdo_create_from_xml(chain.c_str(), deep.out(), nullptr));
  std::string path150;
  for (int i = 0; i < 150; ++i) path150 += "a/";
  EXPECT_EQ(get(deep, path150 + "@none"), kNotFound);
  std::string path398;
  for (int i = 0; i < 397; ++i) path398 += "a/";
  EXPECT_EQ(get(deep, path398 + "a"), kSyntax);
  // Predicates that start again from the top multiply the work at every level; past a bound
  // the query is refused.
  std::string costly = "@none";
  for (int i = 0; i < 30; ++i) costly = "/FILEINFO[" + costly + "]";
  EXPECT_EQ(get(tree_, costly.substr(1)), kSyntax);
  std::string cheap = "@kind";
  for (int i = 0; i < 30; ++i) cheap = "/FILEINFO[" + cheap + "]";
  EXPECT_EQ(get(tree_, cheap.substr(1) + "/@IDENT"), "1");
}

TEST_F(GpathTest, BadArguments) {
  const char* text = "untouched";
  EXPECT_STATUS(xrt_hdo_gpath_get(nullptr, "@ver", nullptr, 0, &text), kHdoInvalidArg);
  EXPECT_STATUS(xrt_hdo_gpath_get(tree_, nullptr, nullptr, 0, &text), kHdoInvalidArg);
  EXPECT_STATUS(xrt_hdo_gpath_get(tree_, "@ver", nullptr, 0, nullptr), kHdoInvalidArg);
  XrtHdoNode fake;
  fake.tag = 0;
  EXPECT_STATUS(xrt_hdo_gpath_get(&fake, "@ver", nullptr, 0, &text), kHdoWrongTag);
  EXPECT_STATUS(xrt_hdo_gpath_get(tree_, "@ver", &fake, 0, &text), kHdoWrongTag);
  EXPECT_STATUS(xrt_hdo_gpath_get(tree_, "NAME", nullptr, UINT32_MAX, &text), kHdoNotFound);
  EXPECT_STATUS(xrt_hdo_gpath_get(tree_, "NAME", nullptr, UINT32_MAX - 1, &text), kHdoNotFound);
  EXPECT_STREQ(text, "untouched");
}

TEST_F(GpathTest, SyntaxErrorsAreLoggedNotFoundIsNot) {
  manager_.clear_logs();
  EXPECT_EQ(get(tree_, "@missing"), kNotFound);
  EXPECT_TRUE(manager_.logs().empty());
  EXPECT_EQ(get(tree_, "[]"), kSyntax);
  std::vector<LogRecord> logs = manager_.logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0].unit, "xrt_hdo_gpath");
  EXPECT_STATUS(logs[0].package_word, kHdoPathSyntax);
}

TEST_F(GpathTest, LongNamesUseAnAllocatedBuffer) {
  std::string name(200, 'n');
  ASSERT_EQ(set_text(tree_, name.c_str(), "long"), 0u);
  EXPECT_EQ(get(tree_, name), "long");
  EXPECT_EQ(get(tree_, "$" + name), "long");
  EXPECT_EQ(get(tree_, "[" + name + "='LONG']/@ver"), "2");
}

}  // namespace
}  // namespace orvex::testing

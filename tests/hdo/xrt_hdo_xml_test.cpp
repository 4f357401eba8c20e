// HDO trees from XML: the builder's rules on a table of documents, failures that leave nothing
// behind, the stream form, every allocation made to fail, and very deep documents.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/status_test.h"
#include "hdo/hdo_test_support.h"
#include "hdo/xrt_xml.h"
#include "manager/quor_manager_testing.h"
#include "support/xrt_string.h"

namespace orvex::testing {
namespace {

// Feeds XML text to the HDO builder and compares the tree it returns, as printed by dump(), with
// an expected string. One table of documents runs through both the text form and the stream form,
// so the two have to agree row by row. The failure tests compare the manager's live block count
// before and after, or make allocations fail one at a time, to show that a failed build leaves no
// tree behind. The last tests build very deep and very wide documents. A tree that was built is
// released by its test, and a root name is freed apart from it.
struct BuildCase {
  const char* document;
  const char* root_name;
  // The exact dump() text: "@" marks an attribute, braces hold a node, and brackets hold the
  // attributes of a text value.
  const char* tree;
};

// Rows are compared as whole strings, so child order and spelling count. In the row with k, k and
// K the result is the single attribute @k=3: names match without regard to case, the first
// spelling stays and the last value wins.
const BuildCase kBuildCases[] = {
    // A root holding only text: one value named after the root.
    {"<A>text</A>", "A", "{ A=\"text\"}"},
    // Leaf elements become values, not nodes.
    {"<R><A>t</A></R>", "R", "{ A=\"t\"}"},
    {"<R><A k=\"v\">t</A></R>", "R", "{ A=\"t\"[ @k=v ]}"},
    // Elements with children become nodes carrying their attributes.
    {"<R><N k=\"v\"><A>t</A></N></R>", "R", "{ N:{ @k=v A=\"t\"}}"},
    // Empty elements, written either way, become empty nodes.
    {"<R><E/><S>   </S></R>", "R", "{ E:{} S:{}}"},
    {"<R><E k=\"1\"/></R>", "R", "{ E:{ @k=1}}"},
    // Attributes of the root go to the root node (or to its text value).
    {"<R a=\"1\" b=\"2\"><x>1</x></R>", "R", "{ @a=1 @b=2 x=\"1\"}"},
    {"<R a=\"1\"/>", "R", "{ @a=1}"},
    {"<R a=\"1\">t</R>", "R", "{ R=\"t\"[ @a=1 ]}"},
    {"<R></R>", "R", "{}"},
    // References are decoded in texts and attribute values; unknown ones stay as written.
    {"<R><T>A &amp; &#x41;&#66;</T></R>", "R", "{ T=\"A & AB\"}"},
    {"<R><T>&#; &foo; &#x;</T></R>", "R", "{ T=\"&#; &foo; &#x;\"}"},
    {"<R><E k=\"&lt;&quot;&apos;\"/></R>", "R", "{ E:{ @k=<\"'}}"},
    {"<R><E k=\"1\" k=\"2\" K=\"3\"/></R>", "R", "{ E:{ @k=3}}"},
    {"<R><E k=\"\"/></R>", "R", "{ E:{ @k=}}"},
    // Text keeps its trailing white space only.
    {"<R><T>  x  </T></R>", "R", "{ T=\"x  \"}"},
    // Several elements of one name, in order; nesting.
    {"<L><F i=\"1\"><T>a</T></F><F i=\"2\"><T>b</T><T>c</T></F></L>", "L",
     "{ F:{ @i=1 T=\"a\"} F:{ @i=2 T=\"b\" T=\"c\"}}"},
    {"<a><b><c><d>x</d></c><e/></b></a>", "a", "{ b:{ c:{ d=\"x\"} e:{}}}"},
    // Whatever follows the root is not read.
    {"<R><T>x</T></R> <<<not xml", "R", "{ T=\"x\"}"},
    {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- list -->\n<R><T>x</T></R>", "R",
     "{ T=\"x\"}"},
    // Mixed content is outside the builder's rules: the texts land on the parent.
    {"<R><M>text<C>x</C></M></R>", "R", "{ M=\"text\" C=\"x\"}"},
    // Non-ASCII and control bytes in texts pass through.
    {"<R><T>\xC3\xA9\x01</T></R>", "R", "{ T=\"\xC3\xA9\x01\"}"},
};

using HdoXmlTest = HdoTest;

TEST_F(HdoXmlTest, BuilderRules) {
  for (const BuildCase& c : kBuildCases) {
    XrtHdoNode* root = nullptr;
    char* name = nullptr;
    // ASSERT ends the test here, since dump() and the release below need a root that was really
    // built.
    ASSERT_OK(xrt_hdo_create_from_xml(c.document, &root, &name)) << c.document;
    EXPECT_STREQ(name, c.root_name) << c.document;
    EXPECT_EQ(dump(root), c.tree) << c.document;
    // The name is a string of its own, not part of the tree, so releasing the root would not free
    // it.
    xrt_string_free(name);
    EXPECT_OK(xrt_hdo_release(root));
  }
}

TEST_F(HdoXmlTest, StreamFormBuildsTheSameTrees) {
  for (const BuildCase& c : kBuildCases) {
    XrtStream* stream = nullptr;
    // The length leaves out the terminating NUL, so the stream ends right after the last byte of
    // the document.
    ASSERT_OK(xrt_stream_create_memory(c.document, std::strlen(c.document), &stream));
    XrtHdoNode* root = nullptr;
    // Null for the name output is accepted: a caller that doesn't need the root's name has nothing
    // to free.
    ASSERT_OK(xrt_hdo_create_from_xml_stream(stream, &root, nullptr)) << c.document;
    EXPECT_EQ(dump(root), c.tree) << c.document;
    EXPECT_OK(xrt_hdo_release(root));
    EXPECT_OK(xrt_stream_destroy(stream));
  }
}

TEST_F(HdoXmlTest, FailedDocumentsCreateNothing) {
  struct Case {
    const char* document;
    uint32_t status;
  };
  // Several of these fail late. In the last row </R> arrives while E is still open, after E and T
  // have been read, so a partly built tree has to be given up.
  const Case cases[] = {
      {"<R><T>x</T>", kXmlSyntaxError},
      {"<R><T>x</t></R>", kXmlSyntaxError},
      {"<R a='1'/>", kXmlBadByte},
      {"<R><!-- open", kXmlOpenComment},
      {"<R><!x></R>", kXmlBadMarkup},
      {"text", kXmlSyntaxError},
      {"<R><E k=\"1\"><T>x</T></R>", kXmlSyntaxError},
  };
  // Taken once before the loop, so a block left behind by one document makes the check fail for
  // that document and for those after it.
  uint64_t before = quor_manager_testing_live_blocks();
  for (const Case& c : cases) {
    // A marker that is compared but not dereferenced. Starting from null could not tell an output
    // left alone from one that was set to null.
    XrtHdoNode* root = reinterpret_cast<XrtHdoNode*>(0x1);
    char* name = reinterpret_cast<char*>(0x1);
    EXPECT_STATUS(xrt_hdo_create_from_xml(c.document, &root, &name), c.status) << c.document;
    EXPECT_EQ(root, reinterpret_cast<XrtHdoNode*>(0x1));
    EXPECT_EQ(name, reinterpret_cast<char*>(0x1));
    EXPECT_EQ(quor_manager_testing_live_blocks(), before) << c.document;
  }
}

TEST_F(HdoXmlTest, ArgumentsAreChecked) {
  XrtHdoNode* root = nullptr;
  EXPECT_STATUS(xrt_hdo_create_from_xml(nullptr, &root, nullptr), kXmlInvalidArg);
  EXPECT_STATUS(xrt_hdo_create_from_xml("", &root, nullptr), kXmlInvalidArg);
  // A missing root output is reported with the HDO status, while a missing or empty document gets
  // the XML one.
  EXPECT_STATUS(xrt_hdo_create_from_xml("<a/>", nullptr, nullptr), kHdoInvalidArg);
  EXPECT_STATUS(xrt_hdo_create_from_xml_stream(nullptr, &root, nullptr), kXmlInvalidArg);
  EXPECT_EQ(root, nullptr);
}

TEST_F(HdoXmlTest, EveryAllocationFailureLeavesNothing) {
  const char* document =
      "<?xml version=\"1.0\"?><FILEINFO_LIST><FILEINFO IDENT=\"1\" SRC=\"a&amp;b\">"
      "<TITLE lang=\"en\">A &lt;B&gt;</TITLE><EMPTY/><SUB><X>1</X></SUB></FILEINFO>"
      "<FILEINFO IDENT=\"2\"><TITLE>C</TITLE></FILEINFO></FILEINFO_LIST>";
  const std::string expected =
      "{ FILEINFO:{ @IDENT=1 @SRC=a&b TITLE=\"A <B>\"[ @lang=en ] EMPTY:{} SUB:{ X=\"1\"}} "
      "FILEINFO:{ @IDENT=2 TITLE=\"C\"}}";
  XrtHdoNode* root = nullptr;
  char* name = nullptr;
  // The first function makes one attempt, the second checks its result, and cleanup puts root and
  // name back to null for the next attempt.
  uint64_t injected = for_each_alloc_failure(
      [&] { return xrt_hdo_create_from_xml(document, &root, &name).code(); },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          // The failing allocation may belong to the tree or to the XML reader, and each reports
          // its own status.
          EXPECT_TRUE(step.status == kHdoNoMemory || step.status == kXmlNoMemory)
              << "allocation " << step.n << ": " << hex(step.status);
          EXPECT_EQ(root, nullptr);
          EXPECT_EQ(name, nullptr);
        } else {
          // Guards the dump below, which needs a root.
          ASSERT_EQ(step.status, 0u);
          EXPECT_EQ(dump(root), expected);
          EXPECT_STREQ(name, "FILEINFO_LIST");
        }
      },
      {.cleanup = [&] {
        if (root != nullptr) {
          EXPECT_OK(xrt_hdo_release(root));
        }
        xrt_string_free(name);
        // Without this reset a later failed attempt would see the old pointer, fail its null check
        // and release the same tree twice.
        root = nullptr;
        name = nullptr;
      }});
  // Keeps the test from passing without having tried anything: the document must need more than 20
  // allocations.
  EXPECT_GT(injected, 20u);
}

TEST_F(HdoXmlTest, StreamFormUnderEveryAllocationFailure) {
  const char* document = "<R><N k=\"v\"><A>t</A><A>u</A></N><E/></R>";
  XrtHdoNode* root = nullptr;
  uint64_t injected = for_each_alloc_failure(
      [&] {
        XrtStream* stream = nullptr;
        Status status = xrt_stream_create_memory(document, std::strlen(document), &stream);
        // Creating the stream can be the step that fails; its status is then kept and the build is
        // skipped.
        if (status.ok()) status = xrt_hdo_create_from_xml_stream(stream, &root, nullptr);
        // Runs on every attempt, with a null stream if creation failed. Its own status is dropped
        // so that the one under test is returned.
        xrt_stream_destroy(stream).ignore();
        return status.code();
      },
      [&](const AllocFailureStep& step) {
        if (step.injected) {
          // The failure can come from the stream as well as the build, so only the top bit, which
          // marks a failure, is checked.
          EXPECT_NE(step.status & 0x80000000u, 0u) << "allocation " << step.n;
          EXPECT_EQ(root, nullptr);
        } else {
          ASSERT_EQ(step.status, 0u);
          EXPECT_EQ(dump(root), "{ N:{ @k=v A=\"t\" A=\"u\"} E:{}}");
        }
      },
      {.cleanup = [&] {
        if (root != nullptr) {
          EXPECT_OK(xrt_hdo_release(root));
        }
        root = nullptr;
      }});
  EXPECT_GT(injected, 10u);
}

TEST_F(HdoXmlTest, DeepDocumentBuildsAndFreesWithoutRecursion) {
  constexpr int kDepth = 100000;
  std::string document;
  for (int i = 0; i < kDepth; ++i) document += "<e>";
  document += "leaf";
  for (int i = 0; i < kDepth; ++i) document += "</e>";
  uint64_t before = quor_manager_testing_live_blocks();
  XrtHdoNode* root = nullptr;
  ASSERT_OK(xrt_hdo_create_from_xml(document.c_str(), &root, nullptr));
  // The root stands for the outer element, the innermost becomes a value: depth - 2 nodes below.
  int levels = 0;
  XrtHdoNode* node = root;
  for (;;) {
    XrtHdoNode* child = nullptr;
    // The child is borrowed. It is not released here, and a reference left over would keep the
    // tree alive and upset the final block count.
    if (!xrt_hdo_child_get_by_index(node, 0, nullptr, &child).ok()) break;
    node = child;
    ++levels;
  }
  // With three nested elements the outer one is the root, the middle one a node and the inner one
  // a value, giving 3 - 2 = 1 level. Here it is 99998.
  EXPECT_EQ(levels, kDepth - 2);
  EXPECT_EQ(text_of(node, "e"), "leaf");
  // The deepest node shares the root's counter, so a reference on either one is counted for the
  // whole tree.
  EXPECT_EQ(node->tree_counter, root->tree_counter);
  // A deep copy and the release of both trees walk without recursion too.
  XrtHdoNode* copy = nullptr;
  ASSERT_OK(xrt_hdo_copy(root, &copy, true));
  // The original goes first, so the copy must own all it needs when it is released in turn.
  EXPECT_OK(xrt_hdo_release(root));
  EXPECT_OK(xrt_hdo_release(copy));
  EXPECT_EQ(quor_manager_testing_live_blocks(), before);
}

TEST_F(HdoXmlTest, ManyElementsUnderOneParent) {
  constexpr int kCount = 20000;
  std::string document = "<FILEINFO_LIST>";
  for (int i = 0; i < kCount; ++i) {
    document += "<FILEINFO IDENT=\"" + std::to_string(i) + "\"><TITLE>t" + std::to_string(i) +
                "</TITLE></FILEINFO>";
  }
  document += "</FILEINFO_LIST>";
  XrtHdoNode* root = nullptr;
  ASSERT_OK(xrt_hdo_create_from_xml(document.c_str(), &root, nullptr));
  uint32_t count = 0;
  ASSERT_OK(xrt_hdo_child_count(root, "FILEINFO", &count));
  EXPECT_EQ(count, static_cast<uint32_t>(kCount));
  XrtHdoNode* last = nullptr;
  // Indexes start at 0, so the last of 20000 children is 19999, the number its IDENT and title
  // carry.
  ASSERT_OK(xrt_hdo_child_get_by_index(root, kCount - 1, nullptr, &last));
  const char* ident = nullptr;
  ASSERT_OK(xrt_hdo_attribute_get(last, "IDENT", &ident));
  EXPECT_STREQ(ident, "19999");
  EXPECT_EQ(text_of(last, "TITLE"), "t19999");
  // Comes after the checks because ident is read from the tree without being freed here.
  EXPECT_OK(xrt_hdo_release(root));
}

}  // namespace
}  // namespace orvex::testing

/*
 * Pins down a lenient XML reader that works on raw code page bytes. Loading builds a tree of
 * element and text nodes below an unnamed root, with names held as atoms that can be compared
 * directly. The getters convert to wide text, trim it and report whether there was something to
 * return. A wrong end tag fails the load, while truncated input is accepted with what was read so
 * far. A document can be loaded repeatedly and each load replaces the tree, so nodes have to be
 * fetched again afterwards.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/updateinfo/tvs_xml.h"
#include "common/updateinfo/url_type_map.h"
#include "platform/codepage.h"
#include "platform/temp_file.h"
#include "support/test_root.h"
#include "updateinfo/xml_test_support.h"

namespace {

using xml_test::DumpDocument;

// The tree is compared for failed loads too, since nodes built before the error stay in the
// document. In the notation, a{b=1}("x") is an element a with attribute b and a text child x.
struct ParseCase {
  const char* name;
  std::string input;
  bool ok;
  std::string tree;  // DumpDocument of the result
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, BuildsTheTree) {
  const ParseCase& c = GetParam();
  CTvsXmlDocument doc;
  EXPECT_EQ(doc.LoadFromMemory(c.input), c.ok) << c.input;
  EXPECT_EQ(DumpDocument(doc), c.tree) << c.input;
}

// A slash ends an element even without the closing bracket, so in SlashWithoutGreater the rest
// becomes top-level text. CdataIsNotUnderstood fails because the section is taken for a start tag
// that the next end tag does not match. The two rows with a NUL pass explicit lengths, 13 and 12,
// since a plain literal would be cut before the reader saw it. The first field becomes part of the
// test name, so it must be unique and free of punctuation.
INSTANTIATE_TEST_SUITE_P(
    Grammar, ParseTable,
    ::testing::Values(
        ParseCase{"InnerWhiteSpaceStays", "<a>  x  y  </a>", true, "a(\"x  y\")"},
        ParseCase{"BlankTextMakesNoNode", "<a>   </a>", true, "a"},
        ParseCase{"LineBreaksInsideTextStay", "<a>\r\n x\r\n y \n</a>", true, "a(\"x\r\n y\")"},
        ParseCase{"DeclarationIsATextNode", "<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\r\n<r/>", true,
                  "\"<?xml version=\"1.0\" encoding=\"Shift_JIS\"?>\" r"},
        ParseCase{"UnterminatedInstructionRunsToTheEnd", "<r><?pi x", true, "r(\"<?pi x\")"},
        ParseCase{"InstructionRightAfterText", "<r>x<?pi a?></r>", true, "r(\"x\" \"<?pi a?>\")"},
        ParseCase{"InstructionRightAfterTextWithEntity", "<r>x&amp;<?pi?></r>", true, "r(\"x&\" \"<?pi?>\")"},
        ParseCase{"InstructionRightAfterTopLevelText", "t<?xml?><r/>", true, "\"t\" \"<?xml?>\" r"},
        ParseCase{"UnterminatedInstructionRightAfterText", "<r>x<?pi", true, "r(\"x\" \"<?pi\")"},
        ParseCase{"CommentMakesNoNode", "<a><!-- note --><b/></a>", true, "a(b)"},
        ParseCase{"CommentWithMarkupInside", "<a><!-- <b> > -- ><c/></a>", true, "a(c)"},
        ParseCase{"UnterminatedComment", "<a><!-- x", true, "a"},
        ParseCase{"FiveEntitiesInText", "<a>&amp;&lt;&gt;&apos;&quot;</a>", true, "a(\"&<>'\"\")"},
        ParseCase{"OtherReferencesStayAsWritten", "<a>&#65;&copy;&amp&AMP;</a>", true, "a(\"&#65;&copy;&amp&AMP;\")"},
        ParseCase{"DoubleAmpersand", "<a>&&amp;;</a>", true, "a(\"&&;\")"},
        ParseCase{"EntitiesInValues", "<a b=\"&lt;&amp;x&quot;\" c='&apos;'/>", true, "a{b=<&x\",c='}"},
        ParseCase{"EntitiesInNames", "<a&amp;b>t</a&amp;b>", true, "a&b(\"t\")"},
        ParseCase{"SingleQuotesKeepDoubleQuote", "<a b='say \"hi\"'/>", true, "a{b=say \"hi\"}"},
        ParseCase{"DoubleQuotesKeepQuoteGreaterSlash", "<a b=\"it's > / ok\"/>", true, "a{b=it's > / ok}"},
        ParseCase{"UnquotedValueOpensContent", "<a b=5>t</a>", true, "a{b=5}(\"t\")"},
        ParseCase{"UnquotedValueEndsEmptyElement", "<a b=5/><c/>", true, "a{b=5} c"},
        ParseCase{"UnquotedValueStopsAtSpace", "<a b=5 c=6></a>", true, "a{b=5,c=6}"},
        ParseCase{"RepeatedAttributeKeepsLast", "<a b=\"1\" c=\"x\" b=\"2\"/>", true, "a{b=2,c=x}"},
        ParseCase{"ValuesAreNotTrimmed", "<a b=\"  x \"/>", true, "a{b=  x }"},
        ParseCase{"SpacesAroundEquals", "<a\r\n\tb = \"1\"\n c =2 />", true, "a{b=1,c=2}"},
        ParseCase{"AttributeWithoutEquals", "<a b c>x</a>", true, "a{b=c}(\"x\")"},
        ParseCase{"AttributesWithoutSpaceBetween", "<a b=\"1\"c=\"2\"/>", true, "a{b=1,c=2}"},
        ParseCase{"EmptyElementConsumesGreater", "<a/><b />", true, "a b"},
        ParseCase{"SlashWithoutGreater", "<a/b>", true, "a \"b>\""},
        ParseCase{"EndTagWithSpaces", "<a>x</a  ><b></ b\t>", true, "a(\"x\") b"},
        ParseCase{"MismatchedEndTagFails", "<a><b></a>", false, "a(b)"},
        ParseCase{"EndTagIsCaseSensitive", "<a></A>", false, "a"},
        ParseCase{"UnclosedElementsAreAccepted", "<a><b>", true, "a(b)"},
        ParseCase{"UnclosedWithText", "<a>text", true, "a(\"text\")"},
        ParseCase{"EndTagAtTopLevelFails", "</a>", false, ""},
        ParseCase{"ExtraEndTagFails", "<a></a></a>", false, "a"},
        ParseCase{"SecondTopLevelElement", "<a/><b>x</b>", true, "a b(\"x\")"},
        ParseCase{"TopLevelText", "hello <a/>", true, "\"hello\" a"},
        ParseCase{"NulEndsTheInput", std::string("<a>x\0</a><b/>", 13), true, "a(\"x\")"},
        ParseCase{"NulInsideAValue", std::string("<a b=\"x\0y\"/>", 12), true, "a{b=x}"},
        ParseCase{"CdataIsNotUnderstood", "<a><![CDATA[x]]></a>", false, "a(![CDATA[x]])"},
        ParseCase{"EmptyInput", "", true, ""},
        ParseCase{"TruncatedInTag", "<a><b c=\"1", true, "a(b{c=1})"},
        ParseCase{"TruncatedAfterName", "<a><b", true, "a(b)"},
        ParseCase{"TruncatedInEndTag", "<a>x</a", true, "a(\"x\")"}),
    [](const ::testing::TestParamInfo<ParseCase>& info) { return std::string(info.param.name); });

TEST(XmlReader, NamesAreInternedAndCaseSensitive) {
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromMemory("<r><m id='1'/><m id='2'/><M/></r>"));
  const CTvsXmlNode* r = doc.FindPath(doc.GetRoot(), std::string_view("r"));
  ASSERT_NE(r, nullptr);
  const CTvsXmlNode* m1 = r->GetFirstChild();
  const CTvsXmlNode* m2 = m1->GetNextSibling();
  const CTvsXmlNode* big = m2->GetNextSibling();
  // Equal names share one atom, so comparing atoms replaces comparing strings. The upper-case M
  // gets an atom of its own.
  EXPECT_EQ(m1->GetName(), m2->GetName());
  EXPECT_EQ(m1->GetName(), doc.GetAtom(std::string_view("m")));
  EXPECT_EQ(m1->GetName(), doc.GetAtom(L"m"));
  EXPECT_NE(m1->GetName(), big->GetName());
  EXPECT_EQ(m1->GetFirstAttribute()->name, m2->GetFirstAttribute()->name);
  // Asking for a new name creates it; asking again gives the same atom.
  CTvsAtom fresh = doc.GetAtom(std::string_view("never-seen"));
  EXPECT_EQ(fresh, doc.GetAtom(std::string_view("never-seen")));
  EXPECT_NE(fresh, m1->GetName());
}

TEST(XmlReader, NavigationLinks) {
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromMemory("<r><a/>t<b/></r>"));
  const CTvsXmlNode* r = doc.GetRoot()->GetFirstChild();
  EXPECT_EQ(r->GetParent(), doc.GetRoot());
  // Text nodes count as children: a, t and b make 3.
  EXPECT_EQ(r->GetChildCount(), 3u);
  const CTvsXmlNode* a = r->GetFirstChild();
  const CTvsXmlNode* t = a->GetNextSibling();
  const CTvsXmlNode* b = r->GetLastChild();
  EXPECT_EQ(t->GetNextSibling(), b);
  EXPECT_EQ(b->GetPreviousSibling(), t);
  EXPECT_EQ(a->GetPreviousSibling(), nullptr);
  EXPECT_TRUE(t->IsText());
  // Text nodes are named #text, whereas the root above the document element has a null name.
  EXPECT_EQ(t->GetName(), doc.GetAtom(std::string_view("#text")));
  EXPECT_EQ(doc.GetRoot()->GetName(), nullptr);
  // One child is its parent's first and last; the root has no siblings.
  const CTvsXmlNode* only = doc.GetRoot()->GetFirstChild();
  EXPECT_EQ(doc.GetRoot()->GetLastChild(), only);
  EXPECT_EQ(only->GetPreviousSibling(), nullptr);
  EXPECT_EQ(only->GetNextSibling(), nullptr);
  EXPECT_EQ(doc.GetRoot()->GetPreviousSibling(), nullptr);
  EXPECT_EQ(a->GetLastChild(), nullptr);
  EXPECT_EQ(a->GetChildCount(), 0u);
}

// A text node answers no attribute and an element no text, whatever the
// other kind of node holds.
TEST(XmlReader, TextAndAttributesKeptApart) {
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromMemory("<r x=\"1\">text<e y=\"2\"/>more</r>"));
  const CTvsXmlNode* r = doc.GetRoot()->GetFirstChild();
  const CTvsAtom x = doc.GetAtom(std::string_view("x"));
  std::string_view value;
  ASSERT_TRUE(r->FindAttribute(x, &value));
  EXPECT_EQ(value, "1");
  EXPECT_FALSE(r->IsText());
  // The text belongs to child nodes, so the element itself answers with an empty string and not
  // with the text before e.
  EXPECT_EQ(r->GetRawText(), "");
  for (const CTvsXmlNode* t : {r->GetFirstChild(), r->GetLastChild()}) {
    ASSERT_TRUE(t->IsText());
    EXPECT_EQ(t->GetFirstAttribute(), nullptr);
    EXPECT_FALSE(t->FindAttribute(x, &value));
    EXPECT_EQ(t->GetFirstChild(), nullptr);
  }
  EXPECT_EQ(r->GetFirstChild()->GetRawText(), "text");
  EXPECT_EQ(r->GetLastChild()->GetRawText(), "more");
  EXPECT_EQ(r->GetLastChild()->GetPreviousSibling()->GetFirstAttribute()->View(), "2");
}

TEST(XmlReader, FindPathWalksFirstMatches) {
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFromMemory("<?xml version=\"1.0\"?><r><a><b>1</b></a><a><b>2</b><c/></a></r>"));
  std::wstring text;
  CTvsXmlNode* b = doc.FindPath(doc.GetRoot(), L"r\\a\\b");
  ASSERT_NE(b, nullptr);
  ASSERT_TRUE(CTvsXmlDocument::GetText(b, text));
  EXPECT_EQ(text, L"1");
  EXPECT_EQ(doc.FindPath(doc.GetRoot(), L"r\\a\\c"), nullptr);  // only the first a is walked
  EXPECT_EQ(doc.FindPath(doc.GetRoot(), L"x"), nullptr);
  EXPECT_EQ(doc.FindPath(nullptr, L"r"), nullptr);
  EXPECT_EQ(doc.FindPath(doc.GetRoot(), std::string(1024, 'r')), nullptr);
  CTvsXmlNode* r = doc.FindPath(doc.GetRoot(), L"r");
  // The path starts below the given node, so from r the first step is a.
  EXPECT_EQ(doc.FindPath(r, L"a"), r->GetFirstChild());
}

TEST(XmlReader, GetAttributeTrimsAsciiWhiteSpace) {
  CTvsXmlDocument doc;
  // The tree keeps these values as written; trimming happens in GetAttribute. It leaves nothing of
  // two and empty, and just v of ctl, whose ends hold control characters that count as white
  // space.
  ASSERT_TRUE(doc.LoadFromMemory("<a two='  ' x=' x ' ctl=\"\v\f\tv\r\n\" empty=''/>"));
  const CTvsXmlNode* a = doc.GetRoot()->GetFirstChild();
  std::wstring out = L"keep";
  // Blank, empty and missing attributes and a null node all give false and leave out as it was, so
  // a caller can preset a default.
  EXPECT_FALSE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("two")), out));
  EXPECT_FALSE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("empty")), out));
  EXPECT_FALSE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("missing")), out));
  EXPECT_FALSE(CTvsXmlDocument::GetAttribute(nullptr, doc.GetAtom(std::string_view("x")), out));
  EXPECT_EQ(out, L"keep");
  EXPECT_TRUE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("x")), out));
  EXPECT_EQ(out, L"x");
  EXPECT_TRUE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("ctl")), out));
  EXPECT_EQ(out, L"v");
}

TEST(XmlReader, GetTextCases) {
  CTvsXmlDocument doc;
  // \x81\x40 is the ideographic space in CP932.
  ASSERT_TRUE(doc.LoadFromMemory(
      "<r><blank>   </blank><el><b/>x</el><c><!-- c -->  t  </c><w>\x81\x40w\x81\x40</w><e></e></r>"));
  // blank and e have no child node, which gives false. In el the first child is an element, so the
  // call succeeds with an empty text and does not go on to the x after it. In c the comment leaves
  // no node, which makes t the first child.
  const CTvsXmlNode* r = doc.GetRoot()->GetFirstChild();
  std::wstring out = L"keep";
  EXPECT_FALSE(CTvsXmlDocument::GetText(doc.FindPath(r, L"blank"), out));
  EXPECT_FALSE(CTvsXmlDocument::GetText(doc.FindPath(r, L"e"), out));
  EXPECT_FALSE(CTvsXmlDocument::GetText(nullptr, out));
  EXPECT_EQ(out, L"keep");
  EXPECT_TRUE(CTvsXmlDocument::GetText(doc.FindPath(r, L"el"), out));
  EXPECT_EQ(out, L"");
  EXPECT_TRUE(CTvsXmlDocument::GetText(doc.FindPath(r, L"c"), out));
  EXPECT_EQ(out, L"t");
  // Trimming covers the ideographic space as well as ASCII blanks.
  EXPECT_TRUE(CTvsXmlDocument::GetText(doc.FindPath(r, L"w"), out));
  EXPECT_EQ(out, L"w");
}

TEST(XmlReader, AnsiCodePageBytesPassThrough) {
  CTvsXmlDocument doc;
  // "表示" in CP932 has the trail byte 0x5C; "日本語" and a broken lead byte.
  const std::string hyouji = "\x95\x5c\x8e\xa6";
  const std::string nihongo = "\x93\xfa\x96\x7b\x8c\xea";
  // 0x5C is also the code of the backslash, yet here it must stay part of its character. The lone
  // 0x81 stands right before an end tag: if the reader took the next byte as its trail byte, the
  // tag would be swallowed.
  ASSERT_TRUE(doc.LoadFromMemory("<a v=\"" + hyouji + "\">" + nihongo + "</a><b>x\x81</b>"));
  std::wstring out;
  const CTvsXmlNode* a = doc.FindPath(doc.GetRoot(), L"a");
  ASSERT_TRUE(CTvsXmlDocument::GetAttribute(a, doc.GetAtom(std::string_view("v")), out));
  EXPECT_EQ(out, L"\u8868\u793a");
  ASSERT_TRUE(CTvsXmlDocument::GetText(a, out));
  EXPECT_EQ(out, L"\u65e5\u672c\u8a9e");
  ASSERT_TRUE(CTvsXmlDocument::GetText(doc.FindPath(doc.GetRoot(), L"b"), out));
  EXPECT_EQ(out.substr(0, 1), L"x");  // the broken byte becomes a default character
  // A Japanese element name is found by its wide form.
  ASSERT_TRUE(doc.LoadFromMemory("<" + nihongo + ">1</" + nihongo + ">"));
  // The name was read as code page bytes and is searched in wide characters; both forms must lead
  // to the same element.
  EXPECT_NE(doc.FindPath(doc.GetRoot(), L"\u65e5\u672c\u8a9e"), nullptr);
}

TEST(XmlReader, GetTypedUrl) {
  CURLHostSettings hosts;
  hosts.downloadGateway = L"gw.example";
  hosts.supportSite = L"support.example";
  hosts.webSite = L"www.example";
  CURLTypeMap map(hosts);
  CTvsXmlDocument doc;
  // The elements cover a type that needs trimming, an unknown type, an empty type, a missing type
  // and a missing text. The first three succeed, with an empty url for the unknown and the empty
  // type; the last two fail.
  ASSERT_TRUE(doc.LoadFromMemory(
      "<r><p type=' tvdl01 '> dir/setup.exe </p><q type='TVDL01'>x</q><e type=''>x</e><n>x</n>"
      "<t type='tvdl01'></t></r>"));
  const CTvsXmlNode* r = doc.GetRoot()->GetFirstChild();
  const CTvsAtom type = doc.GetAtom(std::string_view("type"));
  std::wstring t = L"T", text = L"X", url = L"U";
  ASSERT_TRUE(CTvsXmlDocument::GetTypedUrl(doc.FindPath(r, L"p"), type, &map, t, text, url));
  EXPECT_EQ(t, L"tvdl01");
  EXPECT_EQ(text, L"dir/setup.exe");
  EXPECT_EQ(url, L"https://gw.example/download/dir/setup.exe");
  ASSERT_TRUE(CTvsXmlDocument::GetTypedUrl(doc.FindPath(r, L"q"), type, &map, t, text, url));
  EXPECT_EQ(url, L"");  // keys are case-sensitive
  ASSERT_TRUE(CTvsXmlDocument::GetTypedUrl(doc.FindPath(r, L"e"), type, &map, t, text, url));
  EXPECT_EQ(t, L"");
  EXPECT_EQ(url, L"");
  // Restores the presets that the successful calls overwrote. TXU below shows that a failed call
  // leaves all three outputs alone, even for t, whose type is valid.
  t = L"T", text = L"X", url = L"U";
  EXPECT_FALSE(CTvsXmlDocument::GetTypedUrl(doc.FindPath(r, L"n"), type, &map, t, text, url));
  EXPECT_FALSE(CTvsXmlDocument::GetTypedUrl(doc.FindPath(r, L"t"), type, &map, t, text, url));
  EXPECT_EQ(t + text + url, L"TXU");
}

TEST(XmlReader, LoadFileReadsAndReplaces) {
  veska_test::TestRoot root;
  const auto first = root.path() / "first.xml";
  const auto second = root.path() / "second.xml";
  veska_test::WriteBytes(first, "<a><b/></a>");
  veska_test::WriteBytes(second, "<c/>");
  CTvsXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(first.wstring()));
  EXPECT_EQ(DumpDocument(doc), "a(b)");
  ASSERT_TRUE(doc.LoadFile(second.wstring()));
  EXPECT_EQ(DumpDocument(doc), "c");
  // A failed load leaves an empty document and not the tree of the file loaded before.
  EXPECT_FALSE(doc.LoadFile((root.path() / "missing.xml").wstring()));
  EXPECT_EQ(DumpDocument(doc), "");
  EXPECT_FALSE(doc.LoadFile(root.path().wstring()));  // a folder
  EXPECT_FALSE(doc.LoadFile(L""));

  platform::CReadOnlyFile file;
  ASSERT_EQ(file.Open(first.wstring()), ERROR_SUCCESS);
  EXPECT_TRUE(doc.LoadFromOpenFile(file));
  EXPECT_EQ(DumpDocument(doc), "a(b)");
}

TEST(XmlReader, RefusesFilesOfFourGibibytes) {
  veska_test::TestRoot root;
  const auto big = root.path() / "big.xml";
  veska_test::WriteBytes(big, "<a/>");
  std::error_code ec;
  // 4ull << 30 is 2 to the power of 32, one more than 32 bits can hold. The added bytes read as
  // NUL, which ends the input, so the content would still parse as a single a; the refusal must
  // come from the size.
  std::filesystem::resize_file(big, 4ull << 30, ec);  // sparse
  if (ec) GTEST_SKIP() << "no sparse file: " << ec.message();
  CTvsXmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(big.wstring()));
}

TEST(XmlReader, HostileShapes) {
  CTvsXmlDocument doc;
  // Deep nesting: no recursion in the parser or the destructor.
  std::string deep;
  for (int i = 0; i < 500000; ++i) deep += "<a>";
  // A parser that called itself once per level would need 500000 nested calls and could exhaust
  // the stack. End tags are not needed, since unclosed elements are accepted.
  ASSERT_TRUE(doc.LoadFromMemory(deep));
  std::size_t depth = 0;
  for (const CTvsXmlNode* n = doc.GetRoot()->GetFirstChild(); n; n = n->GetFirstChild()) ++depth;
  EXPECT_EQ(depth, 500000u);
  std::string closed = deep;
  for (int i = 0; i < 500000; ++i) closed += "</a>";
  // Loading into the same document also has to discard the deep tree from before.
  EXPECT_TRUE(doc.LoadFromMemory(closed));
  EXPECT_EQ(doc.GetRoot()->GetChildCount(), 1u);

  // A 100 MB attribute value.
  std::string huge = "<a v=\"";
  huge.append(100u << 20, 'x');
  huge += "\"/>";
  ASSERT_TRUE(doc.LoadFromMemory(huge));
  std::string_view v;
  ASSERT_TRUE(doc.GetRoot()->GetFirstChild()->FindAttribute(doc.GetAtom(std::string_view("v")), &v));
  EXPECT_EQ(v.size(), 100u << 20);
  // clear alone may keep the capacity; shrink_to_fit asks for the 100 MB back before the next
  // input is built.
  huge.clear();
  huge.shrink_to_fit();

  // Many distinct attributes on one element, each repeated.
  std::string many = "<a";
  // If each attribute were looked up by walking the list, the two loops would cost about 5 billion
  // steps each, so a slow search for repeats shows in the run time.
  for (int i = 0; i < 100000; ++i) many += " n" + std::to_string(i) + "=1";
  for (int i = 0; i < 100000; ++i) many += " n" + std::to_string(i) + "=2";
  many += "/>";
  ASSERT_TRUE(doc.LoadFromMemory(many));
  std::size_t count = 0;
  for (const CTvsXmlAttribute* a = doc.GetRoot()->GetFirstChild()->GetFirstAttribute(); a; a = a->next) {
    ++count;
    ASSERT_EQ(a->View(), "2");
  }
  // 200000 attributes were written, but a repeat replaces the value instead of adding an
  // attribute, so half of them remain.
  EXPECT_EQ(count, 100000u);
}

TEST(XmlReader, RepeatedAttributeAfterReload) {
  // Scratch state of the name table must not leak from one parse into the next.
  CTvsXmlDocument doc;
  // b occurs once on a and twice on c. If its mark from a were still set, the first b on c would
  // be taken for a repeat; if marks outlived a load, the same would happen to b on a from the
  // second round on.
  for (int i = 0; i < 3; ++i) {
    ASSERT_TRUE(doc.LoadFromMemory("<a b='1'/><c b='2' b='3'/>"));
    EXPECT_EQ(DumpDocument(doc), "a{b=1} c{b=3}");
  }
}

}  // namespace

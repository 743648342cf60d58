// The package text: building, the element-cutting rule and its consequences, and the linear parse.
#include <gtest/gtest.h>

#include <random>
#include <utility>
#include <vector>

#include "service/kx_package.h"

namespace gtquery {
namespace {

using Elements = std::vector<std::pair<std::string, std::string>>;

// Flattens the items into ordered pairs, so comparing two results checks the order of the elements
// as well as their content.
Elements ElementsOf(const TkxPackage& p) {
    Elements e;
    for (const TkxPackageItem& item : p.Items()) e.emplace_back(item.Name, item.Value);
    return e;
}

// SetText as the rule states it, on copies of the remaining text.
Elements ReferenceParse(std::string_view text) {
    Elements e;
    while (!text.empty()) {
        const TkxParsedElement el = ParseElement(text);
        // Each step has to use up at least two characters, or the loop might not end: a text of 5
        // may leave at most 3. The extra 2 relaxes this for a single character, where dropping two
        // is impossible.
        EXPECT_LE(el.Rest.size() + 2, text.size() + (text.size() < 2 ? 2 : 0)) << "no progress";
        bool found = false;
        // A repeated name overwrites the earlier value but keeps its first position, and case
        // counts: a=1, a=2, b=3, a=4 ends as a=4, b=3.
        for (auto& [n, v] : e)
            if (n == el.Name) {
                v = std::string(el.Value);
                found = true;
            }
        if (!found) e.emplace_back(std::string(el.Name), std::string(el.Value));
        text = el.Rest;
    }
    return e;
}

TEST(TkxPackage, WorkedExample) {
    TkxPackage request;
    request.SetValue("cLiqType", "1");
    request.SetIntValue("iRollbackFlag", 1);
    EXPECT_EQ(request.GetText(), "<cLiqType>1</cLiqType><iRollbackFlag>1</iRollbackFlag>");

    TkxPackage reply("<ErrCode>0</ErrCode><ErrMsg>done</ErrMsg>");
    EXPECT_EQ(ElementsOf(reply), (Elements{{"ErrCode", "0"}, {"ErrMsg", "done"}}));
    int32_t code = -7;
    EXPECT_TRUE(reply.GetIntValue("ErrCode", code));
    EXPECT_EQ(code, 0);
    std::string msg = "untouched";
    EXPECT_TRUE(reply.GetValue("ErrMsg", msg));
    EXPECT_EQ(msg, "done");
    msg = "untouched";
    // Names match by exact case, and a failed lookup leaves the caller's string as it was.
    EXPECT_FALSE(reply.GetValue("errmsg", msg));
    EXPECT_EQ(msg, "untouched");
}

TEST(TkxPackage, ParseEdgeCases) {
    struct Case {
        std::string text;
        Elements expected;
    };
    // In the row with 1xyz>q after the opening a, no closing tag follows, so a gets an empty value
    // and 1 + 2 characters are dropped, leaving xyz>q. That holds no opening bracket, so xyz is
    // read as a name from the start, and 3 + 2 characters end the text. The ret_pack literals are
    // split after \x01 because a hex escape would swallow the digit 2.
    const std::vector<Case> cases = {
        {"", {}},
        {"a bare error message", {{"", ""}}},
        {"<a>1</a> ", {{"a", "1"}, {"", ""}}},
        {"<a>1</a><b>2</b>x", {{"a", "1"}, {"b", "2"}, {"", ""}}},
        {"  \r\n<a>1</a>\r\n<b>2</b>", {{"a", "1"}, {"b", "2"}}},
        {"<a>1", {{"a", ""}}},
        {"<a>1xyz<b>2</b>", {{"a", ""}, {"b", "2"}}},
        {"<a>1xyz>q", {{"a", ""}, {"xyz", ""}}},
        {"<a><b>1</b></a>", {{"a", "<b>1</b>"}}},
        {"<a><a>1</a></a>", {{"a", "<a>1"}, {"/a", ""}}},
        {"<a>x<y>z</a>", {{"a", "x<y>z"}}},
        {"<a>1</a><a>2</a><b>3</b><a>4</a>", {{"a", "4"}, {"b", "3"}}},
        {"<ErrCode>1</ErrCode><errcode>2</errcode>", {{"ErrCode", "1"}, {"errcode", "2"}}},
        {"<a></a>", {{"a", ""}}},
        {"<></>", {{"", ""}}},
        {"<", {{"", ""}}},
        {"ab>cd", {{"ab", ""}, {"", ""}}},
        {"<ret_pack>3\x01"
         "2\x01<x>\x01</ret_pack><ErrCode>0</ErrCode>",
         {{"ret_pack",
           "3\x01"
           "2\x01<x>\x01"},
          {"ErrCode", "0"}}},
    };
    // Running both parsers against the same expected lists also pins down ReferenceParse, on which
    // the random comparison below relies.
    for (const Case& c : cases) {
        EXPECT_EQ(ElementsOf(TkxPackage(c.text)), c.expected) << '"' << c.text << '"';
        EXPECT_EQ(ReferenceParse(c.text), c.expected) << '"' << c.text << '"';
    }
}

TEST(TkxPackage, ParseElementPieces) {
    TkxParsedElement e = ParseElement("junk<a>1</a>rest");
    EXPECT_EQ(e.Name, "a");
    EXPECT_EQ(e.Value, "1");
    EXPECT_EQ(e.Rest, "rest");
    // Without the closing tag the rest is what follows the "<", less the name and two characters.
    e = ParseElement("<abc>12345");
    EXPECT_EQ(e.Name, "abc");
    EXPECT_EQ(e.Value, "");
    EXPECT_EQ(e.Rest, "2345");
}

TEST(TkxPackage, SetValueKeepsPositionAndSetTextMerges) {
    TkxPackage p;
    p.SetValue("a", "1");
    p.SetValue("b", "2");
    p.SetValue("a", "3");
    EXPECT_EQ(p.GetText(), "<a>3</a><b>2</b>");
    // The text is merged, not loaded afresh: b is overwritten in its place and c, a new name, goes
    // to the end. Starting from nothing takes a Clear first.
    p.SetText("<c>4</c><b>5</b>");
    EXPECT_EQ(p.GetText(), "<a>3</a><b>5</b><c>4</c>");
    p.Clear();
    EXPECT_EQ(p.Count(), 0);
    EXPECT_EQ(p.GetText(), "");
    p.SetText("<d>6</d>");
    EXPECT_EQ(p.GetText(), "<d>6</d>");
    // A value holding its own closing tag cannot be carried: the first closing tag ends it.
    TkxPackage broken;
    broken.SetValue("a", "x</a>y");
    std::string cut;
    ASSERT_TRUE(TkxPackage(broken.GetText()).GetValue("a", cut));
    EXPECT_EQ(cut, "x");
    // Values are carried raw: no escaping, no trimming.
    p.SetValue("e", " <&> ");
    TkxPackage q(p.GetText());
    std::string v;
    ASSERT_TRUE(q.GetValue("e", v));
    EXPECT_EQ(v, " <&> ");
}

TEST(TkxPackage, IntValues) {
    TkxPackage p;
    // Written as a subtraction because 2147483648 does not fit in a 32-bit int, so the minimum has
    // no plain int literal.
    p.SetIntValue("neg", -2147483647 - 1);
    p.SetIntValue("pos", 2147483647);
    EXPECT_EQ(p.GetText(), "<neg>-2147483648</neg><pos>2147483647</pos>");
    struct Case {
        const char* text;
        bool ok;
        int32_t value;
    };
    // Leading blanks and a plus sign are accepted, but the number must then run to the end of the
    // text, so "12 " and "1.5" fail. A value one past either limit is refused, not wrapped or
    // clamped.
    const Case cases[] = {
        {"12", true, 12},
        {"  -12", true, -12},
        {"+7", true, 7},
        {"-2147483648", true, INT32_MIN},
        {"2147483647", true, INT32_MAX},
        {"", false, 0},
        {"1.5", false, 0},
        {"abc", false, 0},
        {"2147483648", false, 0},
        {"-2147483649", false, 0},
        {"99999999999999999999", false, 0},
        {"12 ", false, 0},
        {"-", false, 0},
        {" ", false, 0},
    };
    for (const Case& c : cases) {
        TkxPackage q;
        q.SetValue("n", c.text);
        // No row holds 4711, so finding it afterwards proves that a refused text left the output
        // alone.
        int32_t v = 4711;
        EXPECT_EQ(q.GetIntValue("n", v), c.ok) << c.text;
        EXPECT_EQ(v, c.ok ? c.value : 4711) << c.text;
    }
    int32_t v = 4711;
    EXPECT_FALSE(p.GetIntValue("absent", v));
    EXPECT_EQ(v, 4711);
}

// Random texts over a small alphabet rich in tags: the position-based parse equals the rule.
TEST(TkxPackage, ParseEqualsTheRuleOnRandomTexts) {
    std::mt19937 rng(42);
    const std::vector<std::string> pieces = {"<",   ">",    "</",  "a",    "b", "/",  " ",
                                             "<a>", "</a>", "<b>", "</b>", "x", "<>", "</>"};
    // Each text joins 0 to 29 pieces; whole tags make closed elements likely, while the loose
    // brackets and slashes produce broken and nested ones.
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        const size_t n = rng() % 30;
        for (size_t i = 0; i < n; ++i) text += pieces[rng() % pieces.size()];
        ASSERT_EQ(ElementsOf(TkxPackage(text)), ReferenceParse(text)) << '"' << text << '"';
    }
}

TEST(TkxPackage, LargeReplyParsesWhole) {
    // A 1 MB counter packet inside ret_pack, as svc_liqdat_qry answers.
    std::string packet;
    // Each record is 35 bytes, so 29,960 of them pass the limit with 1,048,600. The bracketed 1000
    // looks like a tag but belongs to the value, which runs on to the closing ret_pack.
    while (packet.size() < (1u << 20))
        packet +=
            "vc_capital_account\x01"
            "<1000>\x01"
            "20240315\x01";
    const std::string text = "<ErrCode>0</ErrCode><ret_pack>" + packet + "</ret_pack><ErrMsg>ok</ErrMsg>";
    TkxPackage p(text);
    std::string value;
    ASSERT_TRUE(p.GetValue("ret_pack", value));
    EXPECT_EQ(value, packet);
    EXPECT_EQ(p.Count(), 3);
    EXPECT_EQ(p.GetText(), text);

    // Many unclosed tags of distinct names: each is cut off without scanning the rest again.
    std::string unclosed;
    for (int i = 0; unclosed.size() < (1u << 20); ++i) unclosed += "<n" + std::to_string(i) + ">v";
    TkxPackage q(unclosed);
    // The names are distinct, so no elements merge: the loop makes about 116,000. The single v is
    // the one character dropped after each name's bracket, which puts the next parse exactly on
    // the following tag.
    EXPECT_GT(q.Count(), 50000);
    ASSERT_TRUE(q.GetValue("n0", value));
    EXPECT_EQ(value, "");
}

}  // namespace
}  // namespace gtquery

/*
 * Pins down the gateway's wire format from both ends. The client side builds the XML package,
 * signs it with a key derived from a seed and picks the service to call; the server side parses
 * the message and verifies the signature. Further tests classify replies and read row counts and
 * output parameters from them. Expected texts are spelled out in full, because a single changed
 * byte in a package also invalidates its signature.
 */
#include "gateway/gateway_package.h"

#include <gtest/gtest.h>

#include "common/failure.h"
#include "gateway/gateway_server_package.h"
#include "gateway/gateway_settings.h"

namespace gtquery {
namespace {

const GatewaySignatureSettings kSettings{69069, 12345, "k7Pq2Zx9Lm"};
// The digits 1 to 9 in order, so the key can be read straight off the digit table: digit 1 picks
// '7', digit 2 picks 'P', and so on. The table's first character, for digit 0, stays unused.
const uint32_t kSeed = 123456789;

// The blank and line break after dual belong to the SQL text and must be kept, since the signature
// covers them.
const char kWorkedPackage[] =
    "<?xml version=\"1.0\"  standalone=\"yes\"?><ExecSQLPackage><DataParam DataBase=\"\" UserName=\"\" "
    "Password=\"\"/><Query TransactionCode=\"0\">select sysdate from dual \r\n</Query><ExecType>1</ExecType>"
    "<QueryName></QueryName><QueryMode>2</QueryMode><QueryCondition></QueryCondition><ConnectNo>0</ConnectNo>"
    "</ExecSQLPackage>";

TEST(GatewayPackage, WorkedExampleByteForByte) {
    std::string package = BuildExecSQLPackage("select sysdate from dual \r\n", kGatewayQuery, "", "", 0, {});
    EXPECT_EQ(package, kWorkedPackage);
    // Reference digest and cipher computed independently (OpenSSL's sm3 and sm4-ecb) for key
    // "7Pq2Zx9Lm" + 7 zero bytes: digits 1..9 of the seed through the table.
    EXPECT_EQ(GatewaySignatureKey(kSeed, kSettings), std::string("7Pq2Zx9Lm\0\0\0\0\0\0\0", 16));
    // 64 hex digits, followed directly by the seed in decimal, from which the receiver can derive
    // the key again.
    EXPECT_EQ(SignGatewayPackage(package, kSeed, kSettings),
              "<cs>A0691738C110A34DF4346B556471DCB688143375184945DD0CB43840601BBB01123456789</cs>");
    EXPECT_EQ(ChooseGatewayService(true, false, std::nullopt), "svc_select_sql");
}

TEST(GatewayPackage, SeedIsProcessIdTimesMultiplierPlusIncrementWrapping) {
    // 1000 * 69069 + 12345 = 69081345, which fits 32 bits, so nothing wraps here.
    EXPECT_EQ(ComputeGatewaySeed(1000, kSettings), 1000u * 69069u + 12345u);
    GatewaySignatureSettings big{0xFFFFFFFFu, 5, "0123456789"};
    EXPECT_EQ(ComputeGatewaySeed(2, big), 3u);  // 2 * (2^32 - 1) + 5 mod 2^32
    // A seed of more than 16 digits cannot occur; a short one is zero-filled.
    EXPECT_EQ(GatewaySignatureKey(7, big), std::string("7\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 16));
    // The digit table must cover all ten digits; three characters are refused even though this
    // seed is the single digit 7.
    EXPECT_THROW(GatewaySignatureKey(7, GatewaySignatureSettings{1, 1, "123"}), Failure);
}

TEST(GatewayPackage, EscapingTable) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"a<b & c>'d' \"e\"", "a&lt;b &amp; c&gt;&apos;d&apos; &quot;e&quot;"},
        {"&amp;", "&amp;amp;"},
        {"<>&\"'", "&lt;&gt;&amp;&quot;&apos;"},  // nothing between, nothing around
        {"'x", "&apos;x"},
        {"x>", "x&gt;"},
        {"", ""},
        {"\xD6\xD0\xCE\xC4", "\xD6\xD0\xCE\xC4"},  // GBK bytes untouched
    };
    // Each pair is checked in both directions, so unescaping has to be the exact inverse. "&amp;"
    // becoming "&amp;amp;" shows that text which already looks escaped is escaped again.
    for (const Case& c : cases) {
        EXPECT_EQ(EscapeGatewayText(c.in), c.out) << c.in;
        EXPECT_EQ(UnescapeGatewayText(c.out), c.in) << c.out;
    }
    // &amp; goes last: "&amp;lt;" is the text "&lt;", not "<".
    EXPECT_EQ(UnescapeGatewayText("&amp;lt;"), "&lt;");
}

TEST(GatewayPackage, SqlEscapedNameAndConditionNotParamsInOrder) {
    TKxParams params(2);
    params[0].Name = "p<1>";
    params[0].DataType = ftString;
    params[0].ParamType = ptInput;
    params[0].Value = Variant("O'Neil");
    params[1].Name = "p2";
    // 0x80 | 3 is 0x83 and goes out as 3. The unset ParamType is sent as 0 and the unset value as
    // empty text.
    params[1].DataType = 0x80 | ftInteger;  // masked to its low 7 bits
    std::string p = BuildExecSQLPackage("select 'x' from t where a<b\r\n", kGatewayExecute, "Q&A", "c<1", -3, params);
    EXPECT_NE(p.find("<Query TransactionCode=\"0\">select &apos;x&apos; from t where a&lt;b\r\n</Query>"),
              std::string::npos);
    // The query name and condition go out verbatim, "Q&A" and "c<1", while parameter names and
    // values are escaped. Parameters keep their order.
    EXPECT_NE(p.find("<ExecType>2</ExecType><QueryName>Q&A</QueryName><QueryMode>2</QueryMode>"
                     "<QueryCondition>c<1</QueryCondition><ConnectNo>-3</ConnectNo>"
                     "<QueryParam Name=\"p&lt;1&gt;\" DataType=\"1\" ParamType=\"1\" Value=\"O&apos;Neil\"/>"
                     "<QueryParam Name=\"p2\" DataType=\"3\" ParamType=\"0\" Value=\"\"/></ExecSQLPackage>"),
              std::string::npos)
        << p;
    EXPECT_NE(BuildExecSQLPackage("", 1, "", "", 0, {}).find("<Query TransactionCode=\"0\"></Query>"),
              std::string::npos);
}

TEST(GatewayPackage, ServiceChoiceTable) {
    // A lookup of 0 or more picks the EXECSQL2 services, even for a select. -87654 picks the super
    // query, and another negative number such as -3 behaves as if there had been no lookup. The
    // session variants differ in their first letters alone.
    struct Case {
        bool select, session;
        std::optional<int32_t> lookup;
        const char* service;
    } cases[] = {
        {true, false, std::nullopt, "svc_select_sql"},
        {true, true, std::nullopt, "xvc_select_sql"},
        {false, false, std::nullopt, "EXECSQL"},
        {false, true, std::nullopt, "xEXECSQL"},
        {true, false, 0, "EXECSQL2"},
        {false, true, 5, "xEXECSQL2"},
        {true, false, -87654, "svc_super_query"},
        {false, true, -87654, "xvc_super_query"},
        {true, false, -3, "svc_select_sql"},
        {false, false, -3, "EXECSQL"},
    };
    for (const Case& c : cases) {
        std::string s = ChooseGatewayService(c.select, c.session, c.lookup);
        EXPECT_EQ(s, c.service);
        // The session flag must be recoverable from the service name.
        EXPECT_EQ(IsSessionGatewayService(s), c.session) << s;
    }
}

TEST(GatewayPackage, ReplyKinds) {
    // Passes the size along, because these replies are binary and need not end at a zero byte.
    auto isData = [](const std::string& s) { return IsGatewayDataReply(s.data(), s.size()); };
    EXPECT_TRUE(isData("<?xml anything"));
    EXPECT_TRUE(isData(std::string("\x01\x08", 2)));
    EXPECT_FALSE(isData(std::string("\x01", 1)));
    // One 0x01 and 99 letters put the 0x08 at zero-based position 100, the last one accepted; one
    // more letter makes it plain text.
    std::string at100 = "\x01" + std::string(99, 'a') + "\x08";  // 0x08 at position 100
    EXPECT_TRUE(isData(at100));
    std::string at101 = "\x01" + std::string(100, 'a') + "\x08";  // position 101
    EXPECT_FALSE(isData(at101));
    EXPECT_FALSE(isData("ORA-00942: table or view does not exist"));
    EXPECT_FALSE(isData(""));

    EXPECT_EQ(DetectDataFormat("<?xml version", 13), 1);
    // A 0x01 at zero-based position 10 still marks the delimited format; at position 11, as on the
    // next line, the answer falls back to 1.
    EXPECT_EQ(DetectDataFormat("0123456789\x01", 11), 2);
    EXPECT_EQ(DetectDataFormat("01234567890\x01", 12), 1);
    // The text stops at the first zero byte, although the given length is 5.
    EXPECT_EQ(GatewayReplyText("ab\0cd", 5), "ab");
}

TEST(GatewayPackage, RowCountAndOutputParams) {
    EXPECT_EQ(ReadRowCount("<PARAMSPKG RowCount=\"7\"></PARAMSPKG>"), 7);
    // An empty, malformed or absent count reads as 0 instead of failing.
    EXPECT_EQ(ReadRowCount("<PARAMSPKG RowCount=\"\"></PARAMSPKG>"), 0);
    EXPECT_EQ(ReadRowCount("<PARAMSPKG RowCount=\"x1\"></PARAMSPKG>"), 0);
    EXPECT_EQ(ReadRowCount("<PARAMSPKG></PARAMSPKG>"), 0);

    std::string reply = BuildParamsPackage(3, {{"OUT_TEXT", "a&b"},
                                               {"out_int", "42"},
                                               {"OUT_BOOL", "1"},
                                               {"OUT_F", "1.5"},
                                               {"IN_ONLY", "9"},
                                               {"BAD_INT", "x"}});
    // Names are matched without regard to case: "out_text" finds OUT_TEXT, and OUT_INT finds
    // out_int.
    TKxParams params(7);
    params[0] = {"out_text", ftString, ptOutput, Variant()};
    params[1] = {"OUT_INT", ftInteger, ptInputOutput, Variant()};
    params[2] = {"OUT_BOOL", ftBoolean, ptResult, Variant()};
    params[3] = {"OUT_F", ftFloat, ptOutput, Variant()};
    params[4] = {"IN_ONLY", ftInteger, ptInput, Variant(int32_t(1))};
    params[5] = {"BAD_INT", ftInteger, ptOutput, Variant(int32_t(5))};
    params[6] = {"MISSING", ftInteger, ptOutput, Variant(int32_t(8))};
    ReadOutputParams(reply, params);
    // The value arrives unescaped; the other results are converted to the type each parameter
    // declares.
    EXPECT_EQ(params[0].Value, Variant("a&b"));
    EXPECT_EQ(params[1].Value, Variant(int32_t(42)));
    EXPECT_EQ(params[2].Value, Variant(true));
    EXPECT_EQ(params[3].Value, Variant(1.5));
    EXPECT_EQ(params[4].Value, Variant(int32_t(1)));  // input parameters are not read back
    EXPECT_EQ(params[5].Value, Variant(int32_t(0)));  // not a number: default
    EXPECT_EQ(params[6].Value, Variant(int32_t(8)));  // not found: kept
    EXPECT_EQ(ReadRowCount(reply), 3);
}

TEST(GatewayPackage, ServerReadsAndVerifiesWhatTheClientSends) {
    TKxParams params(1);
    // An integer parameter given as text: it travels as text and is expected back as the text "5".
    params[0] = {"id", ftInteger, ptInput, Variant("5")};
    std::string package = BuildExecSQLPackage("select * from t where a = '<&>'\r\n", 1, "Q", "C", 4, params);
    // The order on the wire is session wrapper, signature, package.
    std::string message = GatewaySessionWrapper("S1") + SignGatewayPackage(package, kSeed, kSettings) + package;
    TGatewayRequest r = ParseGatewayRequest(message);
    EXPECT_TRUE(r.HasSession);
    EXPECT_EQ(r.SessionId, "S1");
    EXPECT_EQ(r.SeedText, "123456789");
    // The package is kept exactly as received, still escaped, because the signature was computed
    // over those bytes; SqlText is the unescaped form.
    EXPECT_EQ(r.Package, package);
    EXPECT_EQ(r.SqlText, "select * from t where a = '<&>'\r\n");
    EXPECT_EQ(r.ExecType, 1);
    EXPECT_EQ(r.QueryName, "Q");
    EXPECT_EQ(r.QueryCondition, "C");
    EXPECT_EQ(r.ConnectNo, 4);
    ASSERT_EQ(r.Params.size(), 1u);
    EXPECT_EQ(r.Params[0].Name, "id");
    EXPECT_EQ(r.Params[0].Value, Variant("5"));
    EXPECT_TRUE(VerifyGatewaySignature(r, kSettings));

    // Another digit table yields another key for the same seed, so the same message no longer
    // verifies.
    GatewaySignatureSettings other = kSettings;
    other.DigitTable = "0123456789";
    EXPECT_FALSE(VerifyGatewaySignature(r, other));
    TGatewayRequest tampered = r;
    // Changes letter case only, so the length stays the same and it is the digest that has to
    // notice.
    tampered.Package.replace(tampered.Package.find("where"), 5, "WHERE");
    EXPECT_FALSE(VerifyGatewaySignature(tampered, kSettings));
    EXPECT_THROW(ParseGatewayRequest(package), Failure);  // no signature
}

TEST(GatewaySettings, ValuesAreCheckedWithTheKeyNamed) {
    GatewaySignatureSettings s = MakeGatewaySignatureSettings("69069", "12345", "k7Pq2Zx9Lm", "gtquery.ini");
    EXPECT_EQ(s.SeedMultiplier, 69069u);
    EXPECT_EQ(s.DigitTable, "k7Pq2Zx9Lm");
    // The message must name the setting at fault, so that the reader knows which entry to correct.
    try {
        MakeGatewaySignatureSettings("", "1", "0123456789", "gtquery.ini");
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.message().find(kGatewaySeedMultiplierKey), std::string::npos);
    }
    // A negative increment and a table of nine characters are refused, not wrapped or padded.
    EXPECT_THROW(MakeGatewaySignatureSettings("1", "-1", "0123456789", "x"), Failure);
    EXPECT_THROW(MakeGatewaySignatureSettings("1", "1", "012345678", "x"), Failure);
}

}  // namespace
}  // namespace gtquery

// Writes the seed corpora (fuzz/corpus/<target>/) from the same packet builders the tests use:
//   fuzz_make_seeds fuzz/corpus
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "crypto/cipher_settings.h"
#include "crypto/stored_password.h"
#include "gateway/gateway_package.h"
#include "gateway/gateway_server_package.h"
#include "service/kx_package.h"

namespace fs = std::filesystem;
using namespace gtquery;

namespace {

// Set by main before the first Seed call, which builds its paths from it.
fs::path g_root;

// Writes one input as a file of its own. Binary mode keeps separators and line breaks byte for
// byte, and a name used twice for a target overwrites the earlier file.
void Seed(const std::string& target, const std::string& name, const std::string& bytes) {
    fs::create_directories(g_root / target);
    std::ofstream(g_root / target / name, std::ios::binary) << bytes;
}

// The separator follows the last element too, so an empty element at the end still counts: {"a",
// ""} becomes a, 01, 01.
std::string Packet(const std::vector<std::string>& elements) {
    std::string p;
    for (const auto& e : elements) p += e + '\x01';
    return p;
}

std::string Hex(const std::string& bytes) {
    return HexText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// The FuzzedDataProvider layout of the decryption target: escaped key text, then the stored text,
// and the key-type byte at the very end.
std::string DecryptSeed(int keyType, const std::string& keyText, const std::string& stored) {
    std::string s;
    // The data provider reads a doubled backslash as one character of the text, so a backslash in
    // the key must be doubled to survive.
    for (char c : keyText) s += c == '\\' ? std::string("\\\\") : std::string(1, c);
    // These are the two characters backslash and n, not a line break. The provider drops both and
    // ends the key text there; without them, up to 40 bytes of the stored text would be read as
    // key.
    s += "\\n";
    s += stored;
    // The target's range starts at -1, hence the + 1: key type 3 is written as 4 and read back as
    // -1 + 4 = 3.
    s += static_cast<char>(keyType + 1);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    g_root = argc > 1 ? argv[1] : "fuzz/corpus";

    // Counter reply packets.
    Seed("unpack", "two_rows", Packet({"2", "2", "fund_code", "shares", "000001", "100.00", "000002", ""}));
    // A packet gives the column count, the row count, the names, then the values row by row. With
    // 0 rows it ends after the name.
    Seed("unpack", "no_rows", Packet({"1", "0", "a"}));
    // The second section, 2 columns and 1 row, starts right behind the only value of the first.
    Seed("unpack", "two_sections", Packet({"1", "1", "a", "first", "2", "1", "b", "c", "second", "third"}));
    // Two columns are announced, but the single row stops after its first value.
    Seed("unpack", "short_row", Packet({"2", "1", "a", "b", "x"}));
    // A negative row count, with no names behind it.
    Seed("unpack", "bad_count", Packet({"2", "-1"}));
    Seed("unpack", "entrust",
         Packet({"5", "1", "l_serial_no", "vc_capital_account", "c_business_flag", "en_balance", "vc_fund_code",
                 "20240315000001", "1001", "022", "1000.50", "000001"}));

    // Service packages.
    TkxPackage request;
    request.SetValue("vc_capital_account", "1001");
    request.SetValue("vc_password", "secret");
    request.SetIntValue("l_query_type", 18);
    request.SetIntValue("l_date", 20240315);
    Seed("package", "request", request.GetText());
    TkxPackage reply;
    reply.SetIntValue("ret_code", 0);
    // A whole counter packet, 01 separators included, travels as the value of one package item.
    reply.SetValue("ret_pack", Packet({"1", "1", "a", "v"}));
    Seed("package", "reply", reply.GetText());
    // After one good element come crossed tags, empty brackets and a closing tag cut short.
    Seed("package", "malformed", "<a>1</a><b>2<c>3</b></c><<>>x</a");

    // Stored passwords of both forms and every key type.
    CipherSettings cs;
    cs.source = "fuzz/gtquery.ini";
    // Keep keys and masks equal to Settings() in decrypt_password_fuzzer.cpp, which has to decrypt
    // what is encrypted here.
    cs.baseKeys = {Hex("Base key one 01"), Hex("Base-key-two-02"), Hex("base_key_3_0003"), Hex("K4:printable~ok")};
    cs.keyInputMask = "5A17C3E0019F2B44D86E70A1B2C3D4E5";
    cs.keyOutputMask = "0F1E2D3C4B5A69788796A5B4C3D2E1F0";
    for (int keyType = 1; keyType <= 4; ++keyType) {
        // The key text is empty, so this seed begins with the terminator; the Des seeds carry
        // "abc" before it. Each key text is passed both to the encryption and to the seed, and the
        // two must agree.
        Seed("decrypt_password", "sm4_" + std::to_string(keyType),
             DecryptSeed(keyType, "", EncryptStoredPassword(StoredPasswordForm::Sm4, keyType, "", "123456", cs)));
        Seed("decrypt_password", "des_" + std::to_string(keyType),
             DecryptSeed(keyType, "abc", EncryptStoredPassword(StoredPasswordForm::Des, keyType, "abc", "pw", cs)));
    }
    // Key type 0 lies outside the loop and gets a fixed stored text of 32 hex digits instead of an
    // encrypted one.
    Seed("decrypt_password", "key0", DecryptSeed(0, "0123456789abcdef", "00112233445566778899AABBCCDDEEFF"));

    // Interval box texts.
    for (const char* t : {"100", "0042", "1,000", "99999", "", "abc", "5", "32767", "32768", "-7"})
        Seed("interval", std::string("text_") + (std::string(t).empty() ? "empty" : t),
             std::string(t) + "\x02\x00\x03");

    // Date texts.
    for (const char* t : {"20240105 10:11:12", "20240105", "2024-01-05 10:11", "20240230", "19991231 23:59:59"})
        Seed("date_text", std::string("d") + std::to_string(std::string(t).size()) + "_" + std::string(t).substr(0, 8),
             t);

    // Gateway data replies.
    std::vector<TGatewayColumn> cols = {{"L_SERIAL_NO", "i4", 0, true},
                                        {"VC_NAME", "string", 20, false},
                                        {"EN_BALANCE", "r8", 0, false},
                                        {"D_DATE", "dateTime", 0, false},
                                        {"kx_sys_rowid", "string", 18, false}};
    // The second row sets a null beside empty texts and a date without a time; the first holds a
    // quote and two bytes above 7F.
    Seed("gateway_reply", "delimited",
         BuildDelimitedDataPacket(
             cols, {{"1", "\xD6\xD0'x", "1.5", "20240105 10:11:12", "AAAB"}, {"2", std::nullopt, "", "20240105", ""}}));
    // The literal is split because a hex escape takes in every hex digit after it: joined, "\x08"
    // and "F" would become the single escape \x8F, and "\x02" would swallow the d of dateTime.
    Seed("gateway_reply", "sysdate",
         std::string("\x01PRE\x08"
                     "F") +
             "SYSDATE\x02"
             "dateTime\x02"
             "0\x02"
             "0\x02"
             "0\x02\x01"
             "\x08"
             "18\x01"
             "20240105 10:11:12\x01\x08");
    Seed("gateway_reply", "no_rows", BuildDelimitedDataPacket(cols, {}));
    // NAME and name differ only in case and have different types, and the second row leaves out
    // both NAME and D.
    Seed("gateway_reply", "xml",
         "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
         "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"20\" required=\"true\"/>"
         "<FIELD attrname=\"N\" fieldtype=\"i4\"/><FIELD attrname=\"D\" fieldtype=\"dateTime\"/>"
         "<FIELD attrname=\"name\" fieldtype=\"r8\"/>"
         "</FIELDS><PARAMS/></METADATA><ROWDATA>"
         "<ROW NAME=\"\xD6\xD0&amp;\" N=\"7\" D=\"20240105T10:11:12000\"/><ROW N=\"8\"/></ROWDATA></DATAPACKET>");

    // Parameter packages (the last bytes choose the parameters).
    Seed("output_params", "rowcount", BuildParamsPackage(3) + "\x01\x02\x03");
    // P_TEXT holds &, <, > and both kinds of quote, the characters that markup reserves.
    Seed("output_params", "outputs",
         BuildParamsPackage(1, {{"P_TEXT", "a&b<c>\"d'"}, {"P_INT", "42"}, {"P_BOOL", "True"}, {"P_FLOAT", "1.5"}}) +
             "P_TEXT\\\x01\x02P_INT\\\x03\x02\x04");
    // A plain error text where the target expects a parameter package.
    Seed("output_params", "error", "ORA-00054: resource busy and acquire with NOWAIT specified");

    // Gateway requests as the client sends them.
    GatewaySignatureSettings sig;
    // Must stay equal to the settings in gateway_request_fuzzer.cpp, or the signatures made here
    // will not fit the ones checked there.
    sig.SeedMultiplier = 69069;
    sig.SeedIncrement = 12345;
    sig.DigitTable = "7305912846";
    TKxParams params(1);
    // The value contains a quote, so the package has to carry one inside a parameter.
    params[0] = {"P1", ftString, ptInput, Variant(std::string("x'y"))};
    std::string pkg =
        BuildExecSQLPackage("select * from tasset where vc_code = :P1\r\n", kGatewayQuery, "", "", 0, params);
    // The signature goes in front of the very text it was made from; altering pkg between the two
    // uses would part them.
    Seed("gateway_request", "select", SignGatewayPackage(pkg, ComputeGatewaySeed(4242, sig), sig) + pkg);
    std::string exec = BuildExecSQLPackage("insert into t values ('a''b')\r\n", kGatewayExecute, "Q", "", 3, {});
    // The session wrapper comes first and is not part of the signed text.
    Seed("gateway_request", "session",
         GatewaySessionWrapper("S1") + SignGatewayPackage(exec, ComputeGatewaySeed(7, sig), sig) + exec);

    // Selects to rewrite.
    Seed("select_rewrite", "simple", "select * from tasset a where a.x = 1");
    // The word from also appears inside a literal and in a line comment, and a doubled quote and a
    // closing ';' follow.
    Seed("select_rewrite", "literal", "select a.*, 'from x' s from tfundinfo a -- from y\nwhere a.c = 'it''s';");
    Seed("select_rewrite", "join", "select a.x, b.y from t1 a, t2 b where a.k = b.k");
    // Not a select at all, so the target also starts from a statement of another kind.
    Seed("select_rewrite", "update", "update t set x = 1");
    return 0;
}

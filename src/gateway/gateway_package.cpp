/*
 * Writes and signs the XML requests to the SQL gateway, picks the service that receives them, and
 * reads the replies. On the way out BuildExecSQLPackage makes the text and SignGatewayPackage then
 * covers exactly those bytes, so the package must not change after signing. On the way back
 * IsGatewayDataReply tells data from other replies and DetectDataFormat tells the two data forms
 * apart. ReadRowCount and ReadOutputParams take the outcome of a statement from a parameter
 * package. Nothing is kept between calls; seed and settings come in as arguments.
 */
#include "gateway/gateway_package.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "gateway/signature_crypto.h"

namespace gtquery {

namespace {

const char kXmlHead[] = "<?xml version=\"1.0\"  standalone=\"yes\"?>";
const char kPackageOpen[] = "<ExecSQLPackage>";
const char kDataParam[] = "<DataParam DataBase=\"\" UserName=\"\" Password=\"\"/>";

// An unset parameter goes out with an empty value.
std::string ParamValueText(const Variant& v) {
    if (v.IsNull()) return {};
    return v.AsString();
}

// The content goes in as it is, so a caller must escape it first where needed. The 5 in the
// reservation counts the four angle brackets and the slash.
std::string Element(const char* tag, std::string_view content) {
    std::string s;
    s.reserve(content.size() + 2 * std::strlen(tag) + 5);
    s += '<';
    s += tag;
    s += '>';
    s += content;
    s += "</";
    s += tag;
    s += '>';
    return s;
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeGatewayText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    // The runs between the five characters that need an entity go in whole.
    size_t from = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* entity = nullptr;
        switch (text[i]) {
            case '&': entity = "&amp;"; break;
            case '"': entity = "&quot;"; break;
            case '\'': entity = "&apos;"; break;
            case '<': entity = "&lt;"; break;
            case '>': entity = "&gt;"; break;
            // This continues the for loop, so the character stays in the open run. For a<b the run
            // "a" is copied at i = 1, then the entity, and from becomes 2; the append after the
            // loop adds "b".
            default: continue;
        }
        out.append(text.data() + from, i - from);
        out += entity;
        from = i + 1;
    }
    out.append(text.data() + from, text.size() - from);
    return out;
}

std::string UnescapeGatewayText(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string s = ReplaceAll(text, "&quot;", "\"");
    s = ReplaceAll(s, "&apos;", "'");
    s = ReplaceAll(s, "&gt;", ">");
    s = ReplaceAll(s, "&lt;", "<");
    // The ampersand must come last: the escaped form of the literal text &lt; is &amp;lt;, and
    // decoding &amp; first would turn it into a bare < in the next steps.
    return ReplaceAll(s, "&amp;", "&");
}

std::string BuildExecSQLPackage(std::string_view sqlText, int requestKind, std::string_view queryName,
                                std::string_view queryCondition, int32_t connectNo, const TKxParams& params) {
    std::string p;
    p.reserve(sqlText.size() + 512 + params.size() * 96);
    p += kXmlHead;
    p += kPackageOpen;
    p += kDataParam;
    p += kGatewayQueryOpen;
    p += EscapeGatewayText(sqlText);
    p += "</Query>";
    p += Element("ExecType", std::to_string(requestKind));
    p += Element("QueryName", queryName);
    p += "<QueryMode>2</QueryMode>";
    p += Element("QueryCondition", queryCondition);
    p += Element("ConnectNo", std::to_string(connectNo));
    for (const TKxParam& prm : params) {
        p += "<QueryParam Name=\"";
        p += EscapeGatewayText(prm.Name);
        p += "\" DataType=\"";
        // The mask keeps the low seven bits; the declared type codes, at most 37, pass unchanged.
        p += std::to_string(prm.DataType & 0x7F);
        p += "\" ParamType=\"";
        p += std::to_string(prm.ParamType & 0x7F);
        p += "\" Value=\"";
        p += EscapeGatewayText(ParamValueText(prm.Value));
        p += "\"/>";
    }
    p += kGatewayPackageClose;
    return p;
}

uint32_t ComputeGatewaySeed(uint32_t processId, const GatewaySignatureSettings& settings) {
    // The product wraps by design: process id 70000, multiplier 100000 and increment 7 give
    // 7000000007, which is kept as 2705032711.
    return processId * settings.SeedMultiplier + settings.SeedIncrement;
}

std::string GatewaySignatureKey(uint32_t seed, const GatewaySignatureSettings& settings) {
    // Each digit indexes the table, so a shorter one would be read past its end. The check is
    // repeated here because settings can also be set without going through
    // MakeGatewaySignatureSettings.
    if (settings.DigitTable.size() != 10) throw Failure("网关签名的数字替换表必须是10个字节");
    std::string digits = std::to_string(seed);
    std::string key;
    for (char d : digits) key += settings.DigitTable[static_cast<size_t>(d - '0')];
    // A 32-bit seed has at most ten digits, so this only ever pads: seed 4096 gives four table
    // bytes and twelve zero bytes.
    key.resize(16, '\0');
    return key;
}

std::string SignGatewayPackage(std::string_view package, uint32_t seed, const GatewaySignatureSettings& settings) {
    std::string key = GatewaySignatureKey(seed, settings);
    std::array<uint8_t, 32> digest = GatewaySm3(package);
    std::array<uint8_t, 32> cipher{};
    // The 32-byte digest is exactly two 16-byte SM4 blocks, so no padding is needed.
    GatewaySm4EncryptBlocks(key, digest.data(), cipher.data(), 2);
    std::string s = "<cs>";
    for (uint8_t b : cipher) {
        // The high half goes first, so byte 0xA7 becomes "A7".
        s += kHexDigits[b >> 4];
        s += kHexDigits[b & 0x0F];
    }
    // The hex part has a fixed 64 characters, so the seed can follow it without a separator.
    s += std::to_string(seed);
    s += "</cs>";
    return s;
}

// A usable lookup result outranks isSelect: with lookup 0 and a session even a select goes to
// xEXECSQL2. Negative results other than the super-query one fall through as if no lookup had been
// made, so -1 with a select and no session gives svc_select_sql.
std::string ChooseGatewayService(bool isSelect, bool sessionPresent, std::optional<int32_t> lookup) {
    if (lookup && *lookup == kGatewayLookupSuperQuery) return sessionPresent ? "xvc_super_query" : "svc_super_query";
    if (lookup && *lookup >= 0) return sessionPresent ? "xEXECSQL2" : "EXECSQL2";
    if (isSelect) return sessionPresent ? "xvc_select_sql" : "svc_select_sql";
    return sessionPresent ? "xEXECSQL" : "EXECSQL";
}

// Must name each session service that ChooseGatewayService can return; a new one has to be added
// in both places.
bool IsSessionGatewayService(std::string_view service) {
    return service == "xvc_select_sql" || service == "xEXECSQL" || service == "xEXECSQL2" ||
           service == "xvc_super_query";
}

std::string GatewaySessionWrapper(std::string_view sessionId) { return Element("vc_session_id", sessionId); }

bool IsGatewayDataReply(const char* reply, size_t length) {
    if (reply == nullptr || length == 0) return false;
    if (reply[0] == kFieldEnd) {
        // The length is at least 1 here, so the subtraction cannot wrap; a 40-byte reply is
        // searched from byte 1 to byte 39.
        size_t last = std::min<size_t>(100, length - 1);
        for (size_t i = 1; i <= last; ++i)
            if (reply[i] == kRowEnd) return true;
    }
    return length >= 5 && std::memcmp(reply, "<?xml", 5) == 0;
}

// An error text or an empty reply also yields 1, so the result means something only for a reply
// that IsGatewayDataReply has accepted.
int DetectDataFormat(const char* reply, size_t length) {
    size_t n = std::min<size_t>(11, length);
    for (size_t i = 0; i < n; ++i)
        if (reply[i] == kFieldEnd) return 2;
    return 1;
}

// The key is matched with its exact case. A result of 0 can mean zero rows as well as a missing or
// unreadable count.
int32_t ReadRowCount(std::string_view reply) {
    const std::string_view key = "RowCount=\"";
    size_t a = reply.find(key);
    if (a == std::string_view::npos) return 0;
    a += key.size();
    size_t b = reply.find('"', a);
    if (b == std::string_view::npos) return 0;
    return TryStrToInt(reply.substr(a, b - a)).value_or(0);
}

void ReadOutputParams(std::string_view reply, TKxParams& params) {
    std::string upperReply;
    bool upperReady = false;
    for (TKxParam& p : params) {
        if (p.ParamType != ptOutput && p.ParamType != ptInputOutput && p.ParamType != ptResult) continue;
        // The upper-case copy serves only to find names regardless of case, and is made once, when
        // the first output parameter turns up. Values are cut from the original reply at the same
        // offsets, which keeps their case and relies on both texts having equal length.
        if (!upperReady) {
            upperReply = UpperAscii(reply);
            upperReady = true;
        }
        std::string key = "NAME=\"" + UpperAscii(p.Name) + "\"";
        size_t at = upperReply.find(key);
        if (at == std::string::npos) continue;
        // Skip the closing quote and the two bytes after it.
        size_t from = at + key.size() + 2;
        if (from > reply.size()) continue;
        size_t v = reply.find("Value=\"", from);
        if (v == std::string_view::npos) continue;
        v += 7;
        size_t e = reply.find('"', v);
        if (e == std::string_view::npos) continue;
        std::string_view text = reply.substr(v, e - v);
        // Text that does not convert gives 0, false or 0.0 and no failure. Dates are read as plain
        // numbers, and a parameter of a type not listed keeps the value it had.
        switch (p.DataType) {
            case ftString:
            case ftWideString: p.Value = Variant(UnescapeGatewayText(text)); break;
            case ftSmallint:
            case ftInteger:
            case ftWord:
            case ftBytes: p.Value = Variant(TryStrToInt(text).value_or(0)); break;
            case ftBoolean: p.Value = Variant(TryStrToBool(text).value_or(false)); break;
            case ftFloat:
            case ftCurrency:
            case ftBCD:
            case ftDate:
            case ftTime:
            case ftDateTime:
            case ftLargeint: p.Value = Variant(TryStrToFloat(text).value_or(0.0)); break;
            default: break;
        }
    }
}

std::string GatewayReplyText(const char* reply, size_t length) {
    if (reply == nullptr) return {};
    // The search stays within the given length, so the buffer need not end in a zero byte.
    const void* z = std::memchr(reply, 0, length);
    size_t n = z ? static_cast<size_t>(static_cast<const char*>(z) - reply) : length;
    return std::string(reply, n);
}

}  // namespace gtquery

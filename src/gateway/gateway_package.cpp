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
const char kPackageClose[] = "</ExecSQLPackage>";
const char kDataParam[] = "<DataParam DataBase=\"\" UserName=\"\" Password=\"\"/>";
const char kQueryOpen[] = "<Query TransactionCode=\"0\">";

std::string ParamValueText(const Variant& v) {
    if (v.IsNull()) return {};
    return v.AsString();
}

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

// Content between "<tag>" and the next "</tag>" from `from`; nullopt when either is missing.
std::optional<std::string_view> ElementContent(std::string_view text, std::string_view open,
                                               std::string_view close, size_t& from) {
    size_t a = text.find(open, from);
    if (a == std::string_view::npos) return std::nullopt;
    a += open.size();
    size_t b = text.find(close, a);
    if (b == std::string_view::npos) return std::nullopt;
    from = b + close.size();
    return text.substr(a, b - a);
}

// Value of attribute `name="..."` inside one element text.
std::optional<std::string_view> Attribute(std::string_view element, std::string_view name) {
    std::string key = std::string(" ") + std::string(name) + "=\"";
    size_t a = element.find(key);
    if (a == std::string_view::npos) return std::nullopt;
    a += key.size();
    size_t b = element.find('"', a);
    if (b == std::string_view::npos) return std::nullopt;
    return element.substr(a, b - a);
}

const char kHexDigits[] = "0123456789ABCDEF";

}  // namespace

std::string EscapeGatewayText(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 8);
    for (char c : text) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += c;
        }
    }
    return out;
}

std::string UnescapeGatewayText(std::string_view text) {
    if (text.find('&') == std::string_view::npos) return std::string(text);
    std::string s = ReplaceAll(text, "&quot;", "\"");
    s = ReplaceAll(s, "&apos;", "'");
    s = ReplaceAll(s, "&gt;", ">");
    s = ReplaceAll(s, "&lt;", "<");
    return ReplaceAll(s, "&amp;", "&");
}

std::string BuildExecSQLPackage(std::string_view sqlText, int requestKind, std::string_view queryName,
                                std::string_view queryCondition, int32_t connectNo, const TKxParams& params) {
    std::string p;
    p.reserve(sqlText.size() + 512 + params.size() * 96);
    p += kXmlHead;
    p += kPackageOpen;
    p += kDataParam;
    p += kQueryOpen;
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
        p += std::to_string(prm.DataType & 0x7F);
        p += "\" ParamType=\"";
        p += std::to_string(prm.ParamType & 0x7F);
        p += "\" Value=\"";
        p += EscapeGatewayText(ParamValueText(prm.Value));
        p += "\"/>";
    }
    p += kPackageClose;
    return p;
}

uint32_t ComputeGatewaySeed(uint32_t processId, const GatewaySignatureSettings& settings) {
    return processId * settings.SeedMultiplier + settings.SeedIncrement;
}

std::string GatewaySignatureKey(uint32_t seed, const GatewaySignatureSettings& settings) {
    if (settings.DigitTable.size() != 10)
        throw Failure("网关签名的数字替换表必须是10个字节");
    std::string digits = std::to_string(seed);
    std::string key;
    for (char d : digits) key += settings.DigitTable[static_cast<size_t>(d - '0')];
    key.resize(16, '\0');
    return key;
}

std::string SignGatewayPackage(std::string_view package, uint32_t seed, const GatewaySignatureSettings& settings) {
    std::string key = GatewaySignatureKey(seed, settings);
    std::array<uint8_t, 32> digest = GatewaySm3(package);
    std::array<uint8_t, 32> cipher{};
    GatewaySm4EncryptBlock(key, digest.data(), cipher.data());
    GatewaySm4EncryptBlock(key, digest.data() + 16, cipher.data() + 16);
    std::string s = "<cs>";
    for (uint8_t b : cipher) {
        s += kHexDigits[b >> 4];
        s += kHexDigits[b & 0x0F];
    }
    s += std::to_string(seed);
    s += "</cs>";
    return s;
}

std::string ChooseGatewayService(bool isSelect, bool sessionPresent, std::optional<int32_t> lookup) {
    if (lookup && *lookup == kGatewayLookupSuperQuery) return sessionPresent ? "xvc_super_query" : "svc_super_query";
    if (lookup && *lookup >= 0) return sessionPresent ? "xEXECSQL2" : "EXECSQL2";
    if (isSelect) return sessionPresent ? "xvc_select_sql" : "svc_select_sql";
    return sessionPresent ? "xEXECSQL" : "EXECSQL";
}

bool IsSessionGatewayService(std::string_view service) {
    return service == "xvc_select_sql" || service == "xEXECSQL" || service == "xEXECSQL2" ||
           service == "xvc_super_query";
}

std::string GatewaySessionWrapper(std::string_view sessionId) {
    return Element("vc_session_id", sessionId);
}

bool IsGatewayDataReply(const char* reply, size_t length) {
    if (reply == nullptr || length == 0) return false;
    if (reply[0] == kFieldEnd) {
        size_t last = std::min<size_t>(100, length - 1);
        for (size_t i = 1; i <= last; ++i)
            if (reply[i] == kRowEnd) return true;
    }
    return length >= 5 && std::memcmp(reply, "<?xml", 5) == 0;
}

int DetectDataFormat(const char* reply, size_t length) {
    size_t n = std::min<size_t>(11, length);
    for (size_t i = 0; i < n; ++i)
        if (reply[i] == kFieldEnd) return 2;
    return 1;
}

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
        switch (p.DataType) {
            case ftString: case ftWideString:
                p.Value = Variant(UnescapeGatewayText(text));
                break;
            case ftSmallint: case ftInteger: case ftWord: case ftBytes:
                p.Value = Variant(TryStrToInt(text).value_or(0));
                break;
            case ftBoolean:
                p.Value = Variant(TryStrToBool(text).value_or(false));
                break;
            case ftFloat: case ftCurrency: case ftBCD: case ftDate: case ftTime: case ftDateTime: case ftLargeint:
                p.Value = Variant(TryStrToFloat(text).value_or(0.0));
                break;
            default:
                break;
        }
    }
}

std::string GatewayReplyText(const char* reply, size_t length) {
    if (reply == nullptr) return {};
    const void* z = std::memchr(reply, 0, length);
    size_t n = z ? static_cast<size_t>(static_cast<const char*>(z) - reply) : length;
    return std::string(reply, n);
}

// ---- server side

TGatewayRequest ParseGatewayRequest(std::string_view message) {
    TGatewayRequest r;
    size_t pos = 0;
    if (message.substr(0, 15) == "<vc_session_id>") {
        auto id = ElementContent(message, "<vc_session_id>", "</vc_session_id>", pos);
        if (!id) throw Failure("请求格式错误：vc_session_id未结束");
        r.SessionId = std::string(*id);
        r.HasSession = true;
    }
    if (message.substr(pos, 4) != "<cs>") throw Failure("请求格式错误：缺少签名<cs>");
    auto cs = ElementContent(message, "<cs>", "</cs>", pos);
    if (!cs || cs->size() <= 64) throw Failure("请求格式错误：签名长度不正确");
    r.SignatureHex = std::string(cs->substr(0, 64));
    r.SeedText = std::string(cs->substr(64));
    for (char c : r.SeedText)
        if (c < '0' || c > '9') throw Failure("请求格式错误：签名种子不是数字");
    std::string_view pkg = message.substr(pos);
    if (pkg.substr(0, 5) != "<?xml") throw Failure("请求格式错误：缺少ExecSQLPackage");
    size_t end = pkg.find(kPackageClose);
    if (end == std::string_view::npos) throw Failure("请求格式错误：ExecSQLPackage未结束");
    pkg = pkg.substr(0, end + std::strlen(kPackageClose));
    r.Package = std::string(pkg);

    size_t p = 0;
    auto sql = ElementContent(pkg, kQueryOpen, "</Query>", p);
    if (!sql) throw Failure("请求格式错误：缺少Query");
    r.SqlText = UnescapeGatewayText(*sql);
    auto execType = ElementContent(pkg, "<ExecType>", "</ExecType>", p);
    if (!execType) throw Failure("请求格式错误：缺少ExecType");
    r.ExecType = TryStrToInt(*execType).value_or(0);
    auto queryName = ElementContent(pkg, "<QueryName>", "</QueryName>", p);
    if (!queryName) throw Failure("请求格式错误：缺少QueryName");
    r.QueryName = std::string(*queryName);
    auto cond = ElementContent(pkg, "<QueryCondition>", "</QueryCondition>", p);
    if (!cond) throw Failure("请求格式错误：缺少QueryCondition");
    r.QueryCondition = std::string(*cond);
    auto connectNo = ElementContent(pkg, "<ConnectNo>", "</ConnectNo>", p);
    if (!connectNo) throw Failure("请求格式错误：缺少ConnectNo");
    r.ConnectNo = TryStrToInt(*connectNo).value_or(0);
    for (;;) {
        size_t a = pkg.find("<QueryParam ", p);
        if (a == std::string_view::npos) break;
        size_t b = pkg.find("/>", a);
        if (b == std::string_view::npos) throw Failure("请求格式错误：QueryParam未结束");
        std::string_view el = pkg.substr(a, b - a);
        TKxParam prm;
        prm.Name = UnescapeGatewayText(Attribute(el, "Name").value_or(""));
        prm.DataType = TryStrToInt(Attribute(el, "DataType").value_or("0")).value_or(0);
        prm.ParamType = TryStrToInt(Attribute(el, "ParamType").value_or("0")).value_or(0);
        std::string value = UnescapeGatewayText(Attribute(el, "Value").value_or(""));
        if (!value.empty()) prm.Value = Variant(std::move(value));
        r.Params.push_back(std::move(prm));
        p = b + 2;
    }
    return r;
}

bool VerifyGatewaySignature(const TGatewayRequest& request, const GatewaySignatureSettings& settings) {
    if (request.SeedText.empty() || request.SeedText.size() > 10) return false;
    auto seed = TryStrToInt64(request.SeedText);
    if (!seed || *seed < 0 || *seed > 0xFFFFFFFFLL) return false;
    if (std::to_string(*seed) != request.SeedText) return false;
    std::string expected = SignGatewayPackage(request.Package, static_cast<uint32_t>(*seed), settings);
    return expected.substr(4, 64) == request.SignatureHex;
}

std::string BuildDelimitedDataPacket(const std::vector<TGatewayColumn>& columns,
                                     const std::vector<std::vector<std::optional<std::string>>>& rows) {
    auto check = [](std::string_view t, const char* what, bool definition = true) {
        for (char c : t)
            if (c == '\0' || c == kFieldEnd || c == kRowEnd || (definition && c == kTokenEnd))
                throw Failure(std::string("数据包中不允许控制字符：") + what);
    };
    std::string out;
    out += kFieldEnd;
    out += "KXDATA";
    out += kRowEnd;
    out += ' ';   // filler byte, not interpreted
    for (const TGatewayColumn& c : columns) {
        check(c.Name, "列名");
        check(c.TypeWord, "类型");
        if (c.Name.empty() || c.Name.size() > kMaxColumnName || c.TypeWord.empty() ||
            c.TypeWord.size() > kMaxColumnTypeWord)
            throw Failure("列定义超出限制：" + c.Name);
        std::string def = c.Name + kTokenEnd + c.TypeWord + kTokenEnd + std::to_string(c.Width) + kTokenEnd + "0" +
                          kTokenEnd + (c.Required ? "1" : "0") + kTokenEnd;
        out += def;
        out += kFieldEnd;
    }
    out += kRowEnd;
    for (const auto& row : rows) {
        if (row.size() != columns.size()) throw Failure("数据行的列数与列定义不一致");
        std::string body;
        for (const auto& cell : row) {
            if (cell) {
                check(*cell, "数据", false);
                body += *cell;
            }
            body += kFieldEnd;
        }
        out += std::to_string(body.size());
        out += kFieldEnd;
        out += body;
        out += kRowEnd;
    }
    return out;
}

std::string BuildParamsPackage(int64_t rowCount, const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::string s = "<PARAMSPKG RowCount=\"" + std::to_string(rowCount) + "\">";
    for (const auto& [name, value] : outputs)
        s += "<PARAM Name=\"" + EscapeGatewayText(name) + "\" DataType=\"1\" Value=\"" + EscapeGatewayText(value) +
             "\"/>";
    s += "</PARAMSPKG>";
    return s;
}

}  // namespace gtquery

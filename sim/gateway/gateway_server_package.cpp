/*
 * Handles the server side of one exchange without keeping state between calls. ParseGatewayRequest
 * splits a message into a TGatewayRequest and throws Failure at the first malformed part. It
 * checks only the shape of the signature; VerifyGatewaySignature then signs the captured package
 * again with the sent seed and compares. The two builders do not depend on a request and return
 * the text of a reply.
 */
#include "gateway/gateway_server_package.h"

#include "common/convert.h"
#include "common/failure.h"

namespace gtquery {

namespace {

// Content between "<tag>" and the next "</tag>" from `from`; nullopt when either is missing.
std::optional<std::string_view> ElementContent(std::string_view text, std::string_view open, std::string_view close,
                                               size_t& from) {
    // `from` moves past the close tag only on success, so calls that share it must find their
    // elements in document order. The result is a view into `text` and must not outlive it.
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
    // The leading space makes the name match whole: a search for Type does not hit the end of
    // DataType.
    std::string key = std::string(" ") + std::string(name) + "=\"";
    size_t a = element.find(key);
    if (a == std::string_view::npos) return std::nullopt;
    a += key.size();
    size_t b = element.find('"', a);
    if (b == std::string_view::npos) return std::nullopt;
    return element.substr(a, b - a);
}

}  // namespace

TGatewayRequest ParseGatewayRequest(std::string_view message) {
    TGatewayRequest r;
    size_t pos = 0;
    if (message.substr(0, 15) == "<vc_session_id>") {
        auto id = ElementContent(message, "<vc_session_id>", "</vc_session_id>", pos);
        if (!id) throw Failure("请求格式错误：vc_session_id未结束");
        r.SessionId = std::string(*id);
        r.HasSession = true;
    }
    // pos is 0 or just past the session element, so the signature must follow with nothing
    // between.
    if (message.substr(pos, 4) != "<cs>") throw Failure("请求格式错误：缺少签名<cs>");
    auto cs = ElementContent(message, "<cs>", "</cs>", pos);
    if (!cs || cs->size() <= 64) throw Failure("请求格式错误：签名长度不正确");
    r.SignatureHex = std::string(cs->substr(0, 64));
    r.SeedText = std::string(cs->substr(64));
    for (char c : r.SeedText)
        if (c < '0' || c > '9') throw Failure("请求格式错误：签名种子不是数字");
    std::string_view pkg = message.substr(pos);
    if (pkg.substr(0, 5) != "<?xml") throw Failure("请求格式错误：缺少ExecSQLPackage");
    size_t end = pkg.find(kGatewayPackageClose);
    if (end == std::string_view::npos) throw Failure("请求格式错误：ExecSQLPackage未结束");
    // Anything after the closing tag is dropped; the rest stays byte for byte, because the
    // signature is computed over it.
    pkg = pkg.substr(0, end + kGatewayPackageClose.size());
    r.Package = std::string(pkg);

    // p counts from the start of pkg and is shared by the reads below, which fixes the element
    // order; a QueryParam placed before ConnectNo is passed over.
    size_t p = 0;
    auto sql = ElementContent(pkg, kGatewayQueryOpen, "</Query>", p);
    if (!sql) throw Failure("请求格式错误：缺少Query");
    r.SqlText = UnescapeGatewayText(*sql);
    auto execType = ElementContent(pkg, "<ExecType>", "</ExecType>", p);
    if (!execType) throw Failure("请求格式错误：缺少ExecType");
    // Text that is not a number becomes 0, here and for ConnectNo; only a missing element fails.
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
    // 4294967295, the largest 32-bit seed, has 10 digits, so longer text is refused before
    // conversion.
    if (request.SeedText.empty() || request.SeedText.size() > 10) return false;
    auto seed = TryStrToInt64(request.SeedText);
    if (!seed || *seed < 0 || *seed > 0xFFFFFFFFLL) return false;
    // Refuses other spellings of the same number: 007 converts to 7, which prints as 7 and
    // differs.
    if (std::to_string(*seed) != request.SeedText) return false;
    std::string expected = SignGatewayPackage(request.Package, static_cast<uint32_t>(*seed), settings);
    // Skips the four characters of the opening cs tag and compares the next 64, case-sensitively.
    return expected.substr(4, 64) == request.SignatureHex;
}

std::string BuildDelimitedDataPacket(const std::vector<TGatewayColumn>& columns,
                                     const std::vector<std::vector<std::optional<std::string>>>& rows) {
    // Names and type words may not hold kTokenEnd either, as it separates the parts of a
    // definition; cells pass false and may.
    auto check = [](std::string_view t, const char* what, bool definition = true) {
        for (char c : t)
            if (c == '\0' || c == kFieldEnd || c == kRowEnd || (definition && c == kTokenEnd))
                throw Failure(std::string("数据包中不允许控制字符：") + what);
    };
    std::string out;
    out += kFieldEnd;
    out += "KXDATA";
    out += kRowEnd;
    out += ' ';  // filler byte, not interpreted
    for (const TGatewayColumn& c : columns) {
        check(c.Name, "列名");
        check(c.TypeWord, "类型");
        if (c.Name.empty() || c.Name.size() > kMaxColumnName || c.TypeWord.empty() ||
            c.TypeWord.size() > kMaxColumnTypeWord)
            throw Failure("列定义超出限制：" + c.Name);
        // A required column A of type i4 and width 4 gives the parts A, i4, 4, 0 and 1, each
        // closed by kTokenEnd.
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
        // Counts the cells and their kFieldEnd bytes, but not its own terminator or kRowEnd: the
        // cells ab and null give 2 + 1 + 1 = 4.
        out += std::to_string(body.size());
        out += kFieldEnd;
        out += body;
        out += kRowEnd;
    }
    return out;
}

// Each output is written with DataType 1, whatever its value.
std::string BuildParamsPackage(int64_t rowCount, const std::vector<std::pair<std::string, std::string>>& outputs) {
    std::string s = "<PARAMSPKG RowCount=\"" + std::to_string(rowCount) + "\">";
    for (const auto& [name, value] : outputs)
        s += "<PARAM Name=\"" + EscapeGatewayText(name) + "\" DataType=\"1\" Value=\"" + EscapeGatewayText(value) +
             "\"/>";
    s += "</PARAMSPKG>";
    return s;
}

}  // namespace gtquery

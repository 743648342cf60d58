/*
 * Turns an XML data packet into columns and rows through expat's callbacks, and maps its type
 * words and value texts to field types and Variants. ParseXmlDataPacket hands one ParseState to
 * OnStart and OnEnd, which fill it as elements open and close. The columns have to come before the
 * rows, because a row is sized, and its attributes placed, by the columns known at that moment.
 * Cells stay raw text; XmlValue converts a single text, given the type that XmlFieldType picked
 * for the column.
 */
#include "gateway/xml_data_packet.h"

#include <expat.h>

#include <map>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"

namespace gtquery {

namespace {

// The parser runs in ISO-8859-1 so that every byte maps to one code point; this turns expat's UTF-8
// back into the original bytes.
std::string Latin1(const XML_Char* utf8) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(utf8); *p; ++p) {
        if (*p < 0x80) {
            out += static_cast<char>(*p);
        } else if ((*p & 0xE0) == 0xC0 && p[1]) {
            // Joins the low five bits of the lead byte with the low six of the next: C3 96 gives
            // C0 | 16 = D6 (hex), the byte the packet held.
            out += static_cast<char>(((*p & 0x1F) << 6) | (p[1] & 0x3F));
            ++p;
        } else {
            out += '?';  // not produced by an ISO-8859-1 input
        }
    }
    return out;
}

// State the callbacks share during one parse. The inFields and inRows flags make FIELD and ROW
// count only inside their sections; sawMetadata lets a well-formed text without METADATA be
// rejected.
struct ParseState {
    TXmlDataPacket packet;
    std::map<std::string, size_t> columnByName;  // upper-case attrname -> column
    bool inFields = false, inRows = false, sawMetadata = false;
    std::string error;
};

void XMLCALL OnStart(void* user, const XML_Char* name, const XML_Char** attrs) {
    auto& st = *static_cast<ParseState*>(user);
    std::string el = UpperAscii(Latin1(name));
    if (el == "METADATA") {
        st.sawMetadata = true;
    } else if (el == "FIELDS") {
        st.inFields = true;
    } else if (el == "ROWDATA") {
        st.inRows = true;
    } else if (el == "FIELD" && st.inFields) {
        // Collected first and interpreted after the loop, since attributes may come in any order
        // and the type depends on both fieldtype and subtype.
        std::string attrName, fieldType, subType, width, required, calculated;
        for (int i = 0; attrs[i]; i += 2) {
            std::string k = UpperAscii(Latin1(attrs[i]));
            std::string v = Latin1(attrs[i + 1]);
            if (k == "ATTRNAME")
                attrName = v;
            else if (k == "FIELDTYPE")
                fieldType = v;
            else if (k == "SUBTYPE")
                subType = v;
            else if (k == "WIDTH")
                width = v;
            else if (k == "REQUIRED")
                required = v;
            else if (k == "CALCULATED" || k == "INTERNALCALC")
                calculated = v;
        }
        TKxDBField c;
        c.Name = attrName;
        c.TypeWord = fieldType.substr(0, kMaxColumnTypeWord);
        c.DataType = XmlFieldType(fieldType, subType);
        // Only these text types take a width from the packet; a WIDTH that does not parse becomes
        // 0.
        if (c.DataType == ftString || c.DataType == ftFixedChar || c.DataType == ftWideString)
            c.Width = static_cast<int>(TryStrToInt(width).value_or(0));
        c.Required = SameTextAscii(required, "true");
        c.InternalCalc = SameTextAscii(calculated, "true");
        // The size before the push is this column's index. emplace keeps the first entry, so when
        // a name repeats both columns exist but rows fill only the earlier one.
        st.columnByName.emplace(UpperAscii(attrName), st.packet.Columns.size());
        st.packet.Columns.push_back(std::move(c));
    } else if (el == "ROW" && st.inRows) {
        // Every cell starts as null and stays so when its attribute is missing or empty;
        // attributes that name no column are skipped.
        std::vector<std::optional<std::string>> row(st.packet.Columns.size());
        for (int i = 0; attrs[i]; i += 2) {
            auto it = st.columnByName.find(UpperAscii(Latin1(attrs[i])));
            if (it == st.columnByName.end()) continue;
            std::string v = Latin1(attrs[i + 1]);
            if (!v.empty()) row[it->second] = std::move(v);
        }
        st.packet.Rows.push_back(std::move(row));
    }
}

void XMLCALL OnEnd(void* user, const XML_Char* name) {
    auto& st = *static_cast<ParseState*>(user);
    std::string el = UpperAscii(Latin1(name));
    if (el == "FIELDS")
        st.inFields = false;
    else if (el == "ROWDATA")
        st.inRows = false;
}

}  // namespace

// The type word is matched by exact case, the subtype without regard to case: "string" with "guid"
// gives ftGuid, while an unknown word falls through to ftString.
int XmlFieldType(std::string_view t, std::string_view sub) {
    if (t == "string")
        return SameTextAscii(sub, "Guid") ? ftGuid : (SameTextAscii(sub, "FixedChar") ? ftFixedChar : ftString);
    if (t == "string.uni") return ftWideString;
    if (t == "i1" || t == "i2") return ftSmallint;
    if (t == "ui1" || t == "ui2") return ftWord;
    if (t == "i4") return SameTextAscii(sub, "Autoinc") ? ftAutoInc : ftInteger;
    if (t == "ui4") return ftInteger;
    if (t == "i8" || t == "ui8") return ftLargeint;
    if (t == "r8") return SameTextAscii(sub, "Money") ? ftCurrency : ftFloat;
    if (t == "fixed") return ftBCD;
    if (t == "fixedFMT") return ftFMTBcd;
    if (t == "boolean") return ftBoolean;
    if (t == "date") return ftDate;
    if (t == "time") return ftTime;
    if (t == "dateTime" || t == "SQLdateTime") return ftDateTime;
    if (t == "bin.hex") return SameTextAscii(sub, "Text") ? ftMemo : ftBlob;
    return ftString;
}

Variant XmlValue(const std::string& text, int fieldType) {
    switch (fieldType) {
        case ftDate:
        case ftTime:
        case ftDateTime: {
            // "20240105T10:11:12000" → "20240105 10:11:12"; a time alone → on 1899-12-30.
            std::string s = text;
            if (fieldType == ftTime && s.find('T') == std::string::npos) s = "18991230T" + s;
            size_t t = s.find('T');
            if (t != std::string::npos) {
                s[t] = ' ';
                // Keeps the blank and the eight characters of hh:nn:ss: with the T at index 8, 20
                // characters are cut to 17. A text without T skips this block.
                if (s.size() > t + 9) s.resize(t + 9);
            }
            return Variant::FromDateTime(TKxDBList::NormalizeDateText(s));
        }
        case ftBoolean: return Variant(SameTextAscii(text, "TRUE") || text == "1");
        case ftFMTBcd: return Variant(StrToFloat(text));
        default: return TKxDBList::ConvertColumnText(text, fieldType);
    }
}

TXmlDataPacket ParseXmlDataPacket(std::string_view xml) {
    ParseState st;
    XML_Parser p = XML_ParserCreate("ISO-8859-1");
    if (!p) throw Failure("XML解析器创建失败");
    XML_SetUserData(p, &st);
    XML_SetElementHandler(p, OnStart, OnEnd);
    // The packet ends at a zero byte, as the delimited one does.
    size_t n = xml.find('\0');
    if (n == std::string_view::npos) n = xml.size();
    // The text goes in as the final piece, so an empty packet or an unclosed element fails here
    // instead of waiting for more input.
    XML_Status ok = XML_Parse(p, xml.data(), static_cast<int>(n), XML_TRUE);
    std::string error;
    // The error code and position are read from the parser, so the message is built before
    // XML_ParserFree; throwing only afterwards keeps the parser from leaking.
    if (ok != XML_STATUS_OK)
        error = std::string("XML数据包格式错误：") + XML_ErrorString(XML_GetErrorCode(p)) + "(行" +
                std::to_string(XML_GetCurrentLineNumber(p)) + "列" + std::to_string(XML_GetCurrentColumnNumber(p)) +
                ")";
    XML_ParserFree(p);
    if (!error.empty()) throw Failure(error);
    if (!st.sawMetadata) throw Failure("XML数据包缺少METADATA");
    return std::move(st.packet);
}

}  // namespace gtquery

#pragma once
// The XML data packet of the in-memory client dataset (reply format 1):
//   <DATAPACKET Version="2.0"><METADATA><FIELDS>
//     <FIELD attrname="NAME" fieldtype="string" WIDTH="20" required="true"/> ...
//   </FIELDS><PARAMS/></METADATA><ROWDATA><ROW NAME="..." .../> ...</ROWDATA></DATAPACKET>
// Read with expat. Bytes are taken as they come (GBK), whatever the declaration says.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"
#include "gateway/record_store.h"

namespace gtquery {

struct TXmlDataPacket {
    std::vector<TKxDBField> Columns;
    std::vector<std::vector<std::optional<std::string>>> Rows;  // per column; nullopt = null
};

// Fails with the parser's message and position when the packet is not well-formed or lacks METADATA.
[[nodiscard]] TXmlDataPacket ParseXmlDataPacket(std::string_view xml);
// Field type code of a fieldtype word ("string", "i4", "r8", "dateTime", ...).
int XmlFieldType(std::string_view fieldType, std::string_view subType);
// Typed value of an XML value text (dates "yyyymmdd[Thh:nn:ss[mmm]]", booleans "TRUE"/"FALSE").
Variant XmlValue(const std::string& text, int fieldType);

}  // namespace gtquery

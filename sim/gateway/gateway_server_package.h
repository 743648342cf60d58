#pragma once
// The gateway's half of the SQL gateway protocol, the simulated world's alone: it reads the request
// messages the client writes (gateway/gateway_package.h describes the bytes) and writes the replies the
// client reads. The task library never links it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gateway/gateway_package.h"

namespace gtquery {

struct TGatewayRequest {
    std::string SessionId;  // empty without the session wrapper
    bool HasSession = false;
    std::string SignatureHex;  // the 64 hex digits
    std::string SeedText;      // the decimal seed that follows them
    std::string Package;       // "<?xml" .. "</ExecSQLPackage>" exactly as sent (what was signed)
    std::string SqlText;       // unescaped content of <Query>
    int ExecType = 0;
    std::string QueryName;
    std::string QueryCondition;
    int32_t ConnectNo = 0;
    TKxParams Params;  // names and values unescaped; values as text (null when empty)
};

// Takes a request message apart; fails with a Failure naming what is malformed.
TGatewayRequest ParseGatewayRequest(std::string_view message);
// True when the cs element matches the package under the given settings.
bool VerifyGatewaySignature(const TGatewayRequest& request, const GatewaySignatureSettings& settings);

// A column of a delimited packet as a server writes it.
struct TGatewayColumn {
    std::string Name;
    std::string TypeWord;  // "r8", "i4", "dateTime" or any text word (e.g. "string")
    int Width = 0;
    bool Required = false;
};
// A delimited data packet with the given columns and rows (std::nullopt or "" = null cell). Cell texts
// must not hold 0x00, 0x01 or 0x08; fails otherwise.
std::string BuildDelimitedDataPacket(const std::vector<TGatewayColumn>& columns,
                                     const std::vector<std::vector<std::optional<std::string>>>& rows);
// "<PARAMSPKG RowCount=\"n\">" + per output "<PARAM Name=\"..\" Value=\"..\"/>" + "</PARAMSPKG>",
// names and values escaped.
std::string BuildParamsPackage(int64_t rowCount, const std::vector<std::pair<std::string, std::string>>& outputs = {});

}  // namespace gtquery

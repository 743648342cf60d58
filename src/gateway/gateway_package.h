#pragma once
// The bytes of the SQL gateway protocol, both directions, as the client (the dataset) writes requests
// and reads replies. The gateway's own half (reading requests, writing replies) is the simulated
// world's: sim/gateway/gateway_server_package.h.
//
// Request message handed to the middleware as a STRING buffer:
//   [<vc_session_id>ID</vc_session_id>]  only for the x-services, when env "vc_session_id" is non-empty
//   <cs>HHHH...(64 upper-case hex)SEED</cs>
//   <?xml version="1.0"  standalone="yes"?><ExecSQLPackage>...</ExecSQLPackage>
//
// Signature: digest = SM3(package bytes "<?xml" .. "</ExecSQLPackage>"); key = the seed's decimal
// digits, most significant first, each replaced by DigitTable[digit], cut/zero-filled to 16 bytes;
// cipher = SM4-ECB(key) of the two 16-byte digest blocks; hex = 64 upper-case digits of the cipher.
// The seed is ProcessId * SeedMultiplier + SeedIncrement in unsigned 32-bit arithmetic (wrapping),
// written in decimal after the hex digits. The settings live in gateway_settings.h.
//
// Reply kinds (the receive buffer and its length):
//   1. XML data packet: starts with "<?xml", no 0x01 in bytes 0..10 (the client dataset's XML form);
//   2. delimited data packet: a 0x01 in bytes 0..10:
//        0x01 preamble... 0x08  filler-byte
//        name 0x02 type 0x02 width 0x02 n 0x02 required 0x02 0x01   (one per column, <= 500 bytes)
//        0x08
//        rowlen 0x01 text1 0x01 text2 0x01 ... 0x08                 (rowlen counts the texts and their 0x01)
//      type words: "r8" float, "i4" 32-bit integer, "dateTime" date-time, anything else text of width
//      token 3; empty column text = null; dates "yyyymmdd hh:mm:ss" or "yyyymmdd".
//   3. parameter package (outcome of a statement): contains "<PARAMSPKG", attribute RowCount="n" and,
//      per output parameter, an element with Name="..." and then Value="..." (escaped). The reader
//      skips the two bytes after the closing quote of Name="..." before it looks for Value=", so at
//      least two bytes must lie between them; the simulated gateway writes
//      <PARAM Name="X" DataType="1" Value="v"/>;
//   4. anything else: an error text (e.g. the database's "ORA-xxxxx: ..." message).
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/variant.h"

namespace gtquery {

// Request kinds (ExecType).
inline constexpr int kGatewayQuery = 1;    // opening a dataset
inline constexpr int kGatewayExecute = 2;  // ExecSQL

// The three control bytes of a delimited data packet.
inline constexpr char kFieldEnd = '\x01';
inline constexpr char kTokenEnd = '\x02';
inline constexpr char kRowEnd = '\x08';

// Limits of one column definition of a delimited packet.
inline constexpr size_t kMaxColumnDefinition = 500;
inline constexpr size_t kMaxColumnName = 200;
inline constexpr size_t kMaxColumnTypeWord = 10;

// Connection-number lookup results with a meaning of their own.
inline constexpr int32_t kGatewayLookupSendNothing = -999;
inline constexpr int32_t kGatewayLookupSuperQuery = -87654;

// DataType codes of parameters and fields (the platform's field types).
enum TKxFieldType : int {
    ftUnknown = 0,
    ftString = 1,
    ftSmallint = 2,
    ftInteger = 3,
    ftWord = 4,
    ftBoolean = 5,
    ftFloat = 6,
    ftCurrency = 7,
    ftBCD = 8,
    ftDate = 9,
    ftTime = 10,
    ftDateTime = 11,
    ftBytes = 12,
    ftVarBytes = 13,
    ftAutoInc = 14,
    ftBlob = 15,
    ftMemo = 16,
    ftGraphic = 17,
    ftFmtMemo = 18,
    ftParadoxOle = 19,
    ftDBaseOle = 20,
    ftTypedBinary = 21,
    ftCursor = 22,
    ftFixedChar = 23,
    ftWideString = 24,
    ftLargeint = 25,
    ftADT = 26,
    ftArray = 27,
    ftReference = 28,
    ftDataSet = 29,
    ftOraBlob = 30,
    ftOraClob = 31,
    ftVariant = 32,
    ftInterface = 33,
    ftIDispatch = 34,
    ftGuid = 35,
    ftTimeStamp = 36,
    ftFMTBcd = 37,
};

// ParamType codes.
enum TKxParamType : int { ptUnknown = 0, ptInput = 1, ptOutput = 2, ptInputOutput = 3, ptResult = 4 };

// One parameter of a dataset: found in the SQL text (":name") or set by the caller.
struct TKxParam {
    std::string Name;
    int DataType = ftUnknown;
    int ParamType = ptUnknown;
    Variant Value;  // null = unset
};
using TKxParams = std::vector<TKxParam>;

// ---- request

// The fixed texts of a package that the gateway's reader of requests looks for too.
inline constexpr std::string_view kGatewayQueryOpen = "<Query TransactionCode=\"0\">";
inline constexpr std::string_view kGatewayPackageClose = "</ExecSQLPackage>";

// & " ' < > become &amp; &quot; &apos; &lt; &gt; in one left-to-right pass; all other bytes copied.
std::string EscapeGatewayText(std::string_view text);
// Reverses it in the order &quot; &apos; &gt; &lt; and &amp; last.
std::string UnescapeGatewayText(std::string_view text);

// The ExecSQLPackage text. `sqlText` is the SQL line list as text (each line followed by CR LF) and is
// escaped; `queryName` (already trimmed) and `queryCondition` go in unescaped.
std::string BuildExecSQLPackage(std::string_view sqlText, int requestKind, std::string_view queryName,
                                std::string_view queryCondition, int32_t connectNo, const TKxParams& params);

// The settings that must equal the gateway's (see gateway_settings.h for where they are read).
struct GatewaySignatureSettings {
    uint32_t SeedMultiplier = 0;
    uint32_t SeedIncrement = 0;
    std::string DigitTable;  // exactly ten bytes: the substitute of digit 0, 1, ... 9
};

// ProcessId * SeedMultiplier + SeedIncrement, unsigned 32-bit, wrapping.
uint32_t ComputeGatewaySeed(uint32_t processId, const GatewaySignatureSettings& settings);
// The 16-byte SM4 key derived from the seed (digit substitution, cut or zero-filled to 16).
// Fails when the digit table is not ten bytes long.
std::string GatewaySignatureKey(uint32_t seed, const GatewaySignatureSettings& settings);
// "<cs>" + 64 hex digits + seed in decimal + "</cs>".
std::string SignGatewayPackage(std::string_view package, uint32_t seed, const GatewaySignatureSettings& settings);

// Service for the situation; `lookup` is the connection-number lookup result, nullopt when no lookup
// was made (or it is not applicable: a negative number other than -87654).
std::string ChooseGatewayService(bool isSelect, bool sessionPresent, std::optional<int32_t> lookup);
// True for the x-services, which receive the session wrapper.
bool IsSessionGatewayService(std::string_view service);

// "<vc_session_id>" + id + "</vc_session_id>".
std::string GatewaySessionWrapper(std::string_view sessionId);

// ---- reply

// Byte 0 is 0x01 and a 0x08 lies at some i with 1 <= i <= min(100, length-1); or it starts "<?xml".
bool IsGatewayDataReply(const char* reply, size_t length);
// 2 when any of bytes 0..10 (within the length) is 0x01, else 1.
int DetectDataFormat(const char* reply, size_t length);
// Integer between the first RowCount=" and the next "; 0 when missing or not a number.
int32_t ReadRowCount(std::string_view reply);
// Output values (ParamType 2, 3, 4) stored by DataType; see the implementation for the rules.
void ReadOutputParams(std::string_view reply, TKxParams& params);
// The reply up to its first zero byte (the form error texts quote).
std::string GatewayReplyText(const char* reply, size_t length);

}  // namespace gtquery

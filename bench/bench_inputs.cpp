/*
 * Builds the benchmark inputs from row and column numbers alone, so equal arguments give equal
 * bytes. CellValue supplies the values and CounterColumnNames the headers, which the two packet
 * builders join with control-byte separators. The reply builders wrap a packet or single values in
 * tags until a target size is reached.
 */
#include "bench_inputs.h"

#include <cstdio>

namespace gtquery::bench {
namespace {

// The value of cell (r, c): fund codes, amounts, dates, account numbers and short texts in turn.
std::string CellValue(int r, int c) {
    char buf[64];
    switch (c % 6) {
        case 0: std::snprintf(buf, sizeof buf, "%06d", (r * 7 + c) % 1000000); break;
        case 1: std::snprintf(buf, sizeof buf, "%d.%02d", r * 1013 % 9999999, (r + c) % 100); break;
        // Days stay within 1 to 28 so that the date is valid in each month: r = 13, c = 2 gives
        // 20240216.
        case 2: std::snprintf(buf, sizeof buf, "2024%02d%02d", 1 + r % 12, 1 + (r + c) % 28); break;
        case 3: std::snprintf(buf, sizeof buf, "%012d", 310000000 + r); break;
        case 4: std::snprintf(buf, sizeof buf, "%d", (r * 31 + c) % 100000); break;
        default: std::snprintf(buf, sizeof buf, "FUND-%d-SHARE", r % 97); break;
    }
    return buf;
}

}  // namespace

std::vector<std::string> CounterColumnNames(int cols) {
    static const char* const kBase[] = {"fund_code",    "balance",     "init_date",  "fund_account",
                                        "serial_no",    "fund_name",   "entrust_bs", "business_amount",
                                        "entrust_date", "capital_acc", "entrust_no", "deal_price",
                                        "curr_time",    "trans_acc",   "allot_no",   "share_type"};
    std::vector<std::string> names;
    const int n = static_cast<int>(sizeof kBase / sizeof kBase[0]);
    for (int c = 0; c < cols; ++c) {
        std::string name = kBase[c % n];
        // The 16 base names repeat with a suffix to stay distinct: column 16 is fund_code_1.
        if (c >= n) name += "_" + std::to_string(c / n);
        names.push_back(name);
    }
    return names;
}

std::string CounterPacket(int rows, int cols) {
    std::string p;
    p += std::to_string(cols) + '\x01' + std::to_string(rows) + '\x01';
    for (const std::string& n : CounterColumnNames(cols)) p += n + '\x01';
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) p += CellValue(r, c) + '\x01';
    return p;
}

std::string RetPackReply(size_t bytes) {
    const std::string head = "<ErrCode>0</ErrCode><ErrMsg>ok</ErrMsg><ret_pack>";
    const std::string tail = "</ret_pack>";
    // Rows of the 30-column packet are about 300 bytes; grow until the target is reached.
    int rows = static_cast<int>(bytes / 300);
    // The row count stands at the front of the packet, so growing means building it anew. For 1 MB
    // the first try has 3495 rows and the next 3714; the + 1 keeps the loop moving when rows is 0.
    std::string packet = CounterPacket(rows, 30);
    while (head.size() + packet.size() + tail.size() < bytes) packet = CounterPacket(rows += rows / 16 + 1, 30);
    return head + packet + tail;
}

std::string ManyElementsReply(size_t bytes) {
    std::string s;
    // The spare 64 bytes hold the element that crosses the target.
    s.reserve(bytes + 64);
    for (int i = 0; s.size() < bytes; ++i) {
        const std::string name = "item_" + std::to_string(i);
        s += '<' + name + '>' + CellValue(i, i % 6) + "</" + name + '>';
    }
    return s;
}

std::string DelimitedPacket(int rows, int cols) {
    std::string p;
    p += '\x01';
    p += "KXDATA";
    p += '\x08';
    p += ' ';
    const std::vector<std::string> names = CounterColumnNames(cols);
    for (int c = 0; c < cols; ++c) {
        p += names[static_cast<size_t>(c)] + '\x02' + "string" + '\x02' + "40" + '\x02' + "0" + '\x02' + "0" + '\x02';
        p += '\x01';
    }
    p += '\x08';
    for (int r = 0; r < rows; ++r) {
        std::string body;
        for (int c = 0; c < cols; ++c) body += CellValue(r, c) + '\x01';
        // The length prefix counts the values with their 0x01 ends, but neither itself nor the
        // closing 0x08.
        p += std::to_string(body.size()) + '\x01' + body + '\x08';
    }
    return p;
}

std::string LogText100() {
    std::string t = "select count(*) from TCOUNTEROPENFUNDENT where VC_CAPITAL_ACCOUNT='310000001' and L_DATE=20240315";
    // Pads the 97 characters with spaces; a longer text would be cut.
    t.resize(100, ' ');
    return t;
}

}  // namespace gtquery::bench

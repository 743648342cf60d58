/*
 * Splits raw reply bytes into plain structures that tests can compare, using the control bytes
 * \x01, \x02 and \x08 as terminators. The two readers are independent of each other and keep no
 * state between calls. The gateway reader goes through the preamble, the column definitions and
 * then length-prefixed rows, and reports a bad layout as text in `error`. The counter reader first
 * cuts the whole packet into cells, then uses the two leading counts to deal them out as header
 * and rows, and sets `ok` only when the counts add up.
 */
#pragma once
// Readers of the two reply packets for the world's tests, written from the formats alone.
#include <optional>
#include <string>
#include <vector>

namespace gtquery::testing {

struct GatewayPacket {
    struct Column {
        std::string name, type;
        int width = 0;
    };
    std::vector<Column> columns;
    std::vector<std::vector<std::optional<std::string>>> rows;
    std::string error;  // why it is not a delimited packet
};

inline GatewayPacket ReadGatewayPacket(const std::string& reply) {
    GatewayPacket p;
    if (reply.empty() || reply[0] != '\x01') {
        p.error = "not a delimited packet: " + reply.substr(0, 200);
        return p;
    }
    size_t end = reply.find('\x08');
    // The preamble's \x08 must lie at index 100 or below, so one found far into other data is not
    // taken for it.
    if (end == std::string::npos || end > 100) {
        p.error = "no preamble end";
        return p;
    }
    // With the \x08 at index 4 the definitions start at 6. If the reply ends before that, the next
    // search finds nothing and reports the missing end.
    size_t pos = end + 2;  // the filler byte after the preamble
    size_t defsEnd = reply.find('\x08', pos);
    if (defsEnd == std::string::npos) {
        p.error = "no end of column definitions";
        return p;
    }
    std::string defs = reply.substr(pos, defsEnd - pos);
    // \x01 ends a definition and \x02 ends each token inside it, so name, type and width need
    // three \x02 bytes. A definition with fewer than three tokens adds no column, and further
    // tokens are ignored.
    for (size_t a = 0; a < defs.size();) {
        size_t b = defs.find('\x01', a);
        if (b == std::string::npos) break;
        std::string def = defs.substr(a, b - a);
        std::vector<std::string> tokens;
        for (size_t t = 0; t < def.size();) {
            size_t u = def.find('\x02', t);
            if (u == std::string::npos) break;
            tokens.push_back(def.substr(t, u - t));
            t = u + 1;
        }
        if (tokens.size() >= 3) p.columns.push_back({tokens[0], tokens[1], std::atoi(tokens[2].c_str())});
        a = b + 1;
    }
    pos = defsEnd + 1;
    while (pos < reply.size() && reply[pos] != '\0') {
        size_t lenEnd = reply.find('\x01', pos);
        if (lenEnd == std::string::npos) {
            p.error = "row without length";
            return p;
        }
        size_t len = size_t(std::atol(reply.substr(pos, lenEnd - pos).c_str()));
        std::string row = reply.substr(lenEnd + 1, len);
        // substr shortens a row that runs past the reply, which the size test catches; the bounds
        // test must come before the index. With lenEnd 10 and length 4 the row is bytes 11 to 14,
        // its \x08 is at 15 and the next row starts at 16.
        if (row.size() != len || lenEnd + 1 + len >= reply.size() || reply[lenEnd + 1 + len] != '\x08') {
            p.error = "row length does not match";
            return p;
        }
        std::vector<std::optional<std::string>> cells;
        for (size_t a = 0; a < row.size();) {
            size_t b = row.find('\x01', a);
            std::string v = row.substr(a, b - a);
            // An empty cell becomes nullopt, so empty text and null cannot be told apart here.
            cells.push_back(v.empty() ? std::nullopt : std::optional<std::string>(v));
            a = b + 1;
        }
        p.rows.push_back(std::move(cells));
        pos = lenEnd + 1 + len + 1;
    }
    return p;
}

// A counter reply packet (first section): header and rows.
struct CounterPacket {
    std::vector<std::string> header;
    std::vector<std::vector<std::string>> rows;
    bool ok = false;
    std::string Value(size_t row, const std::string& column) const {
        for (size_t i = 0; i < header.size(); ++i)
            if (header[i] == column) return rows.at(row).at(i);
        // A missing column gives a marker text that shows up in a failed comparison, while a row
        // out of range throws from at().
        return "<no column " + column + ">";
    }
};

inline CounterPacket ReadCounterPacket(const std::string& packet) {
    CounterPacket p;
    std::vector<std::string> cells;
    for (size_t a = 0; a < packet.size();) {
        size_t b = packet.find('\x01', a);
        if (b == std::string::npos) return p;  // a byte after the last terminator
        cells.push_back(packet.substr(a, b - a));
        a = b + 1;
    }
    if (cells.size() < 2) return p;
    size_t c = size_t(std::atoi(cells[0].c_str())), r = size_t(std::atoi(cells[1].c_str()));
    // For 2 columns and 1 row there must be 2 + 2 * (1 + 1) = 6 cells: the two counts, two header
    // names and two values.
    if (c == 0 || cells.size() != 2 + c * (r + 1)) return p;
    p.header.assign(cells.begin() + 2, cells.begin() + 2 + long(c));
    for (size_t i = 0; i < r; ++i)
        p.rows.emplace_back(cells.begin() + 2 + long(c * (i + 1)), cells.begin() + 2 + long(c * (i + 2)));
    p.ok = true;
    return p;
}

}  // namespace gtquery::testing

#pragma once
// Inputs of the benchmarks, made in code: counter reply packets, service replies and delimited gateway
// data packets with realistic column names and values.
#include <cstddef>
#include <string>
#include <vector>

namespace gtquery::bench {

// Column names of a counter packet of `cols` columns (distinct, counter style).
std::vector<std::string> CounterColumnNames(int cols);
// One section: C 0x01 R 0x01, the header, then rows x cols values, every element ended by 0x01.
std::string CounterPacket(int rows, int cols);
// A svc_liqdat_qry-style reply of about `bytes` bytes: ErrCode, ErrMsg and a ret_pack element carrying
// a 30-column counter packet.
std::string RetPackReply(size_t bytes);
// A reply of about `bytes` bytes made of many small elements with distinct names.
std::string ManyElementsReply(size_t bytes);

// A delimited gateway data packet: preamble, `cols` text columns, `rows` rows.
std::string DelimitedPacket(int rows, int cols);

// A 100-byte log text (an SQL-like detail line without percent signs).
std::string LogText100();

}  // namespace gtquery::bench

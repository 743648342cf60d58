#pragma once
// A query's rows as the gateway answers them: a delimited data packet written while the statement is
// stepped, so that a large selection is held once, as the packet, and never as rows of cells.
#include <string>

#include "world/sqlite_db.h"

namespace gtquery::world {

// Steps `st` to its end. A column's type follows its declared type; an expression's follows its
// values (integers stay integers, any fraction makes a float, texts that all look like dates make a
// date); an integer column whose values leave the 32-bit range travels as a float; a text column is
// as wide as its declaration or its longest value. Fails on a value the packet cannot carry.
std::string QueryPacket(SqliteStatement& st);

}  // namespace gtquery::world

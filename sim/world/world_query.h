#pragma once
// A query on a world's trading database in the Oracle dialect the task sends (dual, sysdate, nvl, …),
// for operators rehearsing and for tests (`tradesim sql DIR "select …"`). Queries only: a statement
// that would change the database is refused.
#include <optional>
#include <string>
#include <vector>

namespace gtquery::world {

struct WorldRows {
    std::vector<std::string> columns;                           // upper case, as Oracle names them
    std::vector<std::vector<std::optional<std::string>>> rows;  // nullopt: null (GBK texts as stored)
};

// Fails with a DbError (ORA text) or a Failure naming the folder.
WorldRows QueryWorld(const std::string& folder, const std::string& sql);

// The rows as lines: the column names, then one line per row, fields separated by tabs; a null is
// the empty field (Oracle keeps no empty text), a tab, line break or backslash in a value is escaped
// as \t, \n, \r, \\.
std::string FormatWorldRows(const WorldRows& rows);

}  // namespace gtquery::world

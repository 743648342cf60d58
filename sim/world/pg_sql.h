#pragma once
// The Oracle texts the task sends, made PostgreSQL's: NAME.NEXTVAL as nextval('name'), a bare sysdate
// as the local time, sf_init_date as the function it is, the empty literal '' as the null Oracle takes
// it for, "delete T" with its FROM, and :name parameters as $1, $2, ... in order of first use.
#include <string>
#include <vector>

namespace gtquery::world {

struct PostgresSql {
    std::string text;
    std::vector<std::string> parameters;  // the :names, $1 first
};

PostgresSql RewriteOracleSqlForPostgres(const std::string& sql);

}  // namespace gtquery::world

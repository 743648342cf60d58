#pragma once
// The Oracle dialect the task sends, taken apart for SQLite: sequences (NAME.NEXTVAL), sysdate, and
// the two PL/SQL shapes — "begin s1; s2; ... commit; exception when others then rollback; raise;
// end;" and the guarded "declare cnt number:=0; ... select count(*) into cnt from ...; if cnt=1
// then <statement>; commit; else raise e_return; end if; end;".
#include <string>
#include <vector>

namespace gtquery::world {

struct OracleScript {
    enum class Kind { Plain, Block, Guarded };
    Kind kind = Kind::Plain;
    // Plain: the statements of the text (normally one). Block: the statements in order, where the
    // entries "COMMIT" and "ROLLBACK" are the block's own transaction steps.
    std::vector<std::string> statements;
    std::string guardCount;        // Guarded: "select count(*) from ..." (the INTO removed)
    std::string guardedStatement;  // Guarded: run only when the count is exactly 1
};

// Rewrites sequences and sysdate for SQLite, the empty literal '' as NULL (Oracle's empty text) and a
// number literal of more than 15 digits as its exact canonical text; other literals, quoted names and
// comments are kept as they are.
std::string RewriteOracleSql(const std::string& sql);
// Splits at `;` outside literals, quoted names and comments; empty pieces are dropped.
std::vector<std::string> SplitStatements(const std::string& sql);
// Recognises the shapes above; any other PL/SQL block fails with a DbError.
OracleScript ParseOracleScript(const std::string& sql);

}  // namespace gtquery::world

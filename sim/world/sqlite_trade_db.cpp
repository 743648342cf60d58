// TradeDb over the world's SQLite handle: the statements are the handle's kept ones (the services'
// texts are fixed), so a service call compiles nothing after the first.
#include "sqlite_db.h"
#include "trade_db.h"

namespace gtquery::world {

namespace {

class SqliteTradeDbImpl : public TradeDb {
public:
    explicit SqliteTradeDbImpl(SqliteDb& db) : db_(db) {}
    void Begin() override { db_.Run("BEGIN IMMEDIATE"); }
    void Commit() override { db_.Run("COMMIT"); }
    void Rollback() noexcept override {
        if (!db_.InTransaction()) return;
        try {
            db_.Run("ROLLBACK");
        } catch (...) {
        }
    }
    bool InTransaction() const override { return db_.InTransaction(); }

    std::vector<DbRow> Query(const std::string& sql, const std::vector<DbCell>& params) override {
        auto st = Bound(sql, params);
        std::vector<DbRow> rows;
        while (st.Step()) {
            DbRow row;
            for (int c = 0; c < st.ColumnCount(); ++c)
                row.push_back(st.ColumnType(c) == SqliteStatement::Type::Null ? DbCell() : DbCell(st.Text(c)));
            rows.push_back(std::move(row));
        }
        return rows;
    }
    int64_t Execute(const std::string& sql, const std::vector<DbCell>& params) override {
        auto st = Bound(sql, params);
        while (st.Step()) {
        }
        return db_.Changes();
    }
    std::string RowId() const override { return "rowid"; }
    int64_t NextVal(const std::string& sequence) override {
        auto rows = Query("SELECT kx_nextval(?1)", {sequence});
        return std::stoll(rows.at(0).at(0).value_or("0"));
    }

private:
    SqliteStatement Bound(const std::string& sql, const std::vector<DbCell>& params) {
        auto st = db_.Kept(sql.c_str());
        for (size_t i = 0; i < params.size(); ++i) {
            if (params[i])
                st.Bind(int(i + 1), *params[i]);
            else
                st.BindNull(int(i + 1));
        }
        return st;
    }
    SqliteDb& db_;
};

}  // namespace

std::unique_ptr<TradeDb> SqliteTradeDb(SqliteDb& db) { return std::make_unique<SqliteTradeDbImpl>(db); }

}  // namespace gtquery::world

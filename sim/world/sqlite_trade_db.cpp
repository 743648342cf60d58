// TradeDb over the world's SQLite handle: the statements are the handle's kept ones (the services'
// texts are fixed), so a service call compiles nothing after the first.
#include <mutex>

#include "sqlite_db.h"
#include "trade_db.h"

namespace gtquery::world {

namespace {

class SqliteTradeDbImpl : public TradeDb {
public:
    explicit SqliteTradeDbImpl(SqliteDb& db) : db_(db) {}
    // The server's writers take turns on a lock of the process (as the PostgreSQL backend's advisory
    // lock): a writer that found the database locked would sleep in SQLite's busy handler, a millisecond
    // and more at a time, and service calls made at once would settle slower than one after another.
    void Begin() override {
        std::unique_lock<std::mutex> writer(WriterLock());
        db_.Run("BEGIN IMMEDIATE");
        writer_ = std::move(writer);
    }
    void Commit() override {
        db_.Run("COMMIT");
        if (writer_.owns_lock()) writer_.unlock();
    }
    void Rollback() noexcept override {
        if (db_.InTransaction()) {
            try {
                db_.Run("ROLLBACK");
            } catch (...) {
            }
        }
        if (writer_.owns_lock()) writer_.unlock();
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
    // Held from Begin to Commit or Rollback.
    static std::mutex& WriterLock() {
        static std::mutex lock;
        return lock;
    }
    SqliteDb& db_;
    std::unique_lock<std::mutex> writer_;
};

}  // namespace

std::unique_ptr<TradeDb> SqliteTradeDb(SqliteDb& db) { return std::make_unique<SqliteTradeDbImpl>(db); }

}  // namespace gtquery::world

// tradesim init: the same options make the same world; its secrets and stored passwords fit.
#include <gtest/gtest.h>

#include <filesystem>

#include "crypto/cipher_settings.h"
#include "crypto/stored_password.h"
#include "platform/os/ini_file.h"
#include "world/sqlite_db.h"
#include "world_client.h"

namespace gtquery::testing {
namespace {

// Every row of every table, in a stable order.
std::string Dump(const std::string& path) {
    // Rows come in rowid order, so two databases match only if they were also filled in the same
    // order. Table names are sorted, which keeps the order of their creation out of the result.
    auto db = world::SqliteDb::Open(path);
    std::string out;
    std::vector<std::string> tables;
    {
        auto st = db->Prepare("select name from sqlite_master where type = 'table' order by name");
        while (st.Step()) tables.push_back(st.Text(0));
    }
    for (const auto& t : tables) {
        auto st = db->Prepare("select * from \"" + t + "\" order by rowid");
        // The heading is written for empty tables too, so a table that exists in only one world
        // still makes a difference.
        out += "[" + t + "]\n";
        while (st.Step()) {
            for (int i = 0; i < st.ColumnCount(); ++i) out += st.Text(i) + "|";
            out += "\n";
        }
    }
    return out;
}

// A world is both databases and its settings files, so generated secrets are compared along with
// the rows.
std::string DumpWorld(const WorldFixture& w) {
    std::string out = Dump(w.TradeDbPath()) + Dump(w.CounterDbPath());
    for (const char* f : {"world.ini", "gtquery.ini", "mktvault.ini"}) out += os::ReadFile(w.Path(f)).value_or("");
    return out;
}

TEST(WorldInit, SameSeedSameWorldOtherSeedOtherWorld) {
    // The seed has to stay the last argument, because args.back() below replaces it.
    std::vector<std::string> args{"--date", "20240105", "--accounts", "5", "--flows", "3", "--seed", "7"};
    // Two separate worlds from equal arguments: anything taken from the clock, the folder or an
    // unseeded random source would show up as a difference.
    WorldFixture a(args, false), b(args, false);
    EXPECT_EQ(DumpWorld(a), DumpWorld(b));
    args.back() = "8";
    WorldFixture c(args, false);
    EXPECT_NE(DumpWorld(a), DumpWorld(c));
}

TEST(WorldInit, SecretsAreReadableOnlyByTheOwnerAndPasswordsDecrypt) {
    WorldFixture w({"--date", "20240105"}, false);
    for (const char* f : {"world.ini", "gtquery.ini", "q7pubfunc.ini", "counter.db", "odbc.conn"}) {
        auto perms = std::filesystem::status(w.Path(f)).permissions();
        EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
                  std::filesystem::perms::none)
            << f;
    }
    os::IniFile ini(w.Path("gtquery.ini"));
    CipherSettings cs;
    cs.source = "gtquery.ini";
    for (int i = 0; i < 4; ++i) cs.baseKeys[size_t(i)] = ini.ReadString(kCipherSection, kCipherBaseKeyNames[i], "");
    cs.keyInputMask = ini.ReadString(kCipherSection, kCipherKeyInputMaskName, "");
    cs.keyOutputMask = ini.ReadString(kCipherSection, kCipherKeyOutputMaskName, "");

    auto trade = world::SqliteDb::Open(w.TradeDbPath());
    auto counter = world::SqliteDb::Open(w.CounterDbPath());
    auto st = trade->Prepare(
        "select VC_CAPITAL_ACCOUNT, VC_CAPITAL_PASSWORD from TASSET where C_ASSET_STATUS = '1' "
        "and L_SECURITIES_BRANCH in (1, 2) and L_FUND_ID in (1, 2)");
    std::set<size_t> forms;
    int checked = 0;
    while (st.Step()) {
        std::string account = st.Text(0), stored = st.Text(1);
        forms.insert(stored.size());
        auto clear = counter->QueryValue("select password from accounts where capital_account = '" + account + "'");
        ASSERT_TRUE(clear) << account;
        EXPECT_EQ(DecryptStoredPassword(4, "", stored, cs), *clear) << account;
        ++checked;
    }
    EXPECT_EQ(checked, 4);
    EXPECT_EQ(forms, (std::set<size_t>{32, 64}));
    EXPECT_EQ(trade->QueryValue("select VC_VALUE from tsysparameter a where a.l_serial_no = 61787"), "1");
    EXPECT_EQ(trade->QueryValue("SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 5"), "1");
    EXPECT_EQ(trade->QueryValue("SELECT T.C_DEAL_FLAG FROM TFLOW T WHERE T.L_FLOW_ID = 35"), "0");
    EXPECT_EQ(trade->QueryValue("select sf_init_date from dual"), "20240105");
}

// The host's connection string for the world, for --connection-string-file: the one line the public
// library logs in with.
TEST(WorldInit, WritesTheHostsConnectionString) {
    WorldFixture w({"--date", "20240105"}, false);
    const std::string line = os::ReadFile(w.Path("odbc.conn")).value_or("");
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line.find('\n'), line.size() - 1);
    EXPECT_EQ(line.substr(0, line.size() - 1),
              os::IniFile(w.Path("q7pubfunc.ini")).ReadString("Login", "ConnectionString", "?"));
    EXPECT_NE(line.find(w.TradeDbPath()), std::string::npos) << line;
}

// `tradesim sql`: a query in the task's dialect, its rows tab-separated under their names, null as the
// empty field; anything but one query is refused and changes nothing.
TEST(WorldInit, SqlPrintsAQuerysRowsAndRunsNothingElse) {
    WorldFixture w({"--date", "20240105"}, false);
    auto sql = [&](const std::string& text, std::string* out) {
        return os::RunProcess({WorldFixture::TradesimPath(), "sql", w.Folder(), text}, out, 30000);
    };
    const struct {
        const char* query;
        const char* rows;
    } cases[] = {
        // A NUMBER is kept as its text: ordered as a number through to_number.
        {"select L_FLOW_ID, C_DEAL_FLAG from TFLOW order by to_number(L_FLOW_ID)",
         "L_FLOW_ID\tC_DEAL_FLAG\n5\t1\n35\t0\n"},
        {"select sf_init_date, nvl(null, 'x') as v, '' as e, 'a\tb' as t from dual",
         "SF_INIT_DATE\tV\tE\tT\n20240105\tx\t\ta\\tb\n"},
        {"select count(*) c from TSYSPARAMETER where L_SERIAL_NO = 61787 and VC_VALUE = '1'", "C\n1\n"},
        {"select VC_VALUE from TSYSPARAMETER where L_SERIAL_NO = 1", "VC_VALUE\n"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(sql(c.query, &out), 0) << c.query << ": " << out;
        EXPECT_EQ(out, c.rows) << c.query;
    }
    for (const char* refused : {"delete from TFLOW", "update TFLOW set C_DEAL_FLAG = '0'",
                                "begin delete from TFLOW; commit; end;", "select * from NO_SUCH_TABLE", "selec 1"}) {
        std::string out;
        EXPECT_EQ(sql(refused, &out), 1) << refused << ": " << out;
    }
    std::string out;
    ASSERT_EQ(sql("select count(*) from TFLOW where C_DEAL_FLAG = '1'", &out), 0);
    EXPECT_EQ(out, "COUNT(*)\n1\n");  // nothing refused above changed the table
    EXPECT_EQ(sql("select * from NO_SUCH_TABLE", &out), 1);
    EXPECT_NE(out.find("ORA-00942"), std::string::npos) << out;
    EXPECT_EQ(os::RunProcess({WorldFixture::TradesimPath(), "sql", w.Path("Logs"), "select 1 from dual"}, &out, 30000),
              1);
}

// Generated asset and combination numbers never meet the fixed ones of the twin and bulk accounts,
// nor those of the assets the task must pass over (a world of 800 accounts and more once did).
TEST(WorldInit, LargeWorldsKeepAssetAndCombinationNumbersUnique) {
    WorldFixture w({"--date", "20240105", "--accounts", "120", "--flows", "1", "--bulk-flows", "2"}, false);
    auto trade = world::SqliteDb::Open(w.TradeDbPath());
    EXPECT_EQ(trade->QueryValue("select count(*) from TASSET"),
              trade->QueryValue("select count(distinct L_ASSET_ID) from TASSET"));
    EXPECT_EQ(trade->QueryValue("select count(*) from TASSET where VC_CAPITAL_ACCOUNT in ('20000120', '28888888')"),
              "2");
    WorldFixture large({"--date", "20240105", "--accounts", "1000", "--flows", "1", "--shares", "1"}, false);
    auto big = world::SqliteDb::Open(large.TradeDbPath());
    EXPECT_EQ(big->QueryValue("select count(*) from TASSET"), "1004");  // with the twin and three passed over
    EXPECT_EQ(big->QueryValue("select count(distinct L_ASSET_ID) || ' ' || count(distinct L_BASECOMBI_ID) from TASSET"),
              "1004 1004");
}

TEST(WorldInit, SharesOptionGivesEveryAccountThatManyFunds) {
    WorldFixture w({"--date", "20240105", "--accounts", "2", "--shares", "20"}, false);
    auto counter = world::SqliteDb::Open(w.CounterDbPath());
    // The two counts together say that there are 20 rows and no fund appears twice: 20 funds over
    // 21 rows would pass the first check and fail the second.
    EXPECT_EQ(counter->QueryValue("select count(distinct fund_code) from shares where capital_account = '20000002'"),
              "20");
    EXPECT_EQ(counter->QueryValue("select count(*) from shares where capital_account = '20000002'"), "20");
}

TEST(WorldInit, EachDuplicateCheckOfAPassIsOneIndexLookUp) {
    // The reads a pass makes before each write, in the task's own form: every identity column is an
    // index column, so no check walks the rows of a whole day (a pass would grow with its square).
    WorldFixture w({"--date", "20240105"}, false);
    auto trade = world::SqliteDb::Open(w.TradeDbPath());
    struct Case {
        const char* sql;
        const char* used;  // the plan's use of the index
    } cases[] = {
        {"select count(*) from TCOUNTEROPENFUNDENT where ALLOTDATE=20240105 and BRANCH_NO=1001 and "
         "BUSINESS_FLAG='122' and ENTRUST_NO=500001 and ALLOTNO='A1'",
         "USING INDEX TCOUNTEROPENFUNDENT_ID (ALLOTDATE=? AND BRANCH_NO=? AND ENTRUST_NO=? AND BUSINESS_FLAG=?)"},
        {"select count(*) from TCOUNTEROPENFUNDDEAL where ALLOTDATE=20240105 and BRANCH_NO=1001 and "
         "BUSINESS_FLAG=122 and FUND_CODE='000001' and DELIVER_NO=700001 and ALLOTNO='D1'",
         "USING INDEX TCOUNTEROPENFUNDDEAL_ID (ALLOTDATE=? AND BRANCH_NO=? AND BUSINESS_FLAG=? AND FUND_CODE=? AND "
         "DELIVER_NO=?)"},
        {"delete from TCounterFUNDSHARE where VC_BRANCH_NO='1001' and VC_FUND_ACCOUNT='F1' and VC_FUND_CODE='000001'",
         "USING INDEX TCOUNTERFUNDSHARE_KEY (VC_BRANCH_NO=? AND VC_FUND_ACCOUNT=? AND VC_FUND_CODE=?)"},
        // Batched writes read a page's stored identities back at once, deals by their delivery numbers.
        {"select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,ENTRUST_NO,ALLOTNO from TCOUNTEROPENFUNDENT where BRANCH_NO=1001 and "
         "ALLOTDATE in (20240105,20240104) and ENTRUST_NO in (500001,500002)",
         "USING INDEX TCOUNTEROPENFUNDENT_ID (ALLOTDATE=? AND BRANCH_NO=? AND ENTRUST_NO=?)"},
        {"select ALLOTDATE,BRANCH_NO,BUSINESS_FLAG,FUND_CODE,DELIVER_NO,ALLOTNO from TCOUNTEROPENFUNDDEAL where "
         "BRANCH_NO=1001 and ALLOTDATE in (20240105,20240104) and DELIVER_NO in (700001,700002)",
         "USING INDEX TCOUNTEROPENFUNDDEAL_DELIVER (ALLOTDATE=? AND BRANCH_NO=? AND DELIVER_NO=?)"},
    };
    for (const auto& c : cases) {
        auto plan = trade->Prepare(std::string("explain query plan ") + c.sql);
        std::string text;
        while (plan.Step()) text += plan.Text(3) + "\n";
        EXPECT_NE(text.find(c.used), std::string::npos) << c.sql << "\n" << text;
    }
}

// A second init into a world (perhaps one being served) would wipe its data: it takes --force.
TEST(WorldInit, AnExistingWorldIsReplacedOnlyWithForce) {
    WorldFixture w({"--date", "20240105"}, false);
    auto trade = world::SqliteDb::Open(w.TradeDbPath());
    // A marker row that a fresh init does not create: its presence later tells whether the old
    // data is still there.
    trade->Exec("INSERT INTO TCOUNTEROPENFUNDENT(ENTRUST_NO) VALUES (424242)");
    // Closes this connection before another process works on the same file.
    trade.reset();
    std::string out;
    EXPECT_NE(os::RunProcess({WorldFixture::TradesimPath(), "init", w.Folder(), "--date", "20240105"}, &out, 120000),
              0);
    EXPECT_NE(out.find("--force"), std::string::npos) << out;
    // A failing exit code is not enough: the marker must still be there, which shows that the
    // refusal came before any wiping.
    EXPECT_EQ(world::SqliteDb::Open(w.TradeDbPath())
                  ->QueryValue("select count(*) from TCOUNTEROPENFUNDENT where ENTRUST_NO = 424242"),
              "1");
    EXPECT_EQ(os::RunProcess({WorldFixture::TradesimPath(), "init", w.Folder(), "--date", "20240105", "--force"}, &out,
                             120000),
              0)
        << out;
    // With --force the marker is gone, so the data was made anew and not added to.
    EXPECT_EQ(world::SqliteDb::Open(w.TradeDbPath())
                  ->QueryValue("select count(*) from TCOUNTEROPENFUNDENT where ENTRUST_NO = 424242"),
              "0");
}

// The default scan interval is one the settings dialog accepts (a shorter one is asked for explicitly).
TEST(WorldInit, TheDefaultIntervalIsOneTheDialogAccepts) {
    WorldFixture w({"--date", "20240105"}, false), fast({"--date", "20240105", "--interval", "0"}, false);
    const std::string sql = "select VC_VALUE from TSYSCONFIGURE where VC_VALUE_NAME = 'openfundgtQueryTime'";
    auto interval = world::SqliteDb::Open(w.TradeDbPath())->QueryValue(sql);
    // Has to stop the test here, since the lines below dereference the value.
    ASSERT_TRUE(interval);
    EXPECT_GE(std::stoi(*interval), 5);
    EXPECT_LE(std::stoi(*interval), 32767);
    // An interval of 0 lies outside the range checked above, yet init stores it as given when
    // asked for it.
    EXPECT_EQ(world::SqliteDb::Open(fast.TradeDbPath())->QueryValue(sql), "0");
}

TEST(WorldInit, RefusesBadOptions) {
    std::string out;
    // One case per kind of mistake: a date with month 13, zero accounts, zero shares and an
    // unknown option.
    for (std::vector<std::string> bad :
         {std::vector<std::string>{"--date", "20241301"}, {"--accounts", "0"}, {"--shares", "0"}, {"--bogus"}}) {
        // The process number in the folder name keeps runs at the same time apart, and no world
        // exists there that could cause the refusal instead.
        std::vector<std::string> argv{WorldFixture::TradesimPath(), "init",
                                      "/tmp/gtq-never-made-" + std::to_string(os::CurrentProcessId())};
        argv.insert(argv.end(), bad.begin(), bad.end());
        EXPECT_NE(os::RunProcess(argv, &out, 30000), 0) << bad[0];
    }
}

TEST(WorldCommandLine, HelpAndVersionAreAnswersAndAnythingElseIsAUsageError) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        const char* says;
    };
    const Case cases[] = {
        {{"--help"}, 0, "tradesim --version"},
        {{"-h"}, 0, "tradesim serve DIR"},
        {{"--version"}, 0, "tradesim "},
        {{}, 2, "usage: tradesim init DIR"},
        {{"serve"}, 2, "usage: tradesim init DIR"},
        {{"--bogus"}, 2, "usage: tradesim init DIR"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> argv{WorldFixture::TradesimPath()};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        std::string out;
        EXPECT_EQ(os::RunProcess(argv, &out, 30000), c.exit) << (c.args.empty() ? "" : c.args[0]) << "\n" << out;
        EXPECT_NE(out.find(c.says), std::string::npos) << out;
    }
}

}  // namespace
}  // namespace gtquery::testing

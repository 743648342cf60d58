#include "gateway/kx_query.h"
#include "gateway/tuxedo_client.h"

#include <chrono>
#include <filesystem>
#include <thread>

#include "common/convert.h"
#include "common/failure.h"
#include "dataset_fixture.h"
#include "gateway/gateway_server_package.h"
#include "gateway/kx_database.h"
#include "log/task_log.h"
#include "platform/os/os.h"

namespace gtquery {
namespace {

using testing::DataSetTest;

// The cs element goes with the fixture's signature settings and seed, whose digits 123456789 end
// it, so changing either means working this text out anew. It is an array and not a pointer
// because a test takes its sizeof, which counts the terminating zero.
const char kWorkedMessage[] =
    "<cs>A0691738C110A34DF4346B556471DCB688143375184945DD0CB43840601BBB01123456789</cs>"
    "<?xml version=\"1.0\"  standalone=\"yes\"?><ExecSQLPackage><DataParam DataBase=\"\" UserName=\"\" "
    "Password=\"\"/><Query TransactionCode=\"0\">select sysdate from dual \r\n</Query><ExecType>1</ExecType>"
    "<QueryName></QueryName><QueryMode>2</QueryMode><QueryCondition></QueryCondition><ConnectNo>0</ConnectNo>"
    "</ExecSQLPackage>";

std::string DatePacket() {
    return BuildDelimitedDataPacket({{"SYSDATE", "dateTime", 0, false}}, {{std::string("20240105 10:11:12")}});
}

// Row 2 has no value for NAME, which lets tests tell a null column from an empty text.
std::string ThreeRows() {
    return BuildDelimitedDataPacket(
        {{"ID", "i4", 0, true}, {"NAME", "varchar2", 20, false}},
        {{std::string("1"), std::string("a")}, {std::string("2"), std::nullopt}, {std::string("3"), std::string("c")}});
}

TEST_F(DataSetTest, OpenSendsTheWorkedMessageAndReadsTheRow) {
    vars_.Set("tuxedo_pass", "app-secret");
    Reply(DatePacket());
    TKXQuery q(Env());
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    EXPECT_EQ(std::string(fake_atmi_last_service()), "svc_select_sql");
    EXPECT_EQ(std::string(fake_atmi_last_request()), kWorkedMessage);
    ASSERT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_FALSE(q.Eof());
    EXPECT_EQ(q.Fields(0).AsString(), "2024-01-05 10:11:12");
    EXPECT_DOUBLE_EQ(q.FieldByName("sysdate").AsDateTime(), EncodeDate(2024, 1, 5) + EncodeTime(10, 11, 12));
    q.Next();
    EXPECT_TRUE(q.Eof());
    // Connection type unset: a context of its own for the request, ended at its end; every buffer freed.
    std::string msgLen = std::to_string(sizeof(kWorkedMessage));  // message length + 1
    EXPECT_EQ(Log(),
              "tpterm;tpalloc:TPINIT:168;tpinit;tpfree;"
              "tpalloc:STRING:" +
                  msgLen + ";tpalloc:STRING:" + msgLen +
                  ";tpalloc:STRING:8192;tpalloc:STRING:8192;"
                  "tpcall:svc_select_sql;tpfree;tpfree;tpfree;tpfree;tpterm;");
    EXPECT_EQ(fake_atmi_live_buffers(), 0);
    EXPECT_EQ(fake_atmi_last_flags(), 0x20);
    EXPECT_EQ(std::string(fake_atmi_last_password()), "app-secret");
    EXPECT_EQ(std::string(fake_atmi_last_user()), std::to_string(os::CurrentProcessId()) + ":gtquery-host");
    q.Close();
    EXPECT_FALSE(q.Active());
    EXPECT_EQ(q.RecordCount(), 0);
    // The database name travels in no request.
    q.SetDatabaseName("KXDB" + std::to_string(os::TickCount()));
    Reply(DatePacket());
    q.Open();
    EXPECT_EQ(std::string(fake_atmi_last_request()), kWorkedMessage);
}

// The TPINIT record holds 30 characters of the password: a longer one is cut, and the task log says so
// once at level 0 (without the value).
TEST_F(DataSetTest, ATooLongApplicationPasswordIsCutWithALevel0Line) {
    const std::string password = "p" + std::string(30, 'w');  // 31 characters
    vars_.Set("tuxedo_pass", password);
    const std::string folder = home_.Folder() + "Logs/GTQuery/";
    CreateTaskLog("GTQuery查询服务", folder, 100.0);
    ASSERT_NE(TaskLog(), nullptr);
    for (int i = 0; i < 2; ++i) {
        Reply(DatePacket());
        TKXQuery q(Env());
        q.SQL().Add("select sysdate from dual ");
        q.Open();
        EXPECT_EQ(std::string(fake_atmi_last_password()), password.substr(0, 30));
    }
    std::string log;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (log.find("tuxedo_pass") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        log.clear();
        std::error_code ec;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec)) {
            const std::u8string name = e.path().u8string();  // the file names are Chinese
            log += os::ReadFile(os::Utf8ToGbk(std::string(name.begin(), name.end()))).value_or("");
        }
    }
    EXPECT_EQ(Count(log, "tuxedo_pass"), 1u) << log;
    EXPECT_NE(log.find("[0]"), std::string::npos) << log;
    EXPECT_EQ(log.find(password.substr(0, 30)), std::string::npos);
}

// A query's rows are read in the receive buffer itself when its length counts the string's zero byte
// (as a STRING reply's does): the store keeps that buffer until the close, and copies nothing. A reply
// without its zero byte in the length is copied, and every buffer is freed by the request.
TEST_F(DataSetTest, TheRowsAreReadInTheReceiveBufferUntilTheClose) {
    for (bool counted : {true, false}) {
        fake_atmi_reset();
        Reply(counted ? DatePacket() + std::string(1, '\0') : DatePacket());
        TKXQuery q(Env());
        q.SQL().Add("select sysdate from dual ");
        q.Open();
        EXPECT_EQ(fake_atmi_live_buffers(), counted ? 1 : 0) << counted;
        EXPECT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.Fields(0).AsString(), "2024-01-05 10:11:12");
        size_t freed = Count(Log(), "tpfree;");
        q.Close();
        EXPECT_EQ(fake_atmi_live_buffers(), 0) << counted;
        EXPECT_EQ(Count(Log(), "tpfree;"), freed + (counted ? 1 : 0)) << counted;
        // A second open releases the first reply's buffer with its rows.
        Reply(counted ? DatePacket() + std::string(1, '\0') : DatePacket());
        q.Open();
        Reply(counted ? DatePacket() + std::string(1, '\0') : DatePacket());
        q.Close();
        q.Open();
        EXPECT_EQ(fake_atmi_live_buffers(), counted ? 1 : 0) << counted;
        EXPECT_EQ(q.Fields(0).AsString(), "2024-01-05 10:11:12");
    }
    EXPECT_EQ(fake_atmi_live_buffers(), 0);
}

TEST_F(DataSetTest, ConnectionTypeOneKeepsTheContextUnlessTheCallFails) {
    vars_.Set("TUXEDO_CONNECTION_TYPE", "1");
    vars_.Set("WSNADDR", "//127.0.0.1:9");
    Reply(DatePacket());
    TKXQuery q(Env());
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    EXPECT_EQ(Count(Log(), "tpinit"), 0u);
    EXPECT_EQ(Count(Log(), "tpterm"), 0u);
    EXPECT_EQ(std::string(fake_atmi_last_putenv()), "WSNADDR=//127.0.0.1:9");
    q.Close();

    // The first call fails, the retry on a new context works, the probe answers.
    fake_atmi_reset();
    Reply("", -1);
    Reply(DatePacket());
    q.Open();
    EXPECT_EQ(Count(Log(), "tpterm;tpalloc:TPINIT:168;tpinit;tpfree;"), 1u) << Log();
    EXPECT_NE(Log().find("tpcall:svc_select_sql;tpterm;tpalloc:TPINIT:168;tpinit;tpfree;tpcall:svc_select_sql;"
                         "tpcall:svc_testnetwork;"),
              std::string::npos)
        << Log();
    EXPECT_EQ(q.RecordCount(), 1);
}

// A thread that begins its gateway work (a worker of the synchronisation) joins the context it keeps,
// and ends it when it ends; with any other type no context is kept, and nothing is joined or ended.
TEST_F(DataSetTest, AWorkerThreadJoinsAndEndsItsKeptContextOnlyWithConnectionTypeOne) {
    vars_.Set("tuxedo_pass", "app secret");
    for (const char* type : {"1", "2", ""}) {
        SCOPED_TRACE(type);
        const bool kept = std::string(type) == "1";
        fake_atmi_reset();
        fake_atmi_strict_contexts(1);  // a call on a thread without a context fails, as the middleware's
        if (*type)
            vars_.Set("TUXEDO_CONNECTION_TYPE", type);
        else
            vars_.Unset("TUXEDO_CONNECTION_TYPE");
        BeginKeptTuxedoContext(vars_);
        EXPECT_EQ(Count(Log(), "tpinit;"), kept ? 1u : 0u) << Log();
        if (kept) {
            EXPECT_EQ(std::string(fake_atmi_last_password()), "app secret");
        }
        // With the context joined, the first request goes out at once: no failed call, no retry.
        Reply(DatePacket());
        TKXQuery q(Env());
        q.SQL().Add("select sysdate from dual ");
        q.Open();
        q.Close();
        const size_t termsBefore = Count(Log(), "tpterm;");
        EndKeptTuxedoContext(vars_);
        EXPECT_EQ(Count(Log(), "tpterm;") - termsBefore, kept ? 1u : 0u) << Log();
        EXPECT_EQ(Count(Log(), "svc_testnetwork"), 0u) << Log();
    }
    fake_atmi_strict_contexts(0);
}

TEST_F(DataSetTest, RetryAndProbeFailures) {
    struct Case {
        int first, second;
        int probe;
        const char* text;
    } cases[] = {
        {-1, -1, -1, "网络或者服务出现异常，请检查。"},
        {-1, -1, 0, "调用tpcall失败:13TPERR13"},
        {-1, 0, -1, "网络或者服务出现异常，请检查。"},  // the retry worked, the probe after it did not
    };
    for (const Case& c : cases) {
        fake_atmi_reset();
        Reply(DatePacket(), c.first);
        Reply(DatePacket(), c.second);
        fake_atmi_push_probe_result(c.probe);
        TKXQuery q(Env());
        q.SQL().Add("select 1 from dual");
        try {
            q.Open();
            FAIL() << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), c.text);
        }
        EXPECT_FALSE(q.Active());
        EXPECT_EQ(Count(Log(), "tpcall:svc_select_sql;"), 2u);
        EXPECT_EQ(Count(Log(), "tpcall:svc_testnetwork;"), 1u);
        EXPECT_EQ(fake_atmi_live_buffers(), 0);
        EXPECT_EQ(Log().substr(Log().size() - 7), "tpterm;");
    }
}

// A lost reply (the first call fails) is sent again on a fresh context and then the network must answer
// the probe; the request's buffers are freed before its own context is ended. With connection type "1"
// the context made for the retry stays for the next request, which makes none.
TEST_F(DataSetTest, ALostReplyIsSentAgainOnAFreshContext) {
    struct Case {
        const char* connectionType;  // nullptr: unset
        const char* contextStart;
        const char* contextEnd;
    } cases[] = {
        {nullptr, "tpterm;tpalloc:TPINIT:168;tpinit;tpfree;", "tpterm;"},
        {"2", "tpterm;tpalloc:TPINIT:168;tpinit;tpfree;", "tpterm;"},
        {"1", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.connectionType ? c.connectionType : "unset");
        if (c.connectionType)
            vars_.Set("TUXEDO_CONNECTION_TYPE", c.connectionType);
        else
            vars_.Unset("TUXEDO_CONNECTION_TYPE");
        fake_atmi_reset();
        TKXQuery q(Env());
        q.SQL().Add("update t set a=1");
        Reply("", -1);
        Reply(BuildParamsPackage(3));
        EXPECT_EQ(q.ExecSQL(), 3);
        const std::string request = fake_atmi_last_request();
        EXPECT_EQ(request.substr(request.size() - q.LastRequestPackage().size()), q.LastRequestPackage());
        const std::string size = std::to_string(request.size() + 1);
        const std::string buffers =
            "tpalloc:STRING:" + size + ";tpalloc:STRING:" + size + ";tpalloc:STRING:8192;tpalloc:STRING:8192;";
        EXPECT_EQ(Log(), std::string(c.contextStart) + buffers +
                             "tpcall:EXECSQL;tpterm;tpalloc:TPINIT:168;tpinit;tpfree;tpcall:EXECSQL;"
                             "tpcall:svc_testnetwork;tpfree;tpfree;tpfree;tpfree;" +
                             c.contextEnd);
        EXPECT_EQ(fake_atmi_live_buffers(), 0);

        fake_atmi_reset();
        Reply(BuildParamsPackage(4));
        EXPECT_EQ(q.ExecSQL(), 4);
        EXPECT_EQ(Log(),
                  std::string(c.contextStart) + buffers + "tpcall:EXECSQL;tpfree;tpfree;tpfree;tpfree;" + c.contextEnd);
    }
}

// What the statistics and the trace counted before a failure stays: the request is counted once its
// client is bound, its bytes once its buffers are ready, its answer only when there is one.
TEST_F(DataSetTest, StatisticsKeepWhatWasCountedBeforeAFailure) {
    UseTrace({true, true});
    struct Case {
        void (*arrange)();
        bool sent;
        const char* text;
    } cases[] = {
        {[] { fake_atmi_fail_string_alloc(1); }, false, "Error allocating Send buffer!"},
        {[] {
             fake_atmi_push_reply(-1, "", 0);
             fake_atmi_push_reply(-1, "", 0);
         },
         true, "调用tpcall失败:13TPERR13"},
    };
    for (const Case& c : cases) {
        fake_atmi_reset();
        c.arrange();
        TGatewayStatistics& s = stats_;
        s = TGatewayStatistics{};
        s.LastBytesReceived = -1;
        TKXQuery q(Env());
        q.SQL().Add("select 1 from dual");
        try {
            q.Open();
            FAIL() << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), c.text);
        }
        EXPECT_EQ(s.Count, 1) << c.text;
        EXPECT_EQ(s.LastBytesSent > 0, c.sent) << c.text;
        EXPECT_EQ(s.LastBytesReceived, -1) << c.text;
        EXPECT_EQ(s.LastSeconds, 0.0) << c.text;
    }
    double now = os::NowLocal();
    int y, m, d;
    DecodeDate(now, y, m, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    std::string trace = os::ReadFile(home_.Folder() + "Logs/QueryGate_" + date + ".log").value_or("");
    EXPECT_EQ(Count(trace, "SQL:select 1 from dual\r\n"), 2u) << trace;
    EXPECT_EQ(Count(trace, "传入字节数:"), 1u) << trace;
    EXPECT_EQ(Count(trace, "传出字节数:"), 0u) << trace;
    EXPECT_FALSE(vars_.Get("Q72_TRADE_QUERYGATE").has_value());
}

TEST_F(DataSetTest, MiddlewareFailureTexts) {
    TKXQuery q(Env());
    q.SQL().Add("select 1 from dual");
    struct Case {
        void (*arrange)();
        const char* text;
    } cases[] = {
        {[] { fake_atmi_fail_tpinit(20); }, "初始化连接失败!"},
        {[] { fake_atmi_fail_tpinit_alloc(1); }, "内存分配失败"},
        {[] { fake_atmi_fail_string_alloc(1); }, "Error allocating Send buffer!"},
        {[] { fake_atmi_fail_string_alloc(3); }, "Error allocating Receive buffer!"},
        {[] { fake_atmi_fail_string_alloc(2); }, "Error allocating Send buffer!"},
        {[] { fake_atmi_fail_string_alloc(4); }, "Error allocating Receive buffer!"},
    };
    for (const Case& c : cases) {
        fake_atmi_reset();
        c.arrange();
        try {
            q.Open();
            FAIL() << c.text;
        } catch (const Failure& f) {
            EXPECT_EQ(f.message(), c.text);
        }
        EXPECT_EQ(Count(Log(), "tpcall"), 0u) << c.text;
        EXPECT_EQ(fake_atmi_live_buffers(), 0) << c.text;
    }
    // Nineteen failed attempts and a twentieth that works are enough.
    fake_atmi_reset();
    fake_atmi_fail_tpinit(19);
    Reply(DatePacket());
    q.Open();
    EXPECT_EQ(Count(Log(), "tpinit:fail;"), 19u);
    EXPECT_TRUE(q.Active());
    // Attempts that each wait long (a server that lets tpinit wait out its block time) are not
    // repeated twenty times: none begins once 5 s have passed since the first.
    q.Close();
    fake_atmi_reset();
    fake_atmi_fail_tpinit(20);
    fake_atmi_slow_tpinit_failures(2000);
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "初始化连接失败!");
    }
    EXPECT_LE(Count(Log(), "tpinit:fail;"), 3u);
    EXPECT_EQ(fake_atmi_live_buffers(), 0);
}

TEST_F(DataSetTest, NothingToSendAndNoClientLibrary) {
    TKXQuery q(Env());
    q.SetQueryName("  ");
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "请指定查询名或SQL语句！");
    }
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(q.QueryName(), "");

    vars_.Set("GTQUERY_ATMI_LIBRARY", "/nonexistent/libwsc.so");
    q.SQL().Add("select 1 from dual");
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "找不到文件wtuxws32.dll, 请确认是否已经安装Tuxedo客户端!");
    }
}

TEST_F(DataSetTest, MissingSignatureSettingsFailTheFirstRequestClearly) {
    settings_ =
        std::make_unique<TGatewaySettings>(GatewaySignatureSettings{}, testing::kTestSeed, TQueryGateSettings{});
    // No settings file in the host's home: the first real read names it.
    GatewaySignatureSettings none;
    try {
        LoadGatewaySignatureSettings(TaskSettingsFile());
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.message().find("gtquery.ini"), std::string::npos) << f.message();
    }
    os::WriteFile(TaskSettingsFile(), "[Gateway]\nSignSeedMultiplier=69069\nSignSeedIncrement=12345\n", 0600);
    try {
        LoadGatewaySignatureSettings(TaskSettingsFile());
        FAIL();
    } catch (const Failure& f) {
        EXPECT_NE(f.message().find("SignDigitTable"), std::string::npos) << f.message();
    }
    // An empty digit table (the unset settings) fails the request before anything is sent.
    TKXQuery q(Env());
    q.SQL().Add("select 1 from dual");
    EXPECT_THROW(q.Open(), Failure);
    EXPECT_EQ(Count(Log(), "tpcall"), 0u);
}

TEST_F(DataSetTest, StatementsRowCountsAndServiceChoice) {
    TKXQuery q(Env());
    struct Case {
        const char* sql;
        std::string reply;
        const char* service;
        int32_t result;
    } cases[] = {
        {"update t set a=1", BuildParamsPackage(7), "EXECSQL", 7},
        {"UPDATE T SET A=1", BuildParamsPackage(2), "svc_select_sql", 2},
        {"insert into t values(1)", "<PARAMSPKG RowCount=\"\"/>", "EXECSQL", 0},
        {"delete from t", BuildDelimitedDataPacket({{"A", "s", 1, false}}, {}), "EXECSQL", 0},
    };
    for (const Case& c : cases) {
        q.SQL().Clear();
        q.SQL().Add(c.sql);
        Reply(c.reply);
        EXPECT_EQ(q.ExecSQL(), c.result) << c.sql;
        EXPECT_EQ(std::string(fake_atmi_last_service()), c.service) << c.sql;
        EXPECT_NE(std::string(fake_atmi_last_request()).find("<ExecType>2</ExecType>"), std::string::npos);
    }
    q.SetCloseSelectSql(true);
    q.SQL().Clear();
    q.SQL().Add("select 1 from dual");
    Reply(BuildParamsPackage(1));
    q.ExecSQL();
    EXPECT_EQ(std::string(fake_atmi_last_service()), "EXECSQL");
}

TEST_F(DataSetTest, ExecSqlWhileOpenKeepsTheResultAndItsRow) {
    TKXQuery q(Env());
    q.SQL().Add("select id, name from t");
    Reply(ThreeRows());
    q.Open();
    q.Next();
    ASSERT_EQ(q.FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(q.FieldByName("NAME").IsNull());
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "");
    int events = 0;
    q.BeforeExecute = [&](TKxDataSet&, Variant& v) {
        EXPECT_TRUE(v.IsNull());
        events += 1;
    };
    q.AfterExecute = [&](TKxDataSet&, Variant&) { events += 10; };
    q.SQL().Clear();
    q.SQL().Add("update t set name = 'x'");
    Reply(BuildDelimitedDataPacket({{"OTHER", "s", 1, false}}, {{std::string("z")}}));  // even a data packet
    EXPECT_EQ(q.ExecSQL(), 0);
    EXPECT_EQ(events, 11);
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.RecordCount(), 3);
    EXPECT_EQ(q.RecNo(), 2);
    EXPECT_EQ(q.FieldByName("ID").AsInteger(), 2);
    q.Next();
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "c");
}

TEST_F(DataSetTest, BadRepliesAreWrappedWithTheRequestPackage) {
    TKXQuery q(Env());
    q.SQL().Add("update t set a=1");
    std::string err = "ORA-00942: table or view does not exist";
    Reply(err);
    try {
        q.ExecSQL();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "执行失败[" + std::to_string(err.size()) + "]:返回数据不正确[" + err + "]\r\n\r\n" +
                                   q.LastRequestPackage());
        EXPECT_EQ(q.LastRequestPackage().rfind("<?xml", 0), 0u);
    }
    // ORA-03114 and the switch 62395 leave the package out.
    Reply("ORA-03114: not connected to ORACLE");
    try {
        q.ExecSQL();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message().find("<?xml"), std::string::npos);
    }
    vars_.Set("Sysparameter62395", "1");
    q.SQL().Clear();
    q.SQL().Add("select * from t");
    Reply(err);
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "查询失败[" + std::to_string(err.size()) + "]:返回数据不正确[" + err + "]\r\n");
    }
    // A packet the store cannot take apart.
    std::string broken = BuildDelimitedDataPacket({{"A", "s", 1, false}}, {}) +
                         "99\x01"
                         "a\x01\x08";
    Reply(broken);
    try {
        q.Open();
        FAIL();
    } catch (const Failure& f) {
        EXPECT_EQ(f.message(), "查询失败[" + std::to_string(broken.size()) +
                                   "]:解析发生异常2[2]:数据解析时有异常：[当前行1]异常信息:传回的数据存在丢失现象！");
    }
    EXPECT_FALSE(q.Active());
}

TEST_F(DataSetTest, SessionWrapperGoesOnlyToTheXServices) {
    vars_.Set("vc_session_id", "SESSION-9");
    Reply(DatePacket());
    TKXQuery q(Env());
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    EXPECT_EQ(std::string(fake_atmi_last_service()), "xvc_select_sql");
    std::string msg = fake_atmi_last_request();
    EXPECT_EQ(msg, std::string("<vc_session_id>SESSION-9</vc_session_id>") + kWorkedMessage);
}

TEST_F(DataSetTest, ConnectionNumberLookup) {
    struct Case {
        int32_t lookup;
        const char* service;
        const char* connectNo;
    } cases[] = {
        {5, "EXECSQL2", "<ConnectNo>5</ConnectNo>"},
        {0, "EXECSQL2", "<ConnectNo>7</ConnectNo>"},
        {-3, "svc_select_sql", "<ConnectNo>-3</ConnectNo>"},
        {-87654, "svc_super_query", "<ConnectNo>7</ConnectNo>"},
    };
    for (const Case& c : cases) {
        fake_atmi_set_connect_no(c.lookup);
        Reply(DatePacket());
        TKXQuery q(Env());
        q.SetConnectNO(-7);
        EXPECT_EQ(q.ConnectNO(), 7);
        q.SetBeginDate(20240101);
        q.SQL().Add("select sysdate from dual ");
        q.Open();
        EXPECT_EQ(std::string(fake_atmi_last_service()), c.service);
        EXPECT_NE(std::string(fake_atmi_last_request()).find(c.connectNo), std::string::npos) << c.lookup;
        EXPECT_EQ(std::string(fake_atmi_lookup_args()), "20240101,0,(none)");
    }
    // -999: nothing is sent, the open completes empty and ExecSQL returns -999.
    fake_atmi_reset();
    fake_atmi_set_connect_no(-999);
    TKXQuery q(Env());
    q.SetQ7QueryName("QN");
    q.SQL().Add("select sysdate from dual ");
    q.Open();
    EXPECT_TRUE(q.Active());
    EXPECT_EQ(q.FieldCount(), 0);
    EXPECT_EQ(q.RecordCount(), 0);
    EXPECT_TRUE(q.Eof());
    EXPECT_EQ(q.ExecSQL(), -999);
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(std::string(fake_atmi_lookup_args()), "0,0,QN");
}

TEST_F(DataSetTest, PropertiesAndParameterScanning) {
    TKXQuery q(Env());
    q.SetTimeOut(5);
    q.SetTimeOut(-1);
    EXPECT_EQ(q.TimeOut(), 5);
    q.SetEndDate(-20240102);
    EXPECT_EQ(q.EndDate(), 20240102);

    struct Case {
        const char* sql;
        std::vector<std::string> names;
    } cases[] = {
        {"select * from t where a = :a and b=:b2", {"a", "b2"}},
        {"select * from t where a = 'a'", {}},  // the names of the text before are gone
        {"select ':no' from t where x = :x)", {"x"}},
        {"select a::date from t where c = :c,:d;", {"c", "d"}},
        {"select \"q:w\" from t where `k:v` = :p", {"p"}},
        {"select '\xD6\xD0' from t where v = :v", {"v"}},
        {"update t set a = :\"quoted\" where b = :b", {"quoted", "b"}},
        // Each quote kind closes only its own literal: counter values cannot make a parameter.
        {"insert into t(a,b) values('Fund 5\" class','2024-01-05 10:30:00')", {}},
        {"insert into t(a,b) values('it`s','x:y') where c = :c", {"c"}},
        {"select \"it's\" from t where a = :a", {"a"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        q.SQL().Clear();
        if (*c.sql) q.SQL().Add(c.sql);
        std::vector<std::string> names;
        for (const TKxParam& p : q.Params()) names.push_back(p.Name);
        EXPECT_EQ(names, c.names) << c.sql;
    }
    // A parameter keeps its value across a text change when its name stays.
    q.SQL().Clear();
    q.SQL().Add("select * from t where a = :a and b = :b");
    q.ParamByName("A").Value = Variant("v&1");
    q.SQL().Add("and c = :c");
    ASSERT_EQ(q.Params().size(), 3u);
    EXPECT_EQ(q.Params()[0].Value, Variant("v&1"));
    EXPECT_TRUE(q.Params()[2].Value.IsNull());
    Reply(BuildParamsPackage(0));
    q.ExecSQL();
    EXPECT_NE(std::string(fake_atmi_last_request())
                  .find("<QueryParam Name=\"a\" DataType=\"0\" ParamType=\"0\" Value=\"v&amp;1\"/>"
                        "<QueryParam Name=\"b\" DataType=\"0\" ParamType=\"0\" Value=\"\"/>"),
              std::string::npos);
}

TEST_F(DataSetTest, OutputParametersOfAStatement) {
    TKXQuery q(Env());
    q.SQL().Add("begin p(:n, :s); end;");
    q.Params()[0].DataType = ftInteger;
    q.Params()[0].ParamType = ptOutput;
    q.Params()[1].DataType = ftString;
    q.Params()[1].ParamType = ptInputOutput;
    Reply(BuildParamsPackage(1, {{"n", "12"}, {"s", "x<y"}}));
    EXPECT_EQ(q.ExecSQL(), 1);
    EXPECT_EQ(q.Params()[0].Value, Variant(int32_t(12)));
    EXPECT_EQ(q.Params()[1].Value, Variant("x<y"));
}

TEST_F(DataSetTest, StatisticsAndTrace) {
    UseTrace({true, true});
    Reply(ThreeRows());
    TKXQuery q(Env());
    q.SetQueryName(" QN ");
    q.SQL().Add("select id, name from t");
    q.Open();
    EXPECT_EQ(q.QueryName(), "QN");
    const TGatewayStatistics& s = stats_;
    EXPECT_EQ(s.Count, 1);
    EXPECT_EQ(s.LastBytesSent, static_cast<int64_t>(std::string(fake_atmi_last_request()).size()));
    EXPECT_EQ(s.LastBytesReceived, static_cast<int64_t>(ThreeRows().size()));
    std::string env = vars_.Get("Q72_TRADE_QUERYGATE").value_or("");
    EXPECT_EQ(env.rfind("1|", 0), 0u) << env;
    EXPECT_EQ(Count(env, "|"), 7u);
    EXPECT_NE(env.find("|" + std::to_string(s.LastBytesSent) + "|" + std::to_string(s.LastBytesReceived) + "|"),
              std::string::npos);

    double now = os::NowLocal();
    int y, m, d;
    DecodeDate(now, y, m, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    std::string trace = os::ReadFile(home_.Folder() + "Logs/QueryGate_" + date + ".log").value_or("");
    EXPECT_NE(trace.find("查询名:QN\r\n"), std::string::npos);
    EXPECT_NE(trace.find("1\xA3\xBA" + std::string(127, '-') + "\r\n"), std::string::npos);
    EXPECT_NE(trace.find("SQL:select id, name from t\r\n"), std::string::npos);
    EXPECT_NE(trace.find("传入字节数:" + std::to_string(s.LastBytesSent) + "(Byte)"), std::string::npos);
    EXPECT_NE(trace.find("传出字节数:"), std::string::npos);
    EXPECT_NE(trace.find("当前使用了新版的数据格式"), std::string::npos);
}

TEST_F(DataSetTest, XmlDataPacketOpensLikeADelimitedOne) {
    UseTrace({true, false});
    std::string xml =
        "<?xml version=\"1.0\" standalone=\"yes\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
        "<FIELD attrname=\"ID\" fieldtype=\"i4\" required=\"true\"/>"
        "<FIELD attrname=\"NAME\" fieldtype=\"string\" WIDTH=\"8\"/></FIELDS><PARAMS/></METADATA>"
        "<ROWDATA><ROW ID=\"1\" NAME=\"a\"/><ROW ID=\"2\"/></ROWDATA></DATAPACKET>";
    Reply(xml);
    TKXQuery q(Env());
    q.SQL().Add("select id, name from t");
    q.Open();
    EXPECT_EQ(q.RecordStore().Format(), kFormatXml);
    ASSERT_EQ(q.RecordCount(), 2);
    EXPECT_EQ(q.FieldByName("NAME").Size(), 8);
    EXPECT_TRUE(q.FieldByName("ID").Required());
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "a");
    q.Next();
    EXPECT_EQ(q.FieldByName("ID").AsInteger(), 2);
    EXPECT_TRUE(q.FieldByName("NAME").IsNull());
    q.Edit();
    q.FieldByName("NAME").SetAsString("b");
    q.Post();
    EXPECT_EQ(q.FieldByName("NAME").AsString(), "b");
    double now = os::NowLocal();
    int y, m, d;
    DecodeDate(now, y, m, d);
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", y, m, d);
    std::string trace = os::ReadFile(home_.Folder() + "Logs/QueryGate_" + date + ".log").value_or("");
    EXPECT_NE(trace.find("当前使用了旧版的数据格式"), std::string::npos);
}

TEST(GatewayConnection, NamesHostAndPassword) {
    os::EnvironmentTable vars;
    size_t before = TCustomAdsDataBase::LiveCount();
    {
        TKXDataBase db(vars, "C1");
        EXPECT_EQ(TCustomAdsDataBase::LiveCount(), before + 1);
        EXPECT_EQ(db.DatabaseName(), "C1");
        std::string name = "KXDB" + std::to_string(os::TickCount());
        db.SetDatabaseName(name);
        EXPECT_EQ(db.DatabaseName(), name);
        db.SetHostName("127.0.0.1:5000");
        EXPECT_FALSE(vars.Get("WSNADDR").has_value());
        db.SetHostName("//127.0.0.1:5000");
        EXPECT_EQ(vars.Get("WSNADDR").value_or(""), "//127.0.0.1:5000");
        EXPECT_EQ(db.HostName(), "//127.0.0.1:5000");
        EXPECT_EQ(db.TuxedoAppPassword(), "");
        vars.Set("tuxedo_pass", "p");
        EXPECT_EQ(db.TuxedoAppPassword(), "p");
        EXPECT_FALSE(db.Connected());
        EXPECT_EQ(db.ServerName(), "__COMSERVER__");
        EXPECT_TRUE(db.Params().empty());
    }
    EXPECT_EQ(TCustomAdsDataBase::LiveCount(), before);
}

}  // namespace
}  // namespace gtquery

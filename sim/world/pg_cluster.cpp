#include "pg_cluster.h"

#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <vector>

#include "common/failure.h"
#include "common/gbk_text.h"
#include "oracle_sql.h"
#include "platform/child_process.h"
#include "platform/os/os.h"
#include "sqlite_db.h"
#include "world_schema.h"

namespace gtquery::world {

namespace {

constexpr int kCommandTimeoutMs = 120000;

std::string BinDir() { return os::GetEnv("GTQ_PG_BINDIR").value_or("/usr/lib/postgresql/15/bin"); }

// The cluster's owner when the world runs as root: PostgreSQL's own system user by default.
const passwd* ClusterUser() {
    if (::geteuid() != 0) return nullptr;
    const std::string name = os::GetEnv("GTQ_PG_USER").value_or("postgres");
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        throw Failure("PostgreSQL refuses to run as root and there is no user '" + name +
                      "' to run it as: run scripts/setup (it installs postgresql-15, which makes the user) or set "
                      "GTQ_PG_USER");
    return pw;
}

// Runs a PostgreSQL program, as the cluster's owner when we are root; fails with its output.
void RunTool(const std::string& what, std::vector<std::string> argv) {
    argv[0] = BinDir() + "/" + argv[0];
    if (const passwd* pw = ClusterUser()) {
        std::vector<std::string> as{"/usr/sbin/runuser", "-u", pw->pw_name, "--"};
        argv.insert(argv.begin(), as.begin(), as.end());
    }
    std::string out;
    int rc = os::RunProcess(argv, &out, kCommandTimeoutMs);
    if (rc != 0) throw Failure(what + " failed (" + std::to_string(rc) + "): " + Trim(out));
}

void Own(const std::string& path) {
    if (const passwd* pw = ClusterUser())
        if (::chown(path.c_str(), pw->pw_uid, pw->pw_gid) != 0)
            throw Failure("cannot hand " + path + " to the cluster user");
}

std::string Literal(const std::string& s) { return QuoteSql(s); }

}  // namespace

PgCluster::PgCluster(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    dir_ = f + "/pg";
}

std::string PgCluster::OdbcConnectionString() const {
    // The ANSI driver hands the task's bytes over as they are; the session's encoding is the database's
    // (SQL_ASCII: no conversion either way), Debian's registration would log every call to a file, and
    // dual lives in orafce's schema.
    return "DRIVER={PostgreSQL ANSI};Servername=" + dir_ + ";Port=" + std::to_string(kPort) + ";Database=" + kDatabase +
           ";Username=" + kRole + ";CommLog=0;Debug=0;ConnSettings=SET client_encoding TO 'SQL_ASCII'";
}

int PgCluster::ServerPid() const {
    auto text = os::ReadFile(DataDir() + "/postmaster.pid", 4096);
    if (!text) return -1;
    try {
        return std::stoi(text->substr(0, text->find('\n')));
    } catch (const std::exception&) {
        return -1;
    }
}

bool PgCluster::Running() const {
    int pid = ServerPid();
    if (pid <= 0 || ::kill(pid, 0) != 0) return false;
    // A pid file left by a killed server may name a process that is someone else now, or the killed
    // one itself, unreaped.
    auto stat = os::ReadFile("/proc/" + std::to_string(pid) + "/stat", 4096);
    if (!stat) return false;
    const size_t open = stat->find('('), close = stat->rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 2 >= stat->size()) return false;
    return stat->compare(open + 1, 8, "postgres") == 0 && (*stat)[close + 2] != 'Z';
}

void PgCluster::Create() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
    std::filesystem::create_directories(dir_, ec);
    if (ec) throw Failure("cannot create " + dir_ + ": " + ec.message());
    std::filesystem::permissions(dir_, std::filesystem::perms::owner_all, ec);
    Own(dir_);
    RunTool("initdb", {"initdb", "-D", DataDir(), "-U", kRole, "-A", "trust", "-E", "SQL_ASCII", "--locale=C",
                       "--no-sync", "--no-instructions"});
    // The socket only, trusted; no TCP listener at all, so there is no password to generate or keep.
    const std::string hba = DataDir() + "/pg_hba.conf";
    if (!os::WriteFile(hba,
                       "# the world's programs reach the cluster through its socket in the world folder only\n"
                       "local all all trust\n",
                       0600))
        throw Failure("cannot write " + hba);
    Own(hba);
    const std::string conf = DataDir() + "/postgresql.conf";
    std::string text = os::ReadFile(conf).value_or("");
    // fsync off: a killed server loses nothing (the kernel keeps what was written), only a machine
    // that loses power would; every commit still waits for its log record to be written.
    text += "\n# tradesim\nlisten_addresses = ''\nunix_socket_directories = " + Literal(dir_) +
            "\nunix_socket_permissions = 0700\nport = " + std::to_string(kPort) +
            "\nmax_connections = 300\nshared_buffers = 16MB\nfsync = off\nfull_page_writes = off\n"
            "lock_timeout = 5000\nlog_min_messages = warning\n";
    if (!os::WriteFile(conf, text, 0600)) throw Failure("cannot write " + conf);
    Own(conf);
    Start();
    {
        PgAddress admin = Address();
        admin.database = "postgres";
        auto db = PgDb::Open(admin);
        db->Exec(std::string("CREATE DATABASE ") + kDatabase +
                 " TEMPLATE template0 ENCODING 'SQL_ASCII' LC_COLLATE 'C' LC_CTYPE 'C'");
        // Every session (psqlodbc's too) finds dual and the Oracle functions of orafce.
        db->Exec(std::string("ALTER DATABASE ") + kDatabase + " SET search_path = public, oracle, pg_catalog");
    }
}

void PgCluster::Start() {
    if (Running()) return;
    // A killed server's pid file: its process is gone, or (where nothing reaps orphans) a zombie that
    // the new server would take for a live one.
    if (ServerPid() > 0) {
        os::DeleteFile(DataDir() + "/postmaster.pid");
        os::DeleteFile(dir_ + "/.s.PGSQL." + std::to_string(kPort) + ".lock");
    }
    const std::string log = LogFile();
    if (!os::FileExists(log)) {
        os::WriteFile(log, "", 0600);
        Own(log);
    }
    RunTool("pg_ctl start", {"pg_ctl", "-D", DataDir(), "-l", log, "-w", "-t", "60", "start"});
}

void PgCluster::Stop() {
    if (!Running()) return;
    RunTool("pg_ctl stop", {"pg_ctl", "-D", DataDir(), "-m", "fast", "-w", "-t", "60", "stop"});
}

// ---- the schema

namespace {

// Removes CHECK (...) clauses: the embedded schema's own checks are SQLite expressions; the checks
// that hold here are added below.
std::string WithoutChecks(std::string s) {
    static const std::regex check(R"(\bCHECK\s*\()", std::regex::icase);
    std::smatch m;
    while (std::regex_search(s, m, check)) {
        size_t open = size_t(m.position(0) + m.length(0)) - 1;
        int depth = 0;
        size_t end = open;
        for (; end < s.size(); ++end) {
            if (s[end] == '(') ++depth;
            if (s[end] == ')' && --depth == 0) break;
        }
        s.erase(size_t(m.position(0)), end + 1 - size_t(m.position(0)));
    }
    return s;
}

std::string PostgresTypes(std::string s) {
    struct Rule {
        std::regex from;
        const char* to;
    };
    static const Rule rules[] = {
        {std::regex(R"(\bNUMBER\s*\(\s*(\d+)\s*,\s*(\d+)\s*\))", std::regex::icase), "numeric($1,$2)"},
        {std::regex(R"(\bNUMBER\s*\(\s*(\d+)\s*\))", std::regex::icase), "numeric($1)"},
        {std::regex(R"(\bNUMBER\b)", std::regex::icase), "numeric"},
        {std::regex(R"(\bVARCHAR2\s*\(\s*(\d+)(\s+(BYTE|CHAR))?\s*\))", std::regex::icase), "varchar($1)"},
        {std::regex(R"(\bDATE\b)", std::regex::icase), "timestamp(0)"},
        {std::regex(R"(\bINTEGER\b)", std::regex::icase), "bigint"},
        {std::regex(R"(\bREAL\b)", std::regex::icase), "double precision"},
        {std::regex(R"(\)\s*(STRICT|WITHOUT\s+ROWID)\s*$)", std::regex::icase), ")"},
    };
    for (const auto& r : rules) s = std::regex_replace(s, r.from, r.to);
    return s;
}

// Column definitions of a CREATE TABLE, split at the commas of its outer parentheses.
std::vector<std::string> ColumnDefinitions(const std::string& create) {
    std::vector<std::string> out;
    size_t open = create.find('(');
    if (open == std::string::npos) return out;
    int depth = 0;
    size_t start = open + 1;
    for (size_t i = open; i < create.size(); ++i) {
        if (create[i] == '(') ++depth;
        if (create[i] == ')' && --depth == 0) {
            out.push_back(Trim(create.substr(start, i - start)));
            break;
        }
        if (create[i] == ',' && depth == 1) {
            out.push_back(Trim(create.substr(start, i - start)));
            start = i + 1;
        }
    }
    return out;
}

std::string WordAt(const std::string& s, size_t index) {
    std::vector<std::string> words;
    std::string w;
    for (char c : s + " ") {
        if (c == ' ' || c == '\t' || c == '\n' || c == '(') {
            if (!w.empty()) words.push_back(w);
            w.clear();
            if (c == '(') break;
        } else {
            w += c;
        }
    }
    return index < words.size() ? words[index] : "";
}

}  // namespace

std::string PostgresTradeSchemaSql() {
    std::string out;
    std::string extra;
    std::vector<std::string> statements;
    {
        // Comments dropped first: a comment may hold a ';'.
        std::string text;
        std::istringstream in(OracleTradeSchemaSql());
        for (std::string line; std::getline(in, line);)
            if (Trim(line).rfind("--", 0) != 0) text += line + "\n";
        statements = SplitStatements(text);
    }
    bool inTrigger = false;
    for (const auto& raw : statements) {
        const std::string up = UpperAscii(raw);
        // SQLite's triggers and its dual view: here checks, orafce's dual and sf_init_date() stand
        // for them.
        if (inTrigger) {
            if (Trim(up) == "END") inTrigger = false;
            continue;
        }
        if (up.rfind("CREATE TRIGGER", 0) == 0) {
            inTrigger = true;
            continue;
        }
        if (up.rfind("CREATE VIEW", 0) == 0) continue;
        std::string s = PostgresTypes(WithoutChecks(raw));
        out += s + ";\n";
        if (up.rfind("CREATE TABLE", 0) != 0) continue;
        const std::string table = WordAt(s, 2);
        bool anyText = false;
        for (const auto& def : ColumnDefinitions(s)) {
            const std::string column = WordAt(def, 0), type = LowerAscii(WordAt(def, 1));
            if (column.empty() || UpperAscii(column) == "PRIMARY" || UpperAscii(column) == "UNIQUE") continue;
            if (type.rfind("numeric", 0) == 0)
                extra += "ALTER TABLE " + table + " ADD CONSTRAINT " + table + "_" + column + "_number CHECK (" +
                         column + " <> 'NaN');\n";
            if (type.rfind("varchar", 0) == 0 || type.rfind("char", 0) == 0 || type == "text") anyText = true;
        }
        // Oracle stores the empty text as null.
        if (anyText)
            extra += "CREATE TRIGGER " + table + "_EMPTY_IS_NULL BEFORE INSERT OR UPDATE ON " + table +
                     " FOR EACH ROW EXECUTE FUNCTION oracle.replace_empty_strings();\n";
    }
    // What the embedded world keeps in KX_SEQUENCE and its dual view.
    extra +=
        "CREATE SEQUENCE SEQ_REPORTTIMEOUT_ID START WITH 1;\n"
        "CREATE SEQUENCE SEQ_PENDSETTLE_ID START WITH 1001;\n"
        "CREATE FUNCTION sf_init_date() RETURNS numeric LANGUAGE sql STABLE AS "
        "'SELECT L_INIT_DATE FROM TSYSINFO LIMIT 1';\n"
        // The unique identities a production schema is advised to keep, on the columns the task's own
        // checks compare: two sessions storing the same flow at the same moment cannot both succeed
        // (the second is answered ORA-00001). A blank value counts as equal, as Oracle's unique index
        // has it for a key with other columns set.
        "CREATE UNIQUE INDEX TCOUNTEROPENFUNDENT_UK ON TCOUNTEROPENFUNDENT "
        "(ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, ENTRUST_NO, ALLOTNO) NULLS NOT DISTINCT;\n"
        "CREATE UNIQUE INDEX TCOUNTEROPENFUNDDEAL_UK ON TCOUNTEROPENFUNDDEAL "
        "(ALLOTDATE, BRANCH_NO, BUSINESS_FLAG, FUND_CODE, DELIVER_NO, ALLOTNO) NULLS NOT DISTINCT;\n";
    return "CREATE EXTENSION orafce;\n" + out + extra;
}

}  // namespace gtquery::world

#include "host_check.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "common/convert.h"
#include "common/failure.h"
#include "common/gbk_text.h"
#include "common/variant.h"
#include "crypto/cipher_settings.h"
#include "gateway/gateway_settings.h"
#include "host_settings_check.h"
#include "localdb/odbc_connection.h"
#include "platform/bindings/atmi_client.h"
#include "platform/os/file_lock.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "platform/os/secrets_file.h"
#include "platform/os/settings_limits.h"
#include "platform/tcp.h"
#include "task/status/status_record.h"

namespace gtquery::host {

namespace {

// Ok and Failed both leave the warning flag off; CheckLogSettings raises it afterwards on a result
// that still counts as passed.
CheckResult Ok(std::string item, std::string detail = "") { return {std::move(item), true, false, std::move(detail)}; }
CheckResult Failed(std::string item, std::string detail) { return {std::move(item), false, false, std::move(detail)}; }

// The host program is a process's entry: its variables are the process's own.
const os::ProcessEnvironmentVariables kProcessVariables;

std::string WithoutSecrets(const std::string& text) { return status::WithoutSecrets(text, kProcessVariables); }

std::string Message(std::exception_ptr e) { return WithoutSecrets(FailureMessage(e)); }

void CheckSettingsFile(const std::string& home, std::vector<CheckResult>& out) {
    // The file name is appended without a separator, so home must already end with one;
    // CheckLogSettings builds its path the same way.
    const std::string path = home + "gtquery.ini";
    if (!os::FileExists(path)) {
        out.push_back(Failed("gtquery.ini", path + " is missing: copy the [Cipher] and [Gateway] settings of this "
                                                   "installation there (mode 0600)"));
        return;
    }
    // The task's own rule: the task refuses the file for the same reason with the same text.
    std::string mode;
    // Called for the mode text alone, which both results below print. The verdict comes from
    // SecretsFileProblem, and a bad mode does not stop the checks of the content that follow.
    SettingsFileModeIsPrivate(path, mode);
    const std::string problem = os::SecretsFileProblem(path);
    if (!problem.empty())
        out.push_back(Failed("gtquery.ini mode",
                             path + " has mode " + mode + ": it holds secrets, run chmod 600 on it (" + problem + ")"));
    else
        out.push_back(Ok("gtquery.ini mode", mode));

    const os::IniFile ini(path);
    CipherSettings cipher;
    cipher.source = path;
    // Only keys present in the file are copied. An absent one keeps the initial value of
    // CipherSettings, and the matching check below judges it.
    for (int i = 0; i < 4; ++i)
        if (ini.HasKey(kCipherSection, kCipherBaseKeyNames[i]))
            cipher.baseKeys[size_t(i)] = ini.ReadString(kCipherSection, kCipherBaseKeyNames[i], "");
    if (ini.HasKey(kCipherSection, kCipherKeyInputMaskName))
        cipher.keyInputMask = ini.ReadString(kCipherSection, kCipherKeyInputMaskName, "");
    if (ini.HasKey(kCipherSection, kCipherKeyOutputMaskName))
        cipher.keyOutputMask = ini.ReadString(kCipherSection, kCipherKeyOutputMaskName, "");
    // Runs one accessor, discards its value and treats a throw as the failure. Each key gets its
    // own result, so several bad keys show up in a single run.
    auto cipherItem = [&](const std::string& key, auto check) {
        const std::string item = std::string("gtquery.ini [") + kCipherSection + "] " + key;
        try {
            check();
            out.push_back(Ok(item));
        } catch (...) {
            out.push_back(Failed(item, Message(std::current_exception()) +
                                           ": set it to the value the password store of this installation uses"));
        }
    };
    // Names are indexed from 0 but CipherBaseKey counts from 1: the name at index 0 belongs to
    // base key 1.
    for (int i = 0; i < 4; ++i) cipherItem(kCipherBaseKeyNames[i], [&] { CipherBaseKey(cipher, i + 1); });
    cipherItem(kCipherKeyInputMaskName, [&] { CipherKeyInputMask(cipher); });
    cipherItem(kCipherKeyOutputMaskName, [&] { CipherKeyOutputMask(cipher); });

    const std::string gatewayItem = std::string("gtquery.ini [") + kGatewaySettingsSection + "]";
    // The three keys share one result. The first missing key throws and lands in the catch below,
    // so later ones are not named until it is set.
    try {
        for (const char* key : {kGatewaySeedMultiplierKey, kGatewaySeedIncrementKey, kGatewayDigitTableKey})
            if (!ini.HasKey(kGatewaySettingsSection, key))
                throw Failure(path + " [" + kGatewaySettingsSection + "] " + key + " is missing");
        // The settings built here are discarded; what counts is whether building them throws.
        MakeGatewaySignatureSettings(ini.ReadString(kGatewaySettingsSection, kGatewaySeedMultiplierKey, ""),
                                     ini.ReadString(kGatewaySettingsSection, kGatewaySeedIncrementKey, ""),
                                     ini.ReadString(kGatewaySettingsSection, kGatewayDigitTableKey, ""), path);
        out.push_back(Ok(gatewayItem));
    } catch (...) {
        out.push_back(Failed(gatewayItem, Message(std::current_exception()) +
                                              ": set it to the value the SQL gateway of this installation uses"));
    }
}

void CheckLogSettings(const std::string& home, bool refused, std::vector<CheckResult>& out) {
    const std::string path = home + "KxServerInfo.ini";
    if (!os::FileExists(path) && !os::DirectoryExists(path)) {
        CheckResult r = Ok("KxServerInfo.ini", path + " is missing: only level-0 lines reach the task log");
        r.warning = true;
        out.push_back(r);
        return;
    }
    if (refused) return;  // said by the settings refusals
    const os::IniFile ini(path);
    out.push_back(
        Ok("KxServerInfo.ini [WriteLog] LogLevel", std::to_string(os::ReadIntegerSetting(ini, os::kTaskLogLevel))));
}

// One instance per task number and home: a running host holds the lock (the check only looks, it
// neither creates the file nor writes into it).
void CheckInstanceLock(const std::string& home, int32_t taskNo, std::vector<CheckResult>& out) {
    const std::string name = "gtquery-" + std::to_string(taskNo) + ".lock";
    const std::string item = "task " + std::to_string(taskNo) + " instance";
    for (const std::string& path : {home + "Logs" + os::kPathDelim + "GTQuery" + os::kPathDelim + name, home + name}) {
        uint32_t holder = 0;
        if (os::FileLockHeldByAnother(path, &holder)) {
            out.push_back(
                Failed(item, "another instance runs: the lock file " + path + " is held by " +
                                 (holder ? "process " + std::to_string(holder) : std::string("another process")) +
                                 "; stop it first, or give this host another --task-no or --home"));
            return;
        }
    }
    out.push_back(Ok(item, "no other instance in this home"));
}

// The value of `key` in an ODBC connection string (key=value pairs separated by ';', a value may be
// braced); empty when absent.
std::string ConnectionStringValue(const std::string& connectionString, const std::string& key) {
    size_t pos = 0;
    while (pos < connectionString.size()) {
        const size_t eq = connectionString.find('=', pos);
        if (eq == std::string::npos) break;
        const std::string name = Trim(connectionString.substr(pos, eq - pos));
        size_t end;
        std::string value;
        if (eq + 1 < connectionString.size() && connectionString[eq + 1] == '{') {
            const size_t close = connectionString.find('}', eq + 2);
            value = connectionString.substr(eq + 2, close == std::string::npos ? std::string::npos : close - eq - 2);
            end = close == std::string::npos ? connectionString.size() : connectionString.find(';', close);
        } else {
            end = connectionString.find(';', eq + 1);
            value = connectionString.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        }
        if (SameTextAscii(name, key)) return Trim(value);
        if (end == std::string::npos) break;
        pos = end + 1;
    }
    return std::string();
}

void CheckDatabase(const std::string& connectionString, std::vector<CheckResult>& out) {
    if (connectionString.empty()) {
        out.push_back(Failed("database connection",
                             "no connection string: give it with --connection-string S, with "
                             "--connection-string-file F (its first line; mode 0600) or in the environment "
                             "variable GTQUERY_CONNECTION_STRING"));
        return;
    }
    // The SQLite driver makes a missing database file, empty: the check would create what it checks. Other
    // drivers say themselves what they cannot reach.
    const std::string driver = ConnectionStringValue(connectionString, "DRIVER");
    const std::string file = ConnectionStringValue(connectionString, "Database");
    if (UpperAscii(driver).find("SQLITE") != std::string::npos && !file.empty() &&
        !os::FileExists(os::Utf8ToGbk(file))) {
        out.push_back(Failed("database connection", "the database file " + os::Utf8ToGbk(file) +
                                                        " (Database= of the connection string) does not exist: "
                                                        "name the trading database's file (nothing was created)"));
        return;
    }
    OdbcConnection db;
    try {
        db.Connect(connectionString);
        db.Query("select count(*) from TSYSCONFIGURE", 1);
        out.push_back(Ok("database connection", "select on TSYSCONFIGURE"));
    } catch (...) {
        out.push_back(Failed("database connection", Message(std::current_exception()) +
                                                        ": check --connection-string (driver, database, user)"));
        return;
    }
    try {
        auto rows = db.Query("select VC_VALUE from tsysparameter a where a.l_serial_no = 61787", 1);
        const std::string value = rows.rows.empty() ? "" : rows.rows[0][0].AsString();
        if (value == "1")
            out.push_back(Ok("system parameter 61787", "1"));
        else
            out.push_back(Failed("system parameter 61787",
                                 (rows.rows.empty() ? std::string("missing") : "'" + value + "'") +
                                     ": the task refuses to run; set tsysparameter 61787 (对接柜台代销) to 1"));
    } catch (...) {
        out.push_back(Failed("system parameter 61787", Message(std::current_exception())));
    }
}

void CheckMiddleware(std::vector<CheckResult>& out) {
    std::string error;
    const atmi::AtmiClient* client = atmi::BindAtmiClient(kProcessVariables, &error);
    const std::string name = atmi::AtmiLibraryName(kProcessVariables);
    if (!client) {
        out.push_back(Failed("middleware client library",
                             name + " cannot be loaded (" + error +
                                 "): install the workstation client or name it with GTQUERY_ATMI_LIBRARY"));
        return;
    }
    if (!client->HasCallFunctions()) {
        out.push_back(
            Failed("middleware client library", name + " lacks XATMI functions: it is not a workstation client"));
        return;
    }
    out.push_back(Ok("middleware client library", name));

    const std::string address = os::GetEnv("WSNADDR").value_or("");
    if (address.empty()) {
        out.push_back(Failed("middleware connection", "WSNADDR is not set: set it to //host:port of the middleware"));
        return;
    }
    // Whether anything listens at the address, asked apart from the client library: its error for a refused
    // connection says no more than "internal system error". A list of addresses refuses when each one does.
    std::string refusals;
    bool anyListens = false;
    for (size_t pos = 0; pos <= address.size() && !anyListens;) {
        const size_t comma = address.find(',', pos);
        const std::string one = Trim(address.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos));
        pos = comma == std::string::npos ? address.size() + 1 : comma + 1;
        const size_t colon = one.rfind(':');
        const auto port =
            one.rfind("//", 0) != 0 || colon == std::string::npos ? std::nullopt : TryStrToInt(one.substr(colon + 1));
        std::string error;
        if (!port || *port <= 0 || *port >= 65536 ||
            os::TcpConnection::Connect(one.substr(2, colon - 2), uint16_t(*port), 3000, &error))
            anyListens = true;  // a form this check cannot probe is left to the client library
        else
            refusals += (refusals.empty() ? "" : "; ") + error;
    }
    if (!anyListens) {
        out.push_back(Failed("middleware connection", "the address " + address + " refused the connection (" +
                                                          refusals +
                                                          "): the middleware does not run there, or WSNADDR names "
                                                          "the wrong host:port"));
        return;
    }
    const std::optional<std::string> passwordSet = os::GetEnv("tuxedo_pass");
    char type[] = "TPINIT";
    char* buffer = client->tpalloc(type, nullptr, atmi::kTpInitSize);
    if (!buffer) {
        out.push_back(
            Failed("middleware connection", "tpalloc(TPINIT) failed: " + client->ErrorText(client->gettperrno())));
        return;
    }
    std::memset(buffer, 0, atmi::kTpInitSize);
    auto* record = reinterpret_cast<atmi::TPINIT*>(buffer);
    record->flags = atmi::kTpMultiContexts;
    std::strncpy(record->usrname, "gtquery-host --check", sizeof record->usrname - 1);
    const std::string password = passwordSet.value_or("");
    std::strncpy(record->passwd, password.c_str(), 30);
    const int rc = client->tpinit(record);
    std::memset(record->passwd, 0, sizeof record->passwd);
    client->tpfree(buffer);
    if (rc == -1) {
        const int code = client->gettperrno();
        const std::string text = WithoutSecrets(client->ErrorText(code));
        std::string what;
        if (code == atmi::kTpePerm && !passwordSet)
            what = "the middleware wants an application password and tuxedo_pass is not set: set it";
        else if (code == atmi::kTpePerm)
            what = "the application password was refused: tuxedo_pass does not hold the middleware's";
        else
            what = "check WSNADDR, that the middleware runs, and the application password tuxedo_pass";
        out.push_back(Failed("middleware connection", "tpinit to " + address + " failed: " + text + ": " + what));
        return;
    }
    client->tpterm();
    out.push_back(Ok("middleware connection", "tpinit/tpterm with " + address));
    if (!passwordSet) {
        CheckResult note = Ok("tuxedo_pass", "not set: the middleware took the connection without a password");
        note.warning = true;
        out.push_back(note);
    }
}

}  // namespace

// Fills modeText on every path, so callers can print it whatever the result. Where there are no
// such modes it returns true; when the status cannot be read it returns false with the text
// unknown.
bool SettingsFileModeIsPrivate(const std::string& path, std::string& modeText) {
#ifdef _WIN32
    (void)path;
    modeText = "(no modes here)";
    return true;
#else
    std::error_code ec;
    // The path is converted from GBK to UTF-8 for the file system call, and the error_code
    // overload reports failure through ec instead of throwing.
    const auto perms = std::filesystem::status(os::GbkToUtf8(path), ec).permissions();
    if (ec) {
        modeText = "unknown";
        return false;
    }
    const unsigned mode = unsigned(perms) & 0777u;
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", mode);
    modeText = buf;
    // Any group or other bit makes the file not private: 0600 & 077 is 0, while 0640 & 077 leaves
    // 040. Owner bits do not matter, so 0700 passes.
    return (mode & 077u) == 0;
#endif
}

std::vector<CheckResult> CheckInstallation(const std::string& home, const std::string& connectionString,
                                           int32_t taskNo) {
    std::vector<CheckResult> out;
    if (!os::DirectoryExists(home)) {
        out.push_back(Failed("home folder", home + " does not exist: give the installation's folder with --home"));
        return out;
    }
    out.push_back(Ok("home folder", home));
    const std::vector<CheckResult> refusals = SettingsFileRefusals(home);
    auto refused = [&](const std::string& item) {
        for (const auto& r : refusals)
            if (r.item == item) return true;
        return false;
    };
    // A file that cannot be read is that, not a file of missing keys.
    if (!refused("gtquery.ini")) CheckSettingsFile(home, out);
    out.insert(out.end(), refusals.begin(), refusals.end());
    CheckLogSettings(home, refused("KxServerInfo.ini") || refused("KxServerInfo.ini [WriteLog] LogLevel"), out);
    CheckInstanceLock(home, taskNo, out);
    CheckDatabase(connectionString, out);
    CheckMiddleware(out);
    return out;
}

}  // namespace gtquery::host

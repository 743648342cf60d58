/*
 * Probes an installation step by step and collects one CheckResult per finding instead of stopping
 * at the first problem. CheckInstallation first requires the home folder, then runs the settings,
 * log, database and middleware checks in that order, each appending to the same list. Within a
 * check, a step that later steps depend on ends that check when it fails, while the next check
 * still runs. The cipher, gateway and database probes signal trouble by throwing; their catch
 * blocks turn the exception into a failed result with a hint on what to set.
 */
#include "host_check.h"

#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>

#include "common/failure.h"
#include "common/variant.h"
#include "crypto/cipher_settings.h"
#include "gateway/gateway_settings.h"
#include "localdb/odbc_connection.h"
#include "platform/bindings/atmi_client.h"
#include "platform/os/secrets_file.h"
#include "platform/os/ini_file.h"
#include "platform/os/os.h"
#include "task/status/status_record.h"

namespace gtquery::host {

namespace {

// Ok and Failed both leave the warning flag off; CheckLogSettings raises it afterwards on a result
// that still counts as passed.
CheckResult Ok(std::string item, std::string detail = "") { return {std::move(item), true, false, std::move(detail)}; }
CheckResult Failed(std::string item, std::string detail) { return {std::move(item), false, false, std::move(detail)}; }

// Exception text goes through WithoutSecrets before it enters a result, because the calls that
// throw here were handed keys or a connection string.
std::string Message(std::exception_ptr e) { return status::WithoutSecrets(FailureMessage(e)); }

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

void CheckLogSettings(const std::string& home, std::vector<CheckResult>& out) {
    const std::string path = home + "KxServerInfo.ini";
    if (!os::FileExists(path)) {
        // A missing file is a warning, not a failure, since the task can still log without it.
        CheckResult r = Ok("KxServerInfo.ini", path + " is missing: only level-0 lines reach the task log");
        r.warning = true;
        out.push_back(r);
        return;
    }
    const os::IniFile ini(path);
    const std::string level = ini.ReadString("WriteLog", "LogLevel", "0");
    int64_t n = ini.ReadInteger("WriteLog", "LogLevel", -1);
    if (n < 0 && level != "-1")
        out.push_back(
            Failed("KxServerInfo.ini [WriteLog] LogLevel",
                   "'" + level + "' in " + path + " is not a number: use 0 (failures only) to 6 (everything)"));
    else
        out.push_back(Ok("KxServerInfo.ini [WriteLog] LogLevel", level));
}

void CheckDatabase(const std::string& connectionString, std::vector<CheckResult>& out) {
    if (connectionString.empty()) {
        out.push_back(Failed("database connection", "no connection string: give it with --connection-string"));
        return;
    }
    // Declared outside the try blocks so that the second query reuses the connection opened by the
    // first.
    OdbcConnection db;
    try {
        db.Connect(connectionString);
        // An aggregate without grouping returns a row even for an empty table, so this tests that
        // the table can be read, not that it has content.
        db.Query("select count(*) from TSYSCONFIGURE", 1);
        out.push_back(Ok("database connection", "select on TSYSCONFIGURE"));
    } catch (...) {
        out.push_back(Failed("database connection", Message(std::current_exception()) +
                                                        ": check --connection-string (driver, database, user)"));
        return;
    }
    try {
        auto rows = db.Query("select VC_VALUE from tsysparameter a where a.l_serial_no = 61787", 1);
        // A missing row and an empty value both become empty text here; the failure message tells
        // them apart, as missing or as a pair of quotes.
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
    const atmi::AtmiClient* client = atmi::BindAtmiClient(&error);
    const std::string name = atmi::AtmiLibraryName();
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

    // The address is tested and quoted in messages but not passed to tpinit, as the workstation
    // client reads WSNADDR from the environment itself.
    const std::string address = os::GetEnv("WSNADDR").value_or("");
    if (address.empty()) {
        out.push_back(Failed("middleware connection", "WSNADDR is not set: set it to //host:port of the middleware"));
        return;
    }
    char type[] = "TPINIT";
    char* buffer = client->tpalloc(type, nullptr, atmi::kTpInitSize);
    if (!buffer) {
        out.push_back(
            Failed("middleware connection", "tpalloc(TPINIT) failed: " + client->ErrorText(client->gettperrno())));
        return;
    }
    // Zeroing first leaves unset fields empty and supplies the terminator that strncpy omits when
    // the text fills its limit.
    std::memset(buffer, 0, atmi::kTpInitSize);
    auto* record = reinterpret_cast<atmi::TPINIT*>(buffer);
    record->flags = atmi::kTpMultiContexts;
    std::strncpy(record->usrname, "gtquery-host --check", sizeof record->usrname - 1);
    const std::string password = os::GetEnv("tuxedo_pass").value_or("");
    // At most 30 bytes of the password are copied; a longer one is cut.
    std::strncpy(record->passwd, password.c_str(), 30);
    const int rc = client->tpinit(record);
    // Wipes the password from the buffer before it is freed, and ahead of the rc test so that it
    // happens on failure too.
    std::memset(record->passwd, 0, sizeof record->passwd);
    client->tpfree(buffer);
    if (rc == -1) {
        const std::string text = status::WithoutSecrets(client->ErrorText(client->gettperrno()));
        out.push_back(
            Failed("middleware connection",
                   "tpinit to " + address + " failed: " + text +
                       ": check WSNADDR, that the middleware runs, and the application password tuxedo_pass"));
        return;
    }
    // Reached only after a successful tpinit; it ends the session that was opened just for this
    // check.
    client->tpterm();
    out.push_back(Ok("middleware connection", "tpinit/tpterm with " + address));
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

// Results come back in the order of the checks. Without the home folder the list holds that single
// failure, and the database and middleware are not tried either.
std::vector<CheckResult> CheckInstallation(const std::string& home, const std::string& connectionString) {
    std::vector<CheckResult> out;
    if (!os::DirectoryExists(home)) {
        out.push_back(Failed("home folder", home + " does not exist: give the installation's folder with --home"));
        return out;
    }
    out.push_back(Ok("home folder", home));
    CheckSettingsFile(home, out);
    CheckLogSettings(home, out);
    CheckDatabase(connectionString, out);
    CheckMiddleware(out);
    return out;
}

}  // namespace gtquery::host

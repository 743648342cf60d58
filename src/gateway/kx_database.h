#pragma once
// The connection component that goes with the gateway dataset. The task only constructs it, names it
// ("KXDB" + tick count) and frees it; the dataset sends its requests without consulting it. HostName
// set to a "//host:port" address publishes it as the middleware address (env WSNADDR).
// Not thread-safe: the components register in an unlocked process-wide list, so they are made and freed
// on the one thread that runs the passes.
#include <functional>
#include <string>
#include <vector>

#include "platform/os/environment_variables.h"

namespace gtquery {

// The platform's connection base: connected state and its events.
class TCustomConnection {
public:
    using Event = std::function<void(TCustomConnection&)>;
    explicit TCustomConnection(std::string name) : name_(std::move(name)) {}
    virtual ~TCustomConnection() = default;
    TCustomConnection(const TCustomConnection&) = delete;
    TCustomConnection& operator=(const TCustomConnection&) = delete;

    const std::string& Name() const { return name_; }
    virtual bool Connected() const = 0;
    void SetConnected(bool value);
    Event BeforeConnect, AfterConnect, BeforeDisconnect, AfterDisconnect;

protected:
    virtual void DoConnect() = 0;
    virtual void DoDisconnect() = 0;

private:
    std::string name_;
};

// Remote-data connection: parameters, provider list, host name and database name.
class TCustomAdsDataBase : public TCustomConnection {
public:
    explicit TCustomAdsDataBase(std::string name = {});
    ~TCustomAdsDataBase() override;

    // The component's own name when no database name was set (stored on first read).
    const std::string& DatabaseName();
    void SetDatabaseName(const std::string& name);
    const std::string& HostName() const { return hostName_; }
    virtual void SetHostName(const std::string& host);
    // Lines "name=value". Reading an empty list refreshes it (from the server; none here: it stays empty).
    const std::vector<std::string>& Params();
    void SetParams(const std::vector<std::string>& lines);
    bool Connected() const override { return connected_; }
    const std::vector<std::string>& Providers() const { return providers_; }
    // "__COMSERVER__".
    virtual std::string ServerName() const { return "__COMSERVER__"; }
    // The number of live connection components of the process (a leak shows here).
    static size_t LiveCount();

protected:
    void DoConnect() override;
    void DoDisconnect() override;
    virtual void RefreshParams() { params_.clear(); }

private:
    // The component's own, changed only through the setters above.
    std::vector<std::string> params_;
    std::vector<std::string> providers_;
    std::string sessionValue_;
    std::string hostName_;
    bool connected_ = false;
    std::string databaseName_;
    bool databaseNameSet_ = false;
};

// Middleware settings of the connection.
class TuxedoDBS : public TCustomAdsDataBase {
public:
    // What `variables` names outlives the component.
    explicit TuxedoDBS(os::EnvironmentVariables& variables, std::string name = {})
        : TCustomAdsDataBase(std::move(name)), variables_(variables) {}
    // Stores the text; one that begins with "//" is also set as the variable WSNADDR.
    void SetHostName(const std::string& host) override;
    std::string TuxedoUserName, TuxedoUserPassword, TuxedoClientName;
    // The variable "tuxedo_pass" ("" when unset).
    std::string TuxedoAppPassword() const;
    void SetTuxedoAppPassword(const std::string& v) { appPassword_ = v; }

private:
    os::EnvironmentVariables& variables_;
    std::string appPassword_;
};

// The registered component.
class TKXDataBase : public TuxedoDBS {
public:
    using TuxedoDBS::TuxedoDBS;
};

}  // namespace gtquery

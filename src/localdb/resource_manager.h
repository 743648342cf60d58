#pragma once
// The process-wide pool of prepared ADO objects, the one-value system query and the system-parameter
// reader. The pool and its connection-string cache belong to the run loop's thread and take no lock;
// the pooled query carries its own.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/variant.h"
#include "localdb/ado.h"

namespace gtquery {

enum class AdoClass { TADOQuery, TADOConnection, TLockAdoQuery, TLockAdoConnection };
const char* AdoClassName(AdoClass cls);

class TResourceManager {
public:
    using ConnectionStringProvider = std::function<std::string()>;
    using Wait = std::function<void(uint32_t ms)>;

    // provider: where the host's connection string comes from (the task's GetConnectionString);
    // none: the connection string InitGTQueryTask remembered. wait: the pause after a failed query;
    // none: WaitWithMessages.
    explicit TResourceManager(ConnectionStringProvider provider = nullptr, Wait wait = nullptr);
    ~TResourceManager();  // frees every pooled object, in key order
    TResourceManager(const TResourceManager&) = delete;
    TResourceManager& operator=(const TResourceManager&) = delete;

    void SetConnectionStringProvider(ConnectionStringProvider provider);
    void SetWait(Wait wait);

    // The cached connection string; while it is empty every call asks the provider again.
    std::string HostConnectionString();

    // The pooled object for class and number (key: class name + "_" + number), created on first request.
    TAdoComponent& GetResource(int number, AdoClass cls);
    template <class T>
    T& GetResourceAs(int number, AdoClass cls) {
        return dynamic_cast<T&>(GetResource(number, cls));
    }

    // An object of exactly that class, prepared for the class; a failure while preparing frees it.
    std::unique_ptr<TAdoComponent> CreateResource(AdoClass cls);
    // Frees the object; any failure while doing so is swallowed.
    static void FreeResource(std::unique_ptr<TAdoComponent> object) noexcept;

    // Runs a SELECT on the pooled query and answers the first column of its first row (null without rows).
    // A failure drops the query's connection, pauses 3 s, sets the connection string again and fails
    // with message + "[SQL]" + sql.
    Variant ExecSysSQL(const std::string& sql);

    // Row l_serial_no = number of tsysparameter, converted to the default's type; null or missing → def.
    Variant GetSysParameter(int number, const Variant& def);

private:
    ConnectionStringProvider provider_;
    Wait wait_;
    std::string connectionString_;
    std::map<std::string, std::unique_ptr<TAdoComponent>> pool_;
};

// The single pool of the library, created at load and freed at unload.
TResourceManager& ResourceManager();

// Wires the library's pool to the task's GetConnectionString (the task shell calls this once).
void SetConnectionStringProvider(TResourceManager::ConnectionStringProvider provider);

Variant ExecSysSQL(const std::string& sql);
Variant GetSysParameter(int number, const Variant& def);

// Waits ms milliseconds (by the tick count), sleeping 1 ms at a time and processing the calling thread's
// pending messages after each sleep.
void WaitWithMessages(uint32_t ms);

}  // namespace gtquery

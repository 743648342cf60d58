/*
 * Keeps a pool of ADO objects, created on first request and owned until the manager is destroyed,
 * and reads system parameters through one of them. GetResource finds or creates an object under
 * its class and number; ExecSysSQL borrows locking query number 1, holds its lock for the whole
 * read and answers a single value. GetSysParameter builds on that and shapes the value after the
 * caller's default. The free functions at the end forward to one process-wide manager.
 */
#include "localdb/resource_manager.h"

#include <mutex>
#include <utility>

#include "common/convert.h"
#include "common/failure.h"
#include "platform/app/application.h"
#include "platform/app/task_context.h"
#include "platform/os/os.h"

namespace gtquery {

const char* AdoClassName(AdoClass cls) {
    switch (cls) {
        case AdoClass::TADOQuery: return "TADOQuery";
        case AdoClass::TADOConnection: return "TADOConnection";
        case AdoClass::TLockAdoQuery: return "TLockAdoQuery";
        case AdoClass::TLockAdoConnection: return "TLockAdoConnection";
    }
    return "";
}

TResourceManager::TResourceManager(ConnectionStringProvider provider, Wait wait)
    : provider_(std::move(provider)), wait_(std::move(wait)) {}

TResourceManager::~TResourceManager() {
    for (auto& [key, object] : pool_) FreeResource(std::move(object));
    pool_.clear();
}

void TResourceManager::SetConnectionStringProvider(ConnectionStringProvider provider) {
    provider_ = std::move(provider);
}

void TResourceManager::SetWait(Wait wait) { wait_ = std::move(wait); }

std::string TResourceManager::HostConnectionString() {
    // Once a non-empty text is held the provider is not asked again, so it has to be set before
    // the first use; an empty answer is asked for anew.
    if (connectionString_.empty()) connectionString_ = provider_ ? provider_() : RememberedConnectionString();
    return connectionString_;
}

std::unique_ptr<TAdoComponent> TResourceManager::CreateResource(AdoClass cls) {
    switch (cls) {
        case AdoClass::TADOQuery:
        case AdoClass::TLockAdoQuery: {
            std::unique_ptr<TADOQuery> q;
            if (cls == AdoClass::TADOQuery)
                q = std::make_unique<TADOQuery>();
            else
                q = std::make_unique<TLockAdoQuery>();
            q->SetConnectionString(HostConnectionString());
            return q;
        }
        case AdoClass::TADOConnection:
        case AdoClass::TLockAdoConnection: {
            std::unique_ptr<TADOConnection> c;
            if (cls == AdoClass::TADOConnection)
                c = std::make_unique<TADOConnection>();
            else
                c = std::make_unique<TLockAdoConnection>();
            c->SetLoginPrompt(false);
            c->SetConnectionString(HostConnectionString());
            // Connections open at creation, whereas a query connects at its first Open or ExecSQL.
            c->Open();
            return c;
        }
    }
    throw Failure("Unknown resource class");
}

void TResourceManager::FreeResource(std::unique_ptr<TAdoComponent> object) noexcept {
    try {
        object.reset();
    } catch (...) {
    }
}

TAdoComponent& TResourceManager::GetResource(int number, AdoClass cls) {
    // Gives keys such as "TLockAdoQuery_1", so the same number under another class is a separate
    // object.
    const std::string key = std::string(AdoClassName(cls)) + "_" + std::to_string(number);
    auto it = pool_.find(key);
    if (it != pool_.end()) return *it->second;
    // Created before it enters the pool, so a failure leaves no entry and the next request tries
    // again. The reference stays good after the move because only the owning pointer changes
    // hands.
    auto object = CreateResource(cls);
    TAdoComponent& ref = *object;
    pool_.emplace(key, std::move(object));
    return ref;
}

Variant TResourceManager::ExecSysSQL(const std::string& sql) {
    auto& q = GetResourceAs<TLockAdoQuery>(1, AdoClass::TLockAdoQuery);
    std::lock_guard<TLockAdoQuery> hold(q);
    try {
        q.Close();
        q.SetSQL(sql);
        q.Open();
    } catch (...) {
        const std::string message = FailureMessage(std::current_exception());
        // The empty text drops the connection, so the next read starts on a fresh one. The text is
        // put back after the pause, without connecting yet; this call itself does not retry but
        // reports the failure with its SQL.
        q.SetConnectionString("");
        if (wait_)
            wait_(3000);
        else
            WaitWithMessages(3000);
        q.SetConnectionString(HostConnectionString());
        throw Failure(message + "[SQL]" + sql);
    }
    // First column of the first row, or null when the query found no rows.
    return q.FieldValue(0);
}

Variant TResourceManager::GetSysParameter(int number, const Variant& def) {
    Variant v = ExecSysSQL("select VC_VALUE from tsysparameter a where a.l_serial_no = " + std::to_string(number));
    if (v.IsNull()) return def;
    const std::string s = v.AsString();
    // The default's kind selects the conversion: with an Int32 default "15" gives the integer 15,
    // while a text that is no integer goes through StrToFloat. For Bool only "1" is true.
    switch (def.kind()) {
        case Variant::Kind::Bool: return Variant(s == "1");
        case Variant::Kind::Int32:
            if (auto i = TryStrToInt(s)) return Variant(*i);
            return Variant(StrToFloat(s));
        case Variant::Kind::Double: return Variant(StrToFloat(s));
        case Variant::Kind::Int64: return Variant(StrToInt64(s));
        case Variant::Kind::Text: return Variant(s);
        // With a default of these kinds the stored text is not used and def is returned.
        case Variant::Kind::Null:
        case Variant::Kind::DateTime: break;
    }
    return def;
}

TResourceManager& ResourceManager() {
    static TResourceManager manager;
    return manager;
}

void SetConnectionStringProvider(TResourceManager::ConnectionStringProvider provider) {
    ResourceManager().SetConnectionStringProvider(std::move(provider));
}

Variant ExecSysSQL(const std::string& sql) { return ResourceManager().ExecSysSQL(sql); }

Variant GetSysParameter(int number, const Variant& def) { return ResourceManager().GetSysParameter(number, def); }

void WaitWithMessages(uint32_t ms) {
    const uint32_t start = os::TickCount();
    // Unsigned subtraction stays right when the tick count wraps: from FFFFFFF0 to 00000010 (hex)
    // it gives 32 ms.
    while (uint32_t(os::TickCount() - start) < ms) {
        os::SleepMs(1);
        Application().ProcessMessages();
    }
}

}  // namespace gtquery

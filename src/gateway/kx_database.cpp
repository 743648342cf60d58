#include "gateway/kx_database.h"

#include <algorithm>

#include "common/thread_annotations.h"
#include "platform/os/os.h"

namespace gtquery {

namespace {

// The live connection components of the process. Several threads make and free theirs at once (the
// synchronisation's workers, each with a connection of its own): the list is locked.
struct LiveList {
    Mutex lock;
    std::vector<TCustomAdsDataBase*> components GUARDED_BY(lock);
};

LiveList& LiveComponents() {
    static LiveList list;
    return list;
}

}  // namespace

void TCustomConnection::SetConnected(bool value) {
    // Setting the present value again fires no events.
    if (value == Connected()) return;
    if (value) {
        if (BeforeConnect) BeforeConnect(*this);
        DoConnect();
        if (AfterConnect) AfterConnect(*this);
    } else {
        if (BeforeDisconnect) BeforeDisconnect(*this);
        DoDisconnect();
        if (AfterDisconnect) AfterDisconnect(*this);
    }
}

TCustomAdsDataBase::TCustomAdsDataBase(std::string name) : TCustomConnection(std::move(name)) {
    LiveList& live = LiveComponents();
    MutexLock lock(live.lock);
    live.components.push_back(this);
}

TCustomAdsDataBase::~TCustomAdsDataBase() {
    connected_ = false;
    providers_.clear();
    LiveList& live = LiveComponents();
    MutexLock lock(live.lock);
    auto& list = live.components;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
}

size_t TCustomAdsDataBase::LiveCount() {
    LiveList& live = LiveComponents();
    MutexLock lock(live.lock);
    return live.components.size();
}

const std::string& TCustomAdsDataBase::DatabaseName() {
    // The component's name stands in until a name is set; the flag lets a name deliberately set to
    // empty stay empty.
    if (!databaseNameSet_ && databaseName_.empty()) databaseName_ = Name();
    return databaseName_;
}

void TCustomAdsDataBase::SetDatabaseName(const std::string& name) {
    databaseName_ = name;
    databaseNameSet_ = true;
}

void TCustomAdsDataBase::SetHostName(const std::string& host) { hostName_ = host; }

const std::vector<std::string>& TCustomAdsDataBase::Params() {
    // An empty list counts as not filled, so setting one leads to a refresh at the next read.
    if (params_.empty()) RefreshParams();
    return params_;
}

void TCustomAdsDataBase::SetParams(const std::vector<std::string>& lines) {
    bool was = Connected();
    // Parameters change only while disconnected; an open connection is closed and reopened, with
    // its events, and loses its providers.
    SetConnected(false);
    params_ = lines;
    SetConnected(was);
}

// No application server is reached: the task never connects the component. Connecting only keeps the
// flag, so that a caller's events still run in their order.
void TCustomAdsDataBase::DoConnect() { connected_ = true; }

void TCustomAdsDataBase::DoDisconnect() {
    connected_ = false;
    providers_.clear();
}

void TuxedoDBS::SetHostName(const std::string& host) {
    TCustomAdsDataBase::SetHostName(host);
    if (host.size() >= 2 && host[0] == '/' && host[1] == '/') variables_.Set("WSNADDR", host);
}

std::string TuxedoDBS::TuxedoAppPassword() const { return variables_.Get("tuxedo_pass").value_or(""); }

}  // namespace gtquery

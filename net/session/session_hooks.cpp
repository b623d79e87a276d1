// The installed table and lockstep hooks.
#include "net/session/session_hooks.h"

#include <mutex>

namespace Varnok {

namespace {

// One mutex guards both hooks, so setting and getting from different threads do not race; each
// getter returns a shared_ptr copy, which keeps the hook alive for its caller even if it is
// replaced meanwhile.
std::mutex g_hooksMutex;
std::shared_ptr<INetworkTables> g_tables;
std::shared_ptr<INetworkSync> g_sync;

}  // namespace

void SetNetworkTables(std::shared_ptr<INetworkTables> tables) {
    std::lock_guard lock(g_hooksMutex);
    g_tables = std::move(tables);
}

void SetNetworkSync(std::shared_ptr<INetworkSync> sync) {
    std::lock_guard lock(g_hooksMutex);
    g_sync = std::move(sync);
}

std::shared_ptr<INetworkTables> GetNetworkTables() {
    std::lock_guard lock(g_hooksMutex);
    return g_tables;
}

std::shared_ptr<INetworkSync> GetNetworkSync() {
    std::lock_guard lock(g_hooksMutex);
    return g_sync;
}

}  // namespace Varnok

#include "netcfg/win32/CIpHelperAdapterWatch.h"

// The IP Helper headers need the socket headers before them.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <iphlpapi.h>
#include <netioapi.h>

std::unique_ptr<IAdapterChangeWatch> CreatePlatformAdapterChangeWatch() {
    return std::make_unique<netcfg_win32::CIpHelperAdapterWatch>();
}

namespace netcfg_win32 {

namespace {

using NotifyInterfaceFn = NETIO_STATUS(WINAPI*)(ADDRESS_FAMILY, PIPINTERFACE_CHANGE_CALLBACK, PVOID,
                                                BOOLEAN, HANDLE*);
using NotifyAddressFn = NETIO_STATUS(WINAPI*)(ADDRESS_FAMILY, PUNICAST_IPADDRESS_CHANGE_CALLBACK,
                                              PVOID, BOOLEAN, HANDLE*);
using NotifyRouteFn = NETIO_STATUS(WINAPI*)(ADDRESS_FAMILY, PIPFORWARD_CHANGE_CALLBACK, PVOID,
                                            BOOLEAN, HANDLE*);
using CancelFn = NETIO_STATUS(WINAPI*)(HANDLE);

// Looked up at run time: a system without them (an old or partial one) gets no watch instead of
// a program that does not load.
struct CNotifyCalls {
    NotifyInterfaceFn notifyInterface = nullptr;
    NotifyAddressFn notifyAddress = nullptr;
    NotifyRouteFn notifyRoute = nullptr;
    CancelFn cancel = nullptr;

    bool Complete() const { return notifyInterface && notifyAddress && notifyRoute && cancel; }
};

template <typename Fn>
Fn Lookup(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

const CNotifyCalls& NotifyCalls() {
    static const CNotifyCalls calls = [] {
        CNotifyCalls found;
        HMODULE module = GetModuleHandleW(L"iphlpapi.dll");
        if (!module)
            module = LoadLibraryW(L"iphlpapi.dll");
        if (module) {
            found.notifyInterface = Lookup<NotifyInterfaceFn>(module, "NotifyIpInterfaceChange");
            found.notifyAddress = Lookup<NotifyAddressFn>(module, "NotifyUnicastIpAddressChange");
            found.notifyRoute = Lookup<NotifyRouteFn>(module, "NotifyRouteChange2");
            found.cancel = Lookup<CancelFn>(module, "CancelMibChangeNotify2");
        }
        return found;
    }();
    return calls;
}

int IndexOf(NET_IFINDEX index) {
    return static_cast<int>(index);
}

void CALLBACK OnInterface(PVOID context, PMIB_IPINTERFACE_ROW row, MIB_NOTIFICATION_TYPE) {
    static_cast<CChangeReportGate*>(context)->Report(row ? IndexOf(row->InterfaceIndex) : 0);
}

void CALLBACK OnAddress(PVOID context, PMIB_UNICASTIPADDRESS_ROW row, MIB_NOTIFICATION_TYPE) {
    static_cast<CChangeReportGate*>(context)->Report(row ? IndexOf(row->InterfaceIndex) : 0);
}

// Only default routes: the inventory's gateways. Every address brings a subnet route of its
// own, which the address report already covers.
void CALLBACK OnRoute(PVOID context, PMIB_IPFORWARD_ROW2 row, MIB_NOTIFICATION_TYPE) {
    if (row && row->DestinationPrefix.PrefixLength != 0)
        return;
    static_cast<CChangeReportGate*>(context)->Report(row ? IndexOf(row->InterfaceIndex) : 0);
}

// A registration counts only with a handle: one without it is never cancelled nor reported on.
bool Registered(NETIO_STATUS status, HANDLE handle) {
    return status == NO_ERROR && handle != nullptr;
}

}  // namespace

CIpHelperAdapterWatch::~CIpHelperAdapterWatch() {
    Stop();
}

bool CIpHelperAdapterWatch::Start(std::function<void(int)> onChange) {
    std::lock_guard<std::mutex> control(m_ControlLock);
    if (m_bStarted)
        return m_bWatching.load();
    const CNotifyCalls& calls = NotifyCalls();
    if (!calls.Complete())
        return false;
    // Reports may arrive as soon as the first registration is made.
    m_Gate.Open(std::move(onChange));
    HANDLE handle = nullptr;
    bool ok =
        Registered(calls.notifyInterface(AF_UNSPEC, OnInterface, &m_Gate, FALSE, &handle), handle);
    m_hInterface = ok ? handle : nullptr;
    if (ok) {
        handle = nullptr;
        ok = Registered(calls.notifyAddress(AF_UNSPEC, OnAddress, &m_Gate, FALSE, &handle), handle);
        m_hAddress = ok ? handle : nullptr;
    }
    if (ok) {
        handle = nullptr;
        ok = Registered(calls.notifyRoute(AF_INET, OnRoute, &m_Gate, FALSE, &handle), handle);
        m_hRoute = ok ? handle : nullptr;
    }
    if (!ok) {
        Close();
        return false;
    }
    m_bWatching.store(true);
    m_bStarted = true;
    return true;
}

void CIpHelperAdapterWatch::Stop() {
    std::lock_guard<std::mutex> control(m_ControlLock);
    if (!m_bStarted)
        return;
    Close();
    m_bWatching.store(false);
    m_bStarted = false;
}

void CIpHelperAdapterWatch::Close() {
    m_Gate.Close();
    // Each cancel waits for that registration's running callbacks; none starts afterwards.
    const CNotifyCalls& calls = NotifyCalls();
    for (void** handle : {&m_hInterface, &m_hAddress, &m_hRoute})
        if (*handle) {
            calls.cancel(*handle);
            *handle = nullptr;
        }
}

}  // namespace netcfg_win32

#pragma once
// What the run has settled so far and several components read: the bound tester's connect
// address, the test program's Com_Sub and Com_Mode, the operator's manual choice in the device
// list and the log switch. The composition root owns the one instance and hands it out.
#include <atomic>
#include <mutex>
#include <string>

class CRunState {
public:
    void SetConnectIP(const std::string& ip) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_strConnectIP = ip;
    }
    std::string GetConnectIP() const {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_strConnectIP;
    }

    std::atomic<int> m_nWriteLogFile{0};
    std::atomic<int> m_nManualSelect{0};
    std::atomic<int> m_nComSub{0};
    std::atomic<int> m_nComMode{0};

private:
    mutable std::mutex m_Lock;
    std::string m_strConnectIP;
};

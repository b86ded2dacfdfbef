// tester-sim's sockets and its one event loop: the discovery socket, the crowd's raw socket,
// the command channel listener and its connections, and the signal descriptor that ends it.
#pragma once

#include <list>
#include <memory>
#include <string>

#include "SimLinuxHost.h"
#include "SimOptions.h"
#include "SimTester.h"

namespace tsim {

class CSimServer {
public:
    CSimServer(const SSimOptions& options, const SInterfaceInfo& iface, CSimTester& tester,
               CSimCrowd* pCrowd, CSimLog& log);
    ~CSimServer();
    CSimServer(const CSimServer&) = delete;
    CSimServer& operator=(const CSimServer&) = delete;

    // Opens the sockets; on failure strError says which and why.
    bool Open(std::string& strError);
    // Serves until SIGTERM or SIGINT; returns the exit status. strNamespace is for the log.
    int Run(const std::string& strNamespace);

private:
    struct SConnection {
        int fd = -1;
        std::string strPeer;
        CChannelParser parser;
        std::int64_t nLastMs = 0;
    };

    bool OpenSignals(std::string& strError);
    bool OpenDiscovery(std::string& strError);
    bool OpenCrowd(std::string& strError);
    bool OpenChannel(std::string& strError);
    void OnDatagram();
    void SendOwnReply(const SSimReply& reply, std::uint16_t wPort, int nCopies);
    void SendCrowdReplies(const std::vector<SSimReply>& replies, std::uint16_t wPort, int nCopies);
    void OnAccept();
    // False when the connection is to be dropped.
    bool OnConnectionData(SConnection& conn);
    void CloseConnection(SConnection& conn, const char* szReason, bool bReset);
    std::int64_t NowMs() const;

    const SSimOptions& m_Options;
    SInterfaceInfo m_Interface;
    CSimTester& m_Tester;
    CSimCrowd* m_pCrowd;
    CSimLog& m_Log;
    int m_nSignalFd = -1;
    int m_nDiscoveryFd = -1;
    int m_nCrowdFd = -1;
    int m_nListenFd = -1;
    std::list<SConnection> m_Connections;
    std::uint32_t m_nFrameSeq = 0;
    std::uint16_t m_wIpId = 1;
    std::chrono::steady_clock::time_point m_Start = std::chrono::steady_clock::now();
};

}  // namespace tsim

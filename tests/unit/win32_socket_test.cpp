// The TCP client on Winsock, against a listener on 127.0.0.1: the exchange, its deadlines, a
// refused connect, a cancel that ends a blocked receive, and the two ways of closing.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <windows.h>

#include <array>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "platform/Socket.h"
#include "platform/WakeUp.h"

namespace {

using Clock = std::chrono::steady_clock;
using platform::CTcpClient;
using Status = CTcpClient::RecvStatus;

constexpr auto kStuck = std::chrono::seconds(5);

bool RunsUnderWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A listening socket on a free loopback port, and the one connection it takes.
class CListener {
public:
    CListener() {
        WSADATA data{};
        m_bStarted = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        m_Listen = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(sa);
        if (m_Listen != INVALID_SOCKET &&
            bind(m_Listen, reinterpret_cast<sockaddr*>(&sa), len) == 0 &&
            listen(m_Listen, 4) == 0 &&
            getsockname(m_Listen, reinterpret_cast<sockaddr*>(&sa), &len) == 0)
            m_nPort = ntohs(sa.sin_port);
    }
    ~CListener() {
        CloseAccepted();
        StopListening();
        if (m_bStarted)
            WSACleanup();
    }
    std::uint16_t Port() const { return m_nPort; }
    bool Accept() {
        m_Peer = accept(m_Listen, nullptr, nullptr);
        return m_Peer != INVALID_SOCKET;
    }
    bool SendText(const std::string& text) {
        return send(m_Peer, text.data(), static_cast<int>(text.size()), 0) ==
               static_cast<int>(text.size());
    }
    // What the peer receives within a blocking recv: the bytes, or "" at the end, or "<reset>".
    std::string ReceiveOnce() {
        char buf[256];
        DWORD ms = 3000;
        setsockopt(m_Peer, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof(ms));
        const int n = recv(m_Peer, buf, sizeof(buf), 0);
        if (n < 0)
            return WSAGetLastError() == WSAECONNRESET ? "<reset>" : "<error>";
        return std::string(buf, static_cast<std::size_t>(n));
    }
    void CloseAccepted() {
        if (m_Peer != INVALID_SOCKET)
            closesocket(m_Peer);
        m_Peer = INVALID_SOCKET;
    }
    void StopListening() {
        if (m_Listen != INVALID_SOCKET)
            closesocket(m_Listen);
        m_Listen = INVALID_SOCKET;
    }

private:
    bool m_bStarted = false;
    SOCKET m_Listen = INVALID_SOCKET;
    SOCKET m_Peer = INVALID_SOCKET;
    std::uint16_t m_nPort = 0;
};

class TcpClient : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(m_Listener.Port(), 0);
        ASSERT_TRUE(m_Client.Connect("127.0.0.1", m_Listener.Port(), 2000, m_bReset));
        ASSERT_TRUE(m_Listener.Accept());
    }
    std::string Receive(std::size_t size, unsigned timeoutMs, Status* pStatus) {
        std::string buffer(size, '\0');
        const std::size_t got = m_Client.Receive(
            {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()}, timeoutMs, pStatus);
        buffer.resize(got);
        return buffer;
    }
    bool m_bReset = false;
    CListener m_Listener;
    CTcpClient m_Client;
};

TEST_F(TcpClient, SendsAndReceivesBothWays) {
    EXPECT_TRUE(m_Client.IsOpen());
    EXPECT_TRUE(m_Client.WaitWritable(100000));
    const std::array<std::uint8_t, 3> request{'a', 'b', 'c'};
    EXPECT_EQ(m_Client.Send(request, 1000), 3);
    EXPECT_EQ(m_Listener.ReceiveOnce(), "abc");
    ASSERT_TRUE(m_Listener.SendText("hello"));
    Status status = Status::Error;
    EXPECT_EQ(Receive(5, 2000, &status), "hello");
    EXPECT_EQ(status, Status::Data);
}

TEST_F(TcpClient, ReceiveKeepsItsDeadlineAndGivesWhatCame) {
    ASSERT_TRUE(m_Listener.SendText("ab"));
    Status status = Status::Data;
    const auto start = Clock::now();
    EXPECT_EQ(Receive(4, 150, &status), "ab");
    const auto took = Clock::now() - start;
    EXPECT_EQ(status, Status::Timeout);
    EXPECT_GE(took, std::chrono::milliseconds(120));
    EXPECT_LT(took, std::chrono::seconds(2));
}

TEST_F(TcpClient, PeerThatClosesEndsTheReceive) {
    ASSERT_TRUE(m_Listener.SendText("x"));
    m_Listener.CloseAccepted();
    Status status = Status::Data;
    EXPECT_EQ(Receive(4, 3000, &status), "x");
    EXPECT_EQ(status, Status::Closed);
}

TEST_F(TcpClient, DiscardDropsUnaskedBytesWithoutWaiting) {
    ASSERT_TRUE(m_Listener.SendText("late answer"));
    // The bytes must have arrived to be dropped.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(m_Client.DiscardPending());
    Status status = Status::Data;
    EXPECT_EQ(Receive(1, 50, &status), "");
    EXPECT_EQ(status, Status::Timeout);
    m_Listener.CloseAccepted();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(m_Client.DiscardPending());
}

TEST_F(TcpClient, RaisedCancelEndsABlockedReceiveAtOnce) {
    platform::CWakeUp cancel;
    m_Client.SetCancel(&cancel);
    auto result = std::async(std::launch::async, [this] {
        Status status = Status::Data;
        Receive(4, 30000, &status);
        return status;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const auto start = Clock::now();
    cancel.Raise();
    if (result.wait_for(kStuck) != std::future_status::ready) {
        ADD_FAILURE() << "the cancel did not end the receive";
        m_Listener.CloseAccepted();  // lets the receive end so that the test can
    }
    EXPECT_EQ(result.get(), Status::Timeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(1));
}

TEST_F(TcpClient, OrderlyCloseEndsTheStream) {
    m_Client.Close();
    EXPECT_FALSE(m_Client.IsOpen());
    EXPECT_EQ(m_Listener.ReceiveOnce(), "");
}

class TcpClientReset : public TcpClient {
protected:
    TcpClientReset() { m_bReset = true; }
};

TEST_F(TcpClientReset, CloseResetsTheConnectionAfterTheDataLeft) {
    const std::array<std::uint8_t, 2> data{'o', 'k'};
    EXPECT_EQ(m_Client.Send(data, 1000), 2);
    m_Client.Close();
    EXPECT_EQ(m_Listener.ReceiveOnce(), "ok");
    if (RunsUnderWine())
        GTEST_SKIP() << "Wine closes a socket with linger {1, 0} in order, without the reset";
    EXPECT_EQ(m_Listener.ReceiveOnce(), "<reset>");
}

struct RefusedCase {
    const char* name;
    const char* address;
    bool bClosedPort;
};

class TcpConnectRefused : public testing::TestWithParam<RefusedCase> {};

TEST_P(TcpConnectRefused, FailsWithinItsTimeAndLeavesTheClientClosed) {
    CListener listener;
    ASSERT_NE(listener.Port(), 0);
    std::uint16_t port = listener.Port();
    if (GetParam().bClosedPort)
        listener.StopListening();
    CTcpClient client;
    const auto start = Clock::now();
    EXPECT_FALSE(client.Connect(GetParam().address, port, 3000, false));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(3500));
    EXPECT_FALSE(client.IsOpen());
    EXPECT_FALSE(client.WaitWritable(0));
}

INSTANTIATE_TEST_SUITE_P(Cases, TcpConnectRefused,
                         testing::Values(RefusedCase{"NobodyListens", "127.0.0.1", true},
                                         RefusedCase{"ThisHostsNetwork", "0.0.0.0", false},
                                         RefusedCase{"NotAnAddress", "127.0.0.256", false}),
                         [](const testing::TestParamInfo<RefusedCase>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace

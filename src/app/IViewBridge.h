#pragma once
// What the core may ask of the operation view. The view queues everything onto the UI thread, so
// every call here is safe from any thread and returns at once.
#include <cstdint>
#include <string>
#include <vector>

// The view messages, numbered as the test program and the threads know them (WM_USER = 0x400).
constexpr unsigned kWmUser = 0x400;
constexpr unsigned WM_SHOW_DEVICE_LIST = kWmUser + 201;  // 0x4C9
constexpr unsigned WM_VIEW_202 = kWmUser + 202;
constexpr unsigned WM_VIEW_203 = kWmUser + 203;
constexpr unsigned WM_VIEW_204 = kWmUser + 204;
constexpr unsigned WM_SHOW_PENDING_MESSAGE = kWmUser + 205;  // 0x4CD
constexpr unsigned WM_VIEW_206 = kWmUser + 206;
constexpr unsigned WM_VIEW_207 = kWmUser + 207;
constexpr unsigned WM_VIEW_208 = kWmUser + 208;
constexpr unsigned WM_VIEW_209 = kWmUser + 209;  // 0x4D1

class IViewBridge {
public:
    virtual ~IViewBridge() = default;
    // Queued to the UI thread; never blocks.
    virtual void PostViewMessage(unsigned msg, std::intptr_t wParam = 0, std::intptr_t lParam = 0) = 0;
    // The card box of the view: replaced as a whole.
    virtual void SetCardItems(const std::vector<std::string>& items) = 0;
    // The test-program link thread belongs to the view: the engine's stop asks it to end and waits.
    virtual void RequestLinkThreadStop() = 0;
    virtual bool WaitLinkThreadStop(unsigned timeoutMs) = 0;
    // The test-software-working flag of the link: the test program reports that it works with the
    // bound tester (the search query then carries the link's mode byte).
    virtual bool IsTestSoftwareWorking() const { return false; }
};

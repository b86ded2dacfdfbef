#pragma once
// Tells when the machine's adapters may have changed (a link, its carrier, an address or a
// default route), so that the adapter inventory is read from the system again only then. On
// Linux the kernel reports these over rtnetlink; the reports arrive on the watch's own thread.
#include <cstdint>
#include <functional>
#include <memory>

class IAdapterChangeWatch {
public:
    virtual ~IAdapterChangeWatch() = default;

    // Starts the watch; onChange runs on the watch's thread after every change it saw, with the
    // interface's index (0 when it cannot tell which). False when the system refused the watch:
    // readers must then read every time.
    virtual bool Start(std::function<void(int index)> onChange) = 0;
    // Ends the watch and waits for its thread; onChange is not called afterwards.
    virtual void Stop() = 0;
    // Whether changes are being watched now.
    virtual bool IsWatching() const = 0;
    // Grows with every change seen, and whenever changes may have gone unseen (an overrun).
    virtual std::uint64_t Generation() const = 0;
};

// The platform's own watch (linux/ on Linux).
std::unique_ptr<IAdapterChangeWatch> CreatePlatformAdapterChangeWatch();

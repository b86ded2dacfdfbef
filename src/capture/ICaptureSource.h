#pragma once
// The capture driver as the engine uses it: the capture devices, one open device with its filter,
// a reader for the capture thread, injection and the driver's counters. CPcapCaptureSource drives
// a real card through libpcap; CFakeCaptureSource lets tests feed frames and see what was sent.
#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace platform {
class CWakeUp;
}

// An IPv4 address of a capture device, with its mask where the driver gives one.
struct CCaptureAddress {
    std::array<std::uint8_t, 4> address{};
    std::array<std::uint8_t, 4> netmask{};
    bool bHasNetmask = false;
};

struct CCaptureDevice {
    std::string strName;  // the interface name, which is the card's setting id
    // The description the adapter inventory gives the interface: drivers describe few devices.
    std::string strDescription;
    std::vector<CCaptureAddress> addresses;  // IPv4 only, in the driver's order
};

struct CFrameHeader {
    std::uint32_t nCaptured = 0;  // bytes captured
    std::uint32_t nWire = 0;      // the frame's length on the wire
    std::int64_t nSeconds = 0;    // capture time, seconds since 1970
};

struct CCapturedFrame {
    CFrameHeader header;
    std::span<const std::uint8_t> data;
};

// The driver's counters of the open device since it was opened.
struct CCaptureStats {
    std::uint32_t nReceived = 0;          // frames that passed the filter
    std::uint32_t nDropped = 0;           // frames lost for want of buffer room
    std::uint32_t nInterfaceDropped = 0;  // frames the card or its driver lost
};

// The capture thread's reading of one open device. It keeps that device's handle open for its
// life, so a restart that closes the source never frees a handle under a reader that missed its
// stop wait. Used by one thread.
class ICaptureReader {
public:
    enum class ReadResult {
        Frame,  // frame holds the next frame, valid until the next Read
        Idle,   // nothing came within the read time
        Woken,  // the wake-up is raised (it stays raised: the caller clears it)
        Ended,  // the device went away; nothing more comes
    };
    virtual ~ICaptureReader() = default;
    // Takes the next frame, or waits up to the read time for one, ending the wait at once when
    // the wake-up is raised. A frame already there wins over the wake-up.
    virtual ReadResult Read(const platform::CWakeUp& wake, CCapturedFrame& frame) = 0;
};

// Every operation is safe from any thread; calls into the driver on one handle take turns (the
// reader's reads, injections, the filter and the counters).
class ICaptureSource {
public:
    // Results of Open and SetFilter, numbered as the engine's StartCapture reports them.
    static constexpr int kOk = 1;
    static constexpr int kOpenException = -5;
    static constexpr int kOpenFailed = -6;
    static constexpr int kNotEthernet = -7;
    static constexpr int kFilterNotCompiled = -8;
    static constexpr int kFilterRefused = -9;
    // The device does not read without blocking: the capture thread could not see its stop.
    static constexpr int kNonBlockingRefused = -11;

    virtual ~ICaptureSource() = default;

    // The capture devices; false (devices untouched, LastError says why) when the driver cannot
    // list them.
    virtual bool ListDevices(std::vector<CCaptureDevice>& devices) = 0;
    // Closes the open device and opens the one named settingId for capture and injection;
    // kOk, or one of the results above with nothing open.
    virtual int Open(const std::string& settingId) = 0;
    // Lets only what the filter expression matches reach the reader; netmask is the device's,
    // for the expression's broadcast tests. kOk, kFilterNotCompiled or kFilterRefused.
    virtual int SetFilter(const std::string& filter,
                          const std::array<std::uint8_t, 4>& netmask) = 0;
    // A reader of the open device; null when none is open.
    virtual std::unique_ptr<ICaptureReader> StartReading() = 0;
    // Ends at once the wait of the last reader started, for a stop that has raised its wake-up:
    // where a read blocks inside the driver, the wake-up alone does not reach it. Its next Read
    // returns without a frame. Safe from any thread; nothing to do where reads wait on the
    // wake-up.
    virtual void InterruptRead() {}
    // Sends a whole frame on the open device; false when none is open, the frame is empty or the
    // driver took less than all of it.
    virtual bool Inject(std::span<const std::uint8_t> frame) = 0;
    // false when no device is open or the driver has no counters.
    virtual bool Stats(CCaptureStats& stats) = 0;
    // The driver's status of the last failed open (0 when it gave none) and its last error text.
    virtual int LastOpenStatus() const = 0;
    virtual std::string LastError() const = 0;
    // Forgets the open device; a reader still running keeps its handle until it goes.
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
    // Name of the open device (empty when none).
    virtual std::string DeviceName() const = 0;
};

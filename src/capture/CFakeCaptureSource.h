#pragma once
// A capture source without a card, for tests: the test lists the devices, feeds the frames that
// arrive on the open one, makes opens and filters fail, takes the device away, and sees the frames
// sent and how many readers read at once. Like a driver handle, a reader keeps reading the device
// it started on after the source is closed or opened again.
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "capture/ICaptureSource.h"

class CFakeCaptureSource final : public ICaptureSource {
public:
    using Bytes = std::vector<std::uint8_t>;

    CFakeCaptureSource();
    ~CFakeCaptureSource() override;
    CFakeCaptureSource(const CFakeCaptureSource&) = delete;
    CFakeCaptureSource& operator=(const CFakeCaptureSource&) = delete;

    // ---- what the test sets ----
    void SetDevices(std::vector<CCaptureDevice> devices);
    // ListDevices fails with this error text; empty: it lists again.
    void SetListError(const std::string& error);
    // Opening the device gives result (with the driver's status and error text); a device not
    // listed fails with kOpenFailed.
    void SetOpenResult(const std::string& name, int result, int status = 0,
                       const std::string& error = {});
    void SetFilterResult(int result);
    void SetInjectRefused(bool bRefused);
    // How long a read waits for a frame before it says Idle; -1: until a frame comes or the
    // wake-up is raised. 10 ms by default, as the card's read time.
    void SetReadWaitMs(int ms);
    // A waiting read then sees the wake-up only once InterruptRead breaks it, as a read that
    // blocks inside the driver (Windows).
    void SetReadBlocksInDriver(bool bBlocks);
    // A frame arriving on the open device; false when none is open.
    bool Feed(std::span<const std::uint8_t> frame, std::int64_t seconds = 0);
    // The open device goes away: its reader ends once it has read what was fed before.
    void TakeDeviceAway();

    // ---- what the test sees ----
    std::vector<Bytes> Injected() const;
    std::string Filter() const;
    std::array<std::uint8_t, 4> FilterNetmask() const;
    // Successful opens so far.
    int OpenCount() const;
    // Readers alive now, the most there were at once, and readers waiting inside a read.
    int ReadersNow() const;
    int MostReadersAtOnce() const;
    int ReadersWaiting() const;

    bool ListDevices(std::vector<CCaptureDevice>& devices) override;
    int Open(const std::string& settingId) override;
    int SetFilter(const std::string& filter, const std::array<std::uint8_t, 4>& netmask) override;
    std::unique_ptr<ICaptureReader> StartReading() override;
    void InterruptRead() override;
    bool Inject(std::span<const std::uint8_t> frame) override;
    bool Stats(CCaptureStats& stats) override;
    int LastOpenStatus() const override;
    std::string LastError() const override;
    void Close() override;
    bool IsOpen() const override;
    std::string DeviceName() const override;

    // One opened device: the frames waiting for its reader. Shared with the reader.
    struct CDevice;
    // Everything the readers share with the source, so that a reader may outlive the source.
    struct CShared;

private:
    struct COpenResult {
        int nResult = kOk;
        int nStatus = 0;
        std::string strError;
    };

    std::shared_ptr<CShared> m_pShared;
    std::vector<CCaptureDevice> m_Devices;
    std::string m_strListError;
    std::map<std::string, COpenResult> m_OpenResults;
    int m_nFilterResult = kOk;
    bool m_bInjectRefused = false;
    std::vector<Bytes> m_Injected;
    std::string m_strFilter;
    std::array<std::uint8_t, 4> m_FilterNetmask{};
    int m_nOpenCount = 0;
    int m_nLastOpenStatus = 0;
    std::string m_strLastError;
    std::shared_ptr<CDevice> m_pOpen;
    std::weak_ptr<CDevice> m_pReading;  // the device of the last reader started
    std::string m_strDeviceName;
};

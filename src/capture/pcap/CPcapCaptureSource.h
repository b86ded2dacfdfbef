#pragma once
// The capture source on libpcap, or on Npcap's wpcap.dll on Windows, which offers the same calls.
#include <memory>
#include <mutex>
#include <string>

#include "capture/ICaptureSource.h"

class CPcapCaptureSource final : public ICaptureSource {
public:
    CPcapCaptureSource() = default;
    ~CPcapCaptureSource() override = default;
    CPcapCaptureSource(const CPcapCaptureSource&) = delete;
    CPcapCaptureSource& operator=(const CPcapCaptureSource&) = delete;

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

    // An open libpcap handle and the lock that makes its calls take turns.
    struct CHandle;

private:
    std::shared_ptr<CHandle> Handle() const;
    void SetError(const char* text);

    // Guards the open handle, the last reader's handle, the device name and the last status and
    // error text.
    mutable std::mutex m_Lock;
    std::shared_ptr<CHandle> m_pHandle;
    // The handle of the last reader started, which a stop breaks even after a close.
    std::weak_ptr<CHandle> m_pReading;
    std::string m_strDeviceName;
    int m_nLastOpenStatus = 0;
    std::string m_strLastError;
};

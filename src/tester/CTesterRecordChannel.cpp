#include "tester/CTesterRecordChannel.h"

#include <span>

#include "platform/Clock.h"

void PutTesterName(inforecord::Record& record, std::string_view name) {
    inforecord::EncodeText(
        std::span<std::uint8_t>(record).subspan(inforecord::kOffName, inforecord::kNameWidth), name,
        false);
    record[inforecord::kOffIpChange] = 0;
}

CTesterRecordChannel::CTesterRecordChannel(std::uint16_t port) : m_Channel(port) {
    // The rename always names its tester; an address from elsewhere must never be bound here.
    m_Channel.SetFallbackBinder([](const std::string&) {});
}

std::optional<inforecord::Record> CTesterRecordChannel::Read(const std::string& address) {
    if (address.size() < 7 || !m_Channel.Connect(address, true))
        return std::nullopt;
    inforecord::Record record{};
    std::size_t received = 0;
    const frames::ReadRecordFrame request = frames::EncodeReadRecord();
    if (m_Channel.Send(request) == static_cast<int>(request.size())) {
        // The record may come in more than one segment.
        const std::uint64_t deadline = platform::TickCount() + kReadWindowMs;
        while (received < record.size() && platform::TickCount() < deadline) {
            // Each call gets only the unfilled rest of the record, so later segments are appended
            // and cannot overrun it. A silence of 100 ms ends the read even if the 1000 ms window
            // is still open.
            const int n = m_Channel.ReceiveRaw(
                std::span<std::uint8_t>(record.data() + received, record.size() - received));
            if (n <= 0)
                break;
            received += static_cast<std::size_t>(n);
        }
    }
    // Closed before the length is judged, so a short answer frees the channel too.
    m_Channel.Connect("", false);
    if (received < record.size())
        return std::nullopt;
    return record;
}

bool CTesterRecordChannel::Write(const std::string& address, const inforecord::Record& record) {
    return address.size() >= 7 && inforecord::WriteRecord(m_Channel, address, record);
}

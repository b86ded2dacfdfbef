#pragma once
// The information record exchanges (commands 0x35 and 0x34) on a channel of their own, one
// connection per exchange, for the device list's rename. Used off the UI thread.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "tester/CTesterChannel.h"
#include "tester/TesterInfoRecord.h"
#include "wire/CommandFrames.h"

// Puts the name into a record read from the tester: the field zero-filled, then at most its 32
// bytes, spaces kept and never half a character; the IP-change flag cleared so that the write
// does not move the tester.
void PutTesterName(inforecord::Record& record, std::string_view name);

class CTesterRecordChannel {
public:
    // Longest time a read waits for the whole record.
    static constexpr unsigned kReadWindowMs = 1000;

    explicit CTesterRecordChannel(std::uint16_t port = frames::kTesterPort);

    // The whole record, or nothing when the tester cannot be reached or sends less than the
    // record: a record with missing bytes must never be written back, it would wipe the
    // tester's own fields.
    std::optional<inforecord::Record> Read(const std::string& address);
    bool Write(const std::string& address, const inforecord::Record& record);

private:
    CTesterChannel m_Channel;
};

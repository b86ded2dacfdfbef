#pragma once
// The rules of the engine's tables, as plain functions over the lists: a tester record made or
// refreshed from a search reply, the aging of testers and other PCs, and the default address
// list's text form in the configuration file. CTesterTables calls them under its lock.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/CRelayDevice.h"
#include "common/TesterAddresses.h"

// A new record from a reply of the tester at ipText / macText (texts from the frame's headers).
std::unique_ptr<CRelayDevice> CreateTesterFromReply(std::span<const std::uint8_t> reply,
                                                    const std::string& ipText,
                                                    const std::string& macText, int nSequence);
// A further reply of a known tester: life, alive mark, gateway, texts and status.
void UpdateTesterFromReply(CRelayDevice& device, std::span<const std::uint8_t> reply);
// The address and mask from the reply when either differs from the record's.
void UpdateTesterAddress(CRelayDevice& device, const std::string& ipText,
                         std::span<const std::uint8_t> reply);

CRelayDevice* FindTesterByMac(CTesterList& table, std::string_view macText);
COtherPc* FindOtherPcByMac(COtherPcList& list, std::span<const std::uint8_t, 6> mac);

// One cycle of aging: other PCs lose one age step and go after four cycles without a request;
// testers lose one life and go when it falls below zero.
void AgeOtherPcs(COtherPcList& list);
CAgingResult AgeTesterTable(CTesterList& table);

// The configuration value "a,b,c" to the list, with the two factory addresses appended when no
// entry holds them; at most capacity entries.
std::vector<std::string> ParseDefaultAddressList(std::string_view value, std::size_t capacity);
// The list to its configuration value: entries joined with ",", up to the first one shorter than
// an address can be (7 characters).
std::string JoinDefaultAddressList(std::span<const std::string> entries);
// A tester's address changed from oldIp to newIp: the first entry equal to oldIp becomes newIp,
// unless oldIp is a factory address (those stay listed) or not listed; then newIp is appended
// when the list holds fewer than capacity entries. true when it was appended.
bool ReplaceDefaultAddress(std::vector<std::string>& entries, std::size_t capacity,
                           const std::string& oldIp, const std::string& newIp);

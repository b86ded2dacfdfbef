/*
 * Turns the engine's state into a report for people or for programs. CollectStatus copies what is
 * needed into a snapshot, and the two renderers work from that snapshot alone, so they never touch
 * the engine or its threads. The text form replaces characters that could upset a terminal and
 * lines the testers up in columns; the JSON form keeps the texts and escapes them instead.
 */
#include "app/StatusReport.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "common/AddressText.h"
#include "common/Utf8Text.h"
#include "engine/CEngine.h"

namespace {

// A text from the network, fit for a terminal: invalid bytes and control characters become '?'.
std::string Printable(std::string_view text) {
    // NextCodePoint moves pos on, so the loop has no step of its own. An escape character in a
    // tester's name would otherwise reach the terminal as the start of a command.
    std::string out;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8::NextCodePoint(text, &pos);
        if (cp == utf8::kReplacement || utf8::IsControl(cp))
            out += '?';
        else
            utf8::AppendCodePoint(out, cp);
    }
    return out;
}

// Display width in columns, counting CJK wide characters as two.
std::size_t Columns(std::string_view text) {
    std::size_t width = 0;
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8::NextCodePoint(text, &pos);
        // The full-width letter U+FF21 counts as two, the half-width katakana U+FF71 as one,
        // because the range stops at U+FF60.
        const bool wide = (cp >= 0x1100 && cp <= 0x115F) || (cp >= 0x2E80 && cp <= 0xA4CF) ||
                          (cp >= 0xAC00 && cp <= 0xD7A3) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                          (cp >= 0xFF00 && cp <= 0xFF60) || (cp >= 0xFFE0 && cp <= 0xFFE6);
        width += wide ? 2 : 1;
    }
    return width;
}

// Pads by columns and not by bytes: two Chinese characters take six bytes but four columns, so a
// width of 6 adds two spaces. Text that is already wide enough comes back uncut, which also keeps
// the unsigned subtraction from wrapping.
std::string Padded(const std::string& text, std::size_t width) {
    const std::size_t used = Columns(text);
    return used >= width ? text : text + std::string(width - used, ' ');
}

// A negative value stands for a link area that is not open, so it is sorted out before the mask
// would turn -1 into 0xFF.
std::string WordCenterText(int value) {
    if (value < 0)
        return "unknown (link area not open)";
    char text[8];
    std::snprintf(text, sizeof(text), "0x%02X", value & 0xFF);
    std::string meaning;
    switch (value) {
        case 0x00:
            meaning = "normal";
            break;
        case 0x01:
            meaning = "bound tester does not answer";
            break;
        case 0x05:
            meaning = "network link of the card is down";
            break;
        case 0x10:
            meaning = "no usable network card";
            break;
        default:
            meaning = "unknown state";
    }
    return std::string(text) + " (" + meaning + ")";
}

}  // namespace

// Takes no lock of its own across the reads, so values may stem from slightly different moments:
// the device count need not match the number of testers listed.
CStatusSnapshot CollectStatus(const CEngine* pEngine, int nWordCenter) {
    CStatusSnapshot s;
    s.nWordCenter = nWordCenter;
    // Without an engine only the WordCenter value is filled in; the renderers go by bEngine or
    // show the defaults.
    if (!pEngine)
        return s;
    s.strConnectIp = pEngine->RunState().GetConnectIP();
    s.bEngine = true;
    s.nSelectedAdapter = pEngine->m_nSelectedAdapter.load();
    const NetCardInfo card = pEngine->CurrentAdapterCopy();
    // strnlen stops at the array's end, so a description that fills the array without a
    // terminating zero is still read within bounds.
    s.strCardName =
        std::string(card.description, strnlen(card.description, sizeof(card.description)));
    s.strCardDevice = std::string(card.settingId, strnlen(card.settingId, sizeof(card.settingId)));
    // Only the first of the card's addresses is reported.
    s.strCardIp = FormatIp(std::span<const std::uint8_t, 4>(card.addresses[0], 4));
    s.strCardMac = FormatMac(std::span<const std::uint8_t, 6>(card.mac, 6));
    const CBoundTester bound = pEngine->Tables().BoundTester();
    s.strBoundIp = FormatIp(bound.ip);
    s.strBoundMac = FormatMac(bound.mac);
    s.bBound = pEngine->m_bBound.load();
    s.nDeviceCount = pEngine->m_nDeviceCount.load();
    s.bCaptureRunning = pEngine->IsCaptureThreadRunning();
    for (const CRelayDevice& d : pEngine->Tables().CopyTesterTable())
        s.testers.push_back(
            {d.m_strName, d.m_strIP, d.m_strModel, d.m_strSN, d.m_strMac, d.m_nStatus, d.m_bAlive});
    // Entries whose flag is anything but 1 are left out, so the list in the report can be empty
    // while the default list is not.
    for (const CDefaultEntry& e : pEngine->Tables().CopyDefaultList())
        if (e.nFlag == 1)
            s.flaggedDefaults.push_back(e.strAddress);
    return s;
}

std::string RenderStatusText(const CStatusSnapshot& s) {
    if (!s.bEngine)
        return "Engine:       not running\nWordCenter:   " + WordCenterText(s.nWordCenter) + "\n";
    // The labels of the single values are filled up to 14 characters, so that the values start in
    // one column; "Bound tester: " is the longest and sets the width.
    std::string out;
    out += "Card:         #" + std::to_string(s.nSelectedAdapter) + " " +
           Printable(s.strCardDevice) + " \"" + Printable(s.strCardName) + "\"\n";
    // The addresses of the card and the bound tester were formatted from raw bytes in
    // CollectStatus and need no Printable; the connect address is a stored text and does.
    out += "Card IP:      " + s.strCardIp + "\n";
    out += "Card MAC:     " + s.strCardMac + "\n";
    out += "Bound tester: " + s.strBoundIp + " " + s.strBoundMac +
           (s.bBound ? " (bound)" : " (not bound)") + "\n";
    out += "Connect IP:   " + Printable(s.strConnectIp) + "\n";
    out += "WordCenter:   " + WordCenterText(s.nWordCenter) + "\n";
    out += "Capture:      " + std::string(s.bCaptureRunning ? "running" : "stopped") + "\n";
    out += "Devices:      " + std::to_string(s.nDeviceCount) + "\n";

    const char* const headings[] = {"NAME", "IP", "MODEL", "SN", "MAC", "STATUS"};
    std::vector<std::vector<std::string>> rows;
    // Cells are made printable before they are measured, so the widths fit what is really printed.
    // A tester with status 0 that is not alive reads "idle, not alive".
    for (const CStatusTester& t : s.testers)
        rows.push_back({Printable(t.strName), Printable(t.strIp), Printable(t.strModel),
                        Printable(t.strSn), Printable(t.strMac),
                        std::string(t.nStatus == 1   ? "in use"
                                    : t.nStatus == 0 ? "idle"
                                                     : "?") +
                            (t.bAlive ? "" : ", not alive")});
    // The headings, the cells of a row, this array and the loops all count on six columns; a new
    // column has to change them together.
    std::size_t widths[6];
    for (std::size_t c = 0; c < 6; ++c) {
        widths[c] = Columns(headings[c]);
        for (const auto& row : rows)
            widths[c] = std::max(widths[c], Columns(row[c]));
    }
    out += "Testers:      " + std::to_string(s.testers.size()) + "\n";
    if (!rows.empty()) {
        std::string line = " ";
        // The last column is not padded, so lines do not end in blanks.
        for (std::size_t c = 0; c < 6; ++c)
            line += " " + (c + 1 < 6 ? Padded(headings[c], widths[c]) : std::string(headings[c]));
        out += line + "\n";
        for (const auto& row : rows) {
            line = " ";
            for (std::size_t c = 0; c < 6; ++c)
                line += " " + (c + 1 < 6 ? Padded(row[c], widths[c]) : row[c]);
            out += line + "\n";
        }
    }
    out += "Flagged default addresses:";
    if (s.flaggedDefaults.empty())
        out += " none";
    for (const std::string& a : s.flaggedDefaults) {
        out += ' ';
        out += Printable(a);
    }
    out += "\n";
    return out;
}

// Gives back the text in quotes, ready to stand as a JSON value. Bytes that are not valid UTF-8
// come out as the replacement character, so the output stays valid UTF-8.
std::string JsonString(std::string_view text) {
    std::string out = "\"";
    for (std::size_t pos = 0; pos < text.size();) {
        const char32_t cp = utf8::NextCodePoint(text, &pos);
        switch (cp) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (cp < 0x20) {
                    char esc[8];
                    std::snprintf(esc, sizeof(esc), "\\u%04x", static_cast<unsigned>(cp));
                    out += esc;
                } else {
                    utf8::AppendCodePoint(out, cp);
                }
        }
    }
    return out + "\"";
}

// The keys are the same with and without an engine; a reader has to look at "engine" first, since
// the other values are then mere defaults, apart from "wordCenter".
std::string RenderStatusJson(const CStatusSnapshot& s) {
    const auto boolText = [](bool b) { return std::string(b ? "true" : "false"); };
    std::string out = "{\"engine\":" + boolText(s.bEngine);
    out += ",\"card\":{\"index\":" + std::to_string(s.nSelectedAdapter) +
           ",\"name\":" + JsonString(s.strCardName) + ",\"device\":" + JsonString(s.strCardDevice) +
           ",\"ip\":" + JsonString(s.strCardIp) + ",\"mac\":" + JsonString(s.strCardMac) + "}";
    out += ",\"bound\":{\"ip\":" + JsonString(s.strBoundIp) +
           ",\"mac\":" + JsonString(s.strBoundMac) + ",\"bound\":" + boolText(s.bBound != 0) + "}";
    out += ",\"connectIp\":" + JsonString(s.strConnectIp);
    out += ",\"wordCenter\":" +
           (s.nWordCenter < 0 ? std::string("null") : std::to_string(s.nWordCenter));
    out += ",\"capture\":" + boolText(s.bCaptureRunning);
    out += ",\"deviceCount\":" + std::to_string(s.nDeviceCount);
    out += ",\"testers\":[";
    for (std::size_t i = 0; i < s.testers.size(); ++i) {
        const CStatusTester& t = s.testers[i];
        // The comma goes before each tester but the first, so an empty table gives [] and no comma
        // is left at the end.
        out += (i ? ",{" : "{");
        out += "\"name\":" + JsonString(t.strName) + ",\"ip\":" + JsonString(t.strIp) +
               ",\"model\":" + JsonString(t.strModel) + ",\"sn\":" + JsonString(t.strSn) +
               ",\"mac\":" + JsonString(t.strMac) + ",\"status\":" + std::to_string(t.nStatus) +
               ",\"alive\":" + boolText(t.bAlive != 0) + "}";
    }
    out += "],\"flaggedDefaults\":[";
    for (std::size_t i = 0; i < s.flaggedDefaults.size(); ++i) {
        out += i ? "," : "";
        out += JsonString(s.flaggedDefaults[i]);
    }
    // Line ends inside texts were escaped, so this is the only one and the whole object is a
    // single line.
    out += "]}\n";
    return out;
}

#pragma once
// The operator notice of the program: the text is kept as the pending message under a lock, and
// then the show request (view message 205) is posted, so the message dialog shows the latest
// text. Without a poster the text only waits.
#include <functional>
#include <mutex>
#include <string>

#include "common/OperatorNotice.h"

class CPendingNotice : public IOperatorNotice {
public:
    using CShowRequest = std::function<void()>;

    explicit CPendingNotice(CShowRequest showRequest = {})
        : m_ShowRequest(std::move(showRequest)) {}

    void Tell(const std::string& text) override;
    // The text the message dialog shows on 205.
    std::string PendingText() const;

private:
    const CShowRequest m_ShowRequest;
    mutable std::mutex m_Lock;
    std::string m_strText;
};

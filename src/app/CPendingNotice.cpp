#include "app/CPendingNotice.h"

void CPendingNotice::Tell(const std::string& text) {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_strText = text;
    }
    // The request follows the write: the reaction reads the text that was told last.
    if (m_ShowRequest)
        m_ShowRequest();
}

std::string CPendingNotice::PendingText() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_strText;
}

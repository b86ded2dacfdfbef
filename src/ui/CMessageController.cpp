#include "ui/CMessageController.h"

void CMessageController::Show(const std::string& text) {
    m_strText = text;
    m_nResult = kNoAnswer;
}

void CMessageController::AddAnswerListener(AnswerListener listener) {
    m_Listeners.push_back(std::move(listener));
}

void CMessageController::Answer(int result) {
    m_nResult = result;
    // A listener may show the next message; each one hears the text that was answered.
    const std::string answered = m_strText;
    for (const AnswerListener& listener : m_Listeners)
        listener(answered, result);
}

#pragma once
// The message dialog's state: the one text the program tells the operator and the answer to it.
// Each message replaces the last one and resets the answer, so an answer always belongs to the
// message on screen; whoever asked a question hears the answer together with the text it was
// given to. UI thread only.
#include <functional>
#include <string>
#include <vector>

class CMessageController {
public:
    static constexpr int kNoAnswer = -1;
    static constexpr int kConfirm = 1;
    static constexpr int kCancel = 2;

    // text: the message answered; result kConfirm or kCancel.
    using AnswerListener = std::function<void(const std::string& text, int result)>;

    const std::string& Text() const { return m_strText; }
    int Result() const { return m_nResult; }
    // The text alone, the answer untouched.
    void SetText(const std::string& text) { m_strText = text; }
    void SetResult(int result) { m_nResult = result; }

    // A new message: its text, no answer yet.
    void Show(const std::string& text);
    // "Confirm", and "Cancel" (also Escape and the close button).
    void Confirm() { Answer(kConfirm); }
    void Cancel() { Answer(kCancel); }

    // Every answer, in the order given; the listeners stay for the dialog's life.
    void AddAnswerListener(AnswerListener listener);

private:
    void Answer(int result);

    std::string m_strText;
    int m_nResult = kNoAnswer;
    std::vector<AnswerListener> m_Listeners;
};

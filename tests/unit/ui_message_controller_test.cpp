// Property: the message dialog's controller keeps one message and its answer: a new message
// resets the answer, and every answer reaches the listeners together with the text it answered,
// even when a listener shows the next message.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "ui/CMessageController.h"

namespace {

using C = CMessageController;

TEST(MessageController, ANewMessageResetsTheAnswer) {
    C message;
    EXPECT_EQ(message.Result(), C::kNoAnswer);
    message.Show("first");
    message.Confirm();
    EXPECT_EQ(message.Result(), C::kConfirm);
    message.Show("second");
    EXPECT_EQ(message.Text(), "second");
    EXPECT_EQ(message.Result(), C::kNoAnswer);
    message.Cancel();
    EXPECT_EQ(message.Result(), C::kCancel);
    message.SetText("third");
    EXPECT_EQ(message.Result(), C::kCancel) << "the text alone leaves the answer";
}

TEST(MessageController, EachAnswerCarriesTheTextItAnswered) {
    C message;
    std::vector<std::pair<std::string, int>> heard;
    message.AddAnswerListener([&](const std::string& text, int result) {
        heard.emplace_back(text, result);
        if (text == "question")
            message.Show("follow-up");
    });
    message.AddAnswerListener(
        [&](const std::string& text, int) { heard.emplace_back("second listener: " + text, 0); });
    message.Show("question");
    message.Confirm();
    message.Cancel();
    const std::vector<std::pair<std::string, int>> expected = {
        {"question", C::kConfirm},
        {"second listener: question", 0},
        {"follow-up", C::kCancel},
        {"second listener: follow-up", 0},
    };
    EXPECT_EQ(heard, expected);
}

}  // namespace

#pragma once
// A text for the operator: the message dialog shows it. Safe from any thread; returns at once.
#include <string>

class IOperatorNotice {
public:
    virtual ~IOperatorNotice() = default;
    virtual void Tell(const std::string& text) = 0;
};

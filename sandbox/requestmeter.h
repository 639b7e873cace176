#pragma once

#include "requestlimits.h"

#include <cstddef>

// Counts the bytes of one request as the HTTP parser consumes them: request line and header lines up to the
// empty line, then the body. Says how much more may be consumed before a limit is passed.
class RequestMeter
{
public:
    enum class Fault { None, RequestLineTooLong, HeadTooLarge, BodyTooLarge };

    explicit RequestMeter(const RequestLimits &limits);

    void reset();
    // How many of the next `wanted` bytes may be consumed; 0 once a limit is reached (see fault()).
    size_t allowance(size_t wanted) const;
    // Accounts for bytes the parser consumed; allowance() must have allowed them.
    void consume(const char *data, size_t length);
    // Records that the parser wanted more than allowed.
    void refuse();

    Fault fault() const { return m_fault; }
    bool inHead() const { return !m_headDone; }
    int lines() const { return m_lines; }

private:
    const RequestLimits &m_limits;
    bool m_headDone = false;
    int m_headBytes = 0;
    int m_lines = 0; // complete lines so far, the request line included
    int m_lineLength = 0; // bytes of the current line, its line break included
    char m_previous = 0;
    int64_t m_bodyBytes = 0;
    Fault m_fault = Fault::None;
};

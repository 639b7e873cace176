#include "requestmeter.h"

#include <algorithm>

RequestMeter::RequestMeter(const RequestLimits &limits)
    : m_limits(limits)
{
}

void RequestMeter::reset()
{
    m_headDone = false;
    m_headBytes = 0;
    m_lines = 0;
    m_lineLength = 0;
    m_previous = 0;
    m_bodyBytes = 0;
    m_fault = Fault::None;
}

size_t RequestMeter::allowance(size_t wanted) const
{
    if (m_fault != Fault::None)
        return 0;
    if (m_headDone) {
        const int64_t left = m_limits.maxRawBodyBytes - m_bodyBytes;
        return static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(wanted)));
    }
    // The parser reads the head byte by byte; a head ends at its empty line, so one byte at a time
    // keeps the head and body apart.
    if (m_headBytes >= m_limits.maxHeadBytes || m_lineLength >= m_limits.maxLineBytes
        || m_lines > m_limits.maxHeaderLines + 1)
        return 0;
    return std::min<size_t>(wanted, 1);
}

void RequestMeter::consume(const char *data, size_t length)
{
    if (m_headDone) {
        m_bodyBytes += static_cast<int64_t>(length);
        return;
    }
    for (size_t i = 0; i < length && !m_headDone; ++i) {
        ++m_headBytes;
        ++m_lineLength;
        const char previous = m_previous;
        m_previous = data[i];
        if (data[i] != '\n')
            continue;
        // "\r\n" alone after the request line ends the head, as for the parser; a bare "\n" is a line it
        // skips.
        const bool empty = m_lineLength == 2 && previous == '\r';
        if (empty && m_lines > 0)
            m_headDone = true;
        else
            ++m_lines;
        m_lineLength = 0;
    }
}

void RequestMeter::refuse()
{
    if (m_fault != Fault::None)
        return;
    if (m_headDone)
        m_fault = Fault::BodyTooLarge;
    else if (m_lines == 0)
        m_fault = Fault::RequestLineTooLong;
    else
        m_fault = Fault::HeadTooLarge;
}

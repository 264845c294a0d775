#ifndef ZARN_TESTS_TRACE_ON_H
#define ZARN_TESTS_TRACE_ON_H

// Trace lines on for as long as it lives: DEB_TRACE at debug level.  Every
// debug category is off again after it, and the level as it was.

#include <zarn/Logger.h>

namespace zarn_test {

class TraceOn {
public:
    TraceOn() : m_level(WOX::Logger::log_level(WOX::ZARN_LOG_DEBUG)) { WOX::Logger::set_debug(WOX::DEB_TRACE); }
    ~TraceOn()
    {
        WOX::Logger::clear_debug();
        WOX::Logger::log_level(m_level);
    }
    TraceOn(const TraceOn&) = delete;
    TraceOn& operator=(const TraceOn&) = delete;

private:
    const WOX::LogLevel m_level;
};

}  // namespace zarn_test

#endif

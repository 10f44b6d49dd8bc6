#pragma once

// Standard output captured for a test until it is taken. A test that stops early (a failed ASSERT)
// still gives it back: left captured, the next capture would abort the whole test program, and every
// later test of its run would go unreported.
#include <gtest/gtest.h>

#include <string>

namespace editor_test
{
class StdoutCapture
{
public:
    StdoutCapture() { testing::internal::CaptureStdout(); }
    ~StdoutCapture()
    {
        if (!taken)
            testing::internal::GetCapturedStdout();
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // What was written since the capture began; the capture ends here.
    std::string take()
    {
        taken = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken = false;
};
} // namespace editor_test

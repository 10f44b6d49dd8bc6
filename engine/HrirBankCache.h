#pragma once

#include "HrirBank.h"

#include <memory>

// The HRIR banks of the process. Every engine at one sample rate renders with the same immutable
// bank, so instances share one parsed data set and one bank per rate instead of holding copies
// of their own: the first engine to ask builds them (under a lock, so engines built at the same
// time on several threads still share one), and they are freed when the last engine holding
// them lets go. Only construction and destruction touch this; the audio thread never does.
class HrirBankCache
{
public:
    struct Bank
    {
        std::shared_ptr<const NpyArray> data_set;
        std::shared_ptr<const HrirTable> hrirs;
    };

    // The bank at sample_rate, built on first use from the embedded data set with interpolator.
    // Throws what reading, checking or building the data set throws; nothing is kept then.
    static Bank acquire(double sample_rate, juce::CatmullRomInterpolator& interpolator);

    // How many banks are alive (held by someone), and whether the parsed data set is.
    static int count_live_banks();
    static bool is_data_set_alive();
};

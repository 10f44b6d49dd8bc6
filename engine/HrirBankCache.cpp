/*
 * Hands out shared, immutable HRIR banks from one process-wide state guarded by a mutex. acquire
 * parses and checks the embedded data set if nothing holds it, drops expired entries, then reuses
 * or builds the table for the exact sample rate. The two counters only inspect that state.
 */
#include "HrirBankCache.h"

#include <BinaryData.h>

#include <map>
#include <mutex>

namespace
{
// The cache keeps weak references only: the engines own what they use.
struct CacheState
{
    std::mutex mutex;
    std::weak_ptr<const NpyArray> data_set;
    std::map<double, std::weak_ptr<const HrirTable>> banks;
};

CacheState& cache_state()
{
    // A function-local static is built on the first call, with thread-safe initialisation.
    static CacheState state;
    return state;
}
} // namespace

HrirBankCache::Bank HrirBankCache::acquire(double sample_rate, juce::CatmullRomInterpolator& interpolator)
{
    CacheState& state = cache_state();
    const std::lock_guard<std::mutex> lock(state.mutex);

    std::shared_ptr<const NpyArray> data_set = state.data_set.lock();
    if (!data_set)
    {
        auto parsed =
            std::make_shared<NpyArray>(BinaryData::ir_data_16020_2_128_npy,
                                       static_cast<size_t>(BinaryData::ir_data_16020_2_128_npySize));
        // The check runs before the data set is stored, so a data set that throws leaves the cache
        // as it was.
        check_hrir_data_set(*parsed);
        data_set = std::move(parsed);
        state.data_set = data_set;
    }

    for (auto entry = state.banks.begin(); entry != state.banks.end();)
        entry = entry->second.expired() ? state.banks.erase(entry) : std::next(entry);

    std::shared_ptr<const HrirTable> hrirs;
    // Banks are keyed by the exact double, so 44100.0 and 44100.5 get separate banks.
    const auto found = state.banks.find(sample_rate);
    if (found != state.banks.end())
        hrirs = found->second.lock();
    if (!hrirs)
    {
        // The bank is built while the lock is held, so a second caller at this rate waits and then
        // finds it.
        hrirs = std::make_shared<const HrirTable>(build_hrir_table(*data_set, sample_rate, interpolator));
        state.banks[sample_rate] = hrirs;
    }
    return {std::move(data_set), std::move(hrirs)};
}

int HrirBankCache::count_live_banks()
{
    CacheState& state = cache_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    int count = 0;
    for (const auto& entry : state.banks)
        count += entry.second.expired() ? 0 : 1;
    return count;
}

bool HrirBankCache::is_data_set_alive()
{
    CacheState& state = cache_state();
    const std::lock_guard<std::mutex> lock(state.mutex);
    return !state.data_set.expired();
}

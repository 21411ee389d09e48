// Calendar time: one million RFC 822 dates written and read, beside the C library's strftime and
// strptime, in interleaved rounds (see BenchSupport.h).
//
// Writing: ours turns each timestamp into a CXTimeNatural and its RFC 822 text (a CXString); the
// yardstick calls localtime_r and strftime into a buffer. Reading: ours reads each text through the
// pattern "EEE, dd MMM yyyy HH:mm:ss z"; the yardstick calls strptime with the same form and applies
// the zone it read with timegm. Both sides see the same texts, made once in a zone with daylight
// saving (central Europe), so the offsets vary.
#include "BenchSupport.h"

#include "system/CXTimeNatural.h"

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace {

constexpr size_t kDates = 1000000;

struct PinZone {
    PinZone()
    {
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }
} s_pinZone;

const std::vector<long long>& Timestamps()
{
    static std::vector<long long> s_timestamps = [] {
        std::vector<long long> stamps(kDates);
        unsigned long long x = 88172645463325252ull;
        for (auto& t : stamps) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            t = (946684800ll + static_cast<long long>(x % 1000000000ull)) * 1000; // 2000 to 2031
        }
        return stamps;
    }();
    return s_timestamps;
}

const std::vector<std::string>& Texts()
{
    static std::vector<std::string> s_texts = [] {
        std::vector<std::string> texts;
        texts.reserve(kDates);
        for (long long t : Timestamps())
            texts.emplace_back(CXTimeNatural(t).GetRFC822String().GetCString());
        return texts;
    }();
    return s_texts;
}

double Since(std::chrono::steady_clock::time_point start) { return bench::Seconds(start); }

void BM_WriteRFC822(benchmark::State& state)
{
    const auto& stamps = Timestamps();
    bench::TimedRun ours = [&](std::string& error) {
        auto start = std::chrono::steady_clock::now();
        unsigned long total = 0;
        for (long long t : stamps)
            total += CXTimeNatural(t).GetRFC822String().GetLength();
        benchmark::DoNotOptimize(total);
        if (total < kDates * 29)
            error = "short texts";
        return total < kDates * 29 ? -1.0 : Since(start);
    };
    bench::TimedRun yardstick = [&](std::string& error) {
        auto start = std::chrono::steady_clock::now();
        unsigned long total = 0;
        char buffer[64];
        for (long long t : stamps) {
            time_t seconds = static_cast<time_t>(t / 1000);
            struct tm fields;
            localtime_r(&seconds, &fields);
            total += strftime(buffer, sizeof(buffer), "%a, %d %b %Y %H:%M:%S %z", &fields);
        }
        benchmark::DoNotOptimize(total);
        if (total < kDates * 29)
            error = "short texts";
        return total < kDates * 29 ? -1.0 : Since(start);
    };
    bench::Interleave(state, "RFC 822 writing, 1M dates", bench::Rounds(7), bench::RatioKind::Speed, ours,
                      "localtime_r+strftime", yardstick);
}
BENCHMARK(BM_WriteRFC822)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ReadRFC822(benchmark::State& state)
{
    const auto& texts = Texts();
    const auto& stamps = Timestamps();
    bench::TimedRun ours = [&](std::string& error) {
        auto start = std::chrono::steady_clock::now();
        size_t wrong = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            CXTimestamp t = 0;
            if (!CXTime::ParseStringToTimestamp("EEE, dd MMM yyyy HH:mm:ss z", texts[i].c_str(), t) || t != stamps[i])
                ++wrong;
        }
        if (wrong)
            error = std::to_string(wrong) + " dates read wrongly";
        return wrong ? -1.0 : Since(start);
    };
    bench::TimedRun yardstick = [&](std::string& error) {
        auto start = std::chrono::steady_clock::now();
        size_t wrong = 0;
        for (size_t i = 0; i < texts.size(); ++i) {
            struct tm fields = {};
            const char* end = strptime(texts[i].c_str(), "%a, %d %b %Y %H:%M:%S %z", &fields);
            long offset = fields.tm_gmtoff;
            long long t = (static_cast<long long>(timegm(&fields)) - offset) * 1000;
            if (!end || *end || t != stamps[i])
                ++wrong;
        }
        if (wrong)
            error = std::to_string(wrong) + " dates read wrongly by strptime";
        return wrong ? -1.0 : Since(start);
    };
    bench::Interleave(state, "RFC 822 reading, 1M dates", bench::Rounds(7), bench::RatioKind::Speed, ours,
                      "strptime+timegm", yardstick);
}
BENCHMARK(BM_ReadRFC822)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

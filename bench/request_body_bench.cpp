// Building an update check's body (the JSON text, then gzip) against one plain zlib gzip pass over
// the same JSON with the daemon's settings: the floor. Rounds alternate the two; prints medians of
// the thread's CPU time, which other work on a shared machine disturbs less than the wall clock.
//   request_body_bench [PACKAGES] [ROUNDS]   (default 10000 packages, 31 rounds)
#include "daemon/auto_updater.h"
#include "daemon/request_body.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <time.h>
#include <vector>
#include <zlib.h>

namespace {

// The calling thread's CPU time as a clock.
struct Clock {
    using duration = std::chrono::nanoseconds;
    using rep = duration::rep;
    using period = duration::period;
    using time_point = std::chrono::time_point<Clock>;
    static time_point now()
    {
        timespec now {};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return time_point(std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    }
};

std::vector<tw::InstalledPackage> somePackages(std::size_t count)
{
    static const char* const vendors[] = { "com.saurik", "net.howett", "org.coolstar", "me.tidewatch", "io.example", "com.bigboss" };
    static const char* const words[] = { "tweak", "theme", "prefs", "utility", "lib", "keyboard", "dock", "lock", "substrate" };
    std::mt19937 random(1);
    std::vector<tw::InstalledPackage> packages;
    packages.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string identifier = std::string(vendors[random() % 6]) + "." + words[random() % 9] + std::to_string(i);
        std::string version = std::to_string(random() % 5) + "." + std::to_string(random() % 20) + "-" + std::to_string(random() % 9);
        packages.push_back(tw::InstalledPackage { std::move(identifier), std::move(version) });
    }
    return packages;
}

// One gzip member in one call into a buffer of zlib's bound: level default, window 15 + 16,
// memory level 8, default strategy, as the daemon compresses.
std::size_t plainGzip(const std::string& data, std::string& out)
{
    z_stream stream {};
    if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 31, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        std::abort();
    out.resize(deflateBound(&stream, data.size()));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END)
        std::abort();
    deflateEnd(&stream);
    return stream.total_out;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const std::size_t count = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 31;
    const auto packages = somePackages(count);
    const std::vector<tw::RepositoryPair> repositories {
        { "http://apt.thebigboss.org/repofiles/cydia/", "http://apt.thebigboss.org/repofiles/cydia/dists/stable/Release" },
        { "http://apt.modmyi.com/", "http://apt.modmyi.com/dists/stable/Release" },
    };
    const std::string client(32, 'c');
    const auto json = tw::checkRequestJSON(client, packages, repositories, true);
    if (!json)
        return 1;
    std::vector<double> body, floor;
    std::size_t bodyBytes = 0, floorBytes = 0;
    std::string out;
    auto timeBody = [&] {
        const auto start = Clock::now();
        const auto text = tw::checkRequestJSON(client, packages, repositories, true);
        const auto gzip = tw::autoUpdater::gzipDeflate(*text);
        body.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        bodyBytes = gzip->size();
    };
    auto timeFloor = [&] {
        const auto start = Clock::now();
        floorBytes = plainGzip(*json, out);
        floor.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    };
    for (int round = 0; round < rounds; ++round) {
        if (round % 2) {
            timeBody();
            timeFloor();
        } else {
            timeFloor();
            timeBody();
        }
    }
    std::printf("%zu packages, JSON %zu bytes; medians of %d alternating rounds\n", count, json->size(), rounds);
    std::printf("plain gzip pass      %8.3f ms  %zu bytes\n", median(floor), floorBytes);
    std::printf("request body (+JSON) %8.3f ms  %zu bytes  %.3fx\n", median(body), bodyBytes, median(body) / median(floor));
    return 0;
}

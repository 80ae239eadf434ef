// Drives the real settings writer against the settings file under TIDEWATCH_DEVICE_ROOT, for the
// system tests of concurrent writers and of writers killed mid-write.
//
//   settings_writer set <count> <prefix> [--no-lock]   <count> separate updates, key <prefix><i> = i
//   settings_writer rewrite <count> <prefix>           keeps <prefix>0.. present, rewrites for ever;
//                                                      prints "ready" after the first rewrite
//   settings_writer check <count> <prefix>             prints "missing=<n>"; exit 3 when no dictionary
//   settings_writer clean                              removes the temporaries of dead writers
#include "platform/linux/linux_files.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "shared/settings_file.h"
#include "shared/settings_queue.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

namespace {

using tw::PlistValue;
using tw::settings::Dict;

const std::string kPath = tw::names::kSettingsPath;

// The same read-change-write as the queue's, but without the writers' lock: what two writers
// would do without coordination.
bool updateUnlocked(tw::Files& files, const std::function<void(Dict&)>& change)
{
    Dict dict = tw::settings::read(files, kPath).value_or(Dict {});
    change(dict);
    return tw::writeDictionaryFile(files, kPath, dict);
}

// A writer without an event loop: each change is written at once, waiting for the lock as long as it takes.
tw::settings::ChangeQueue::Rules writerRules()
{
    tw::settings::ChangeQueue::Rules rules;
    rules.whenMissing = tw::settings::WhenMissing::Create;
    return rules;
}

bool updateLocked(tw::settings::ChangeQueue& queue, tw::settings::Change change)
{
    queue.add(std::move(change));
    queue.writeNow();
    return queue.lastOutcome() == tw::settings::WriteOutcome::Written;
}

int setKeys(tw::Files& files, long count, const std::string& prefix, bool locked)
{
    tw::settings::ChangeQueue queue(files, kPath, writerRules());
    long failed = 0;
    for (long i = 0; i < count; ++i) {
        auto change = [&](Dict& d) { d[prefix + std::to_string(i)] = PlistValue(static_cast<std::int64_t>(i)); };
        bool ok = locked ? updateLocked(queue, change) : updateUnlocked(files, change);
        failed += ok ? 0 : 1;
    }
    if (failed)
        std::printf("failed=%ld\n", failed);
    return failed ? 2 : 0;
}

int rewrite(tw::Files& files, long count, const std::string& prefix)
{
    // A sizeable value makes each write take long enough to be interrupted.
    const std::string padding(64 * 1024, 'p');
    tw::settings::ChangeQueue queue(files, kPath, writerRules());
    for (std::int64_t round = 0;; ++round) {
        updateLocked(queue, [&](Dict& d) {
            for (long i = 0; i < count; ++i)
                d[prefix + std::to_string(i)] = PlistValue(static_cast<std::int64_t>(i));
            d["padding"] = PlistValue(padding);
            d["round"] = PlistValue(round);
        });
        if (round == 0) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

int check(tw::Files& files, long count, const std::string& prefix)
{
    auto dict = tw::settings::read(files, kPath);
    if (!dict) {
        std::printf("no dictionary\n");
        return 3;
    }
    long missing = 0;
    for (long i = 0; i < count; ++i) {
        auto it = dict->find(prefix + std::to_string(i));
        if (it == dict->end() || it->second != PlistValue(static_cast<std::int64_t>(i)))
            ++missing;
    }
    std::printf("missing=%ld\n", missing);
    return 0;
}

int usage()
{
    std::fprintf(stderr, "usage: settings_writer set|rewrite|check <count> <prefix> [--no-lock] | clean\n");
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    tw::LinuxFiles files;
    if (argc == 2 && !std::strcmp(argv[1], "clean")) {
        tw::settings::ChangeQueue queue(files, kPath, writerRules());
        queue.removeStaleTemporaries();
        queue.writeNow();
        return 0;
    }
    if (argc < 4)
        return usage();
    const std::string mode = argv[1];
    char* end = nullptr;
    long count = std::strtol(argv[2], &end, 10);
    if (*end || count < 0)
        return usage();
    const std::string prefix = argv[3];
    bool locked = !(argc == 5 && !std::strcmp(argv[4], "--no-lock"));
    if (argc > 5 || (argc == 5 && locked))
        return usage();
    if (mode == "set")
        return setKeys(files, count, prefix, locked);
    if (mode == "rewrite" && locked)
        return rewrite(files, count, prefix);
    if (mode == "check" && locked)
        return check(files, count, prefix);
    return usage();
}

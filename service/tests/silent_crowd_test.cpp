// Many devices at once whose repositories never answer: each holds only its share of the reads, and
// a device whose repository answers is not kept waiting behind them.
#include "daemon/auto_updater.h"
#include "daemon/request_body.h"
#include "shared/digest.h"
#include "shared/names.h"
#include "shared/sources_list.h"
#include "running_service.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace tw::service {
namespace {

// The device's one package against the given repositories, sent from source.
test::HttpsAnswer check(std::uint16_t port, const std::string& device, const std::vector<std::string>& repositoryURLs,
    const std::string& source, long timeoutSeconds)
{
    const std::string identifier = MD5String(device);
    std::vector<RepositoryPair> repositories;
    for (const auto& url : repositoryURLs)
        repositories.push_back({ url, url + "Release" });
    const auto json = checkRequestJSON(identifier, { { "com.example.tweak", "1.0" } }, repositories, false);
    const RequestKeySalts salts { names::kDefaultServiceKeySalt1, names::kDefaultServiceKeySalt2 };
    return test::httpsRequest(port, "POST", "/checkUpdatesV2.php?key=" + requestKey(salts, identifier), *autoUpdater::gzipDeflate(*json),
        { source, "", timeoutSeconds });
}

TEST(SilentCrowdTest, SixtyFourSilentRequestsLeaveAnotherDeviceItsUsualAnswer)
{
    test::RepositoryServer repositories;
    repositories.put("/good/Packages", "Package: com.example.tweak\nVersion: 2.0\n");
    auto silent = std::make_unique<test::SilentServer>();
    ServiceOptions options = test::testOptions();
    // With the default readers; the silent reads outlast the test, so a device queued behind them
    // would get no answer within its client's bound below.
    options.fetch.stallTimeout = options.fetch.totalTimeout = std::chrono::minutes(10);
    options.fetch.repositoryBudget = std::chrono::minutes(10);
    options.endpoint.answerWithin = std::chrono::minutes(10);
    test::RunningService service(options);

    constexpr int kHostile = 64;
    std::vector<std::thread> hostile;
    for (int h = 0; h < kHostile; ++h) {
        std::vector<std::string> urls;
        for (int r = 0; r < 8; ++r)
            urls.push_back(silent->url("/h" + std::to_string(h) + "r" + std::to_string(r) + "/"));
        hostile.emplace_back([&service, h, urls] {
            check(service.port(), "hostile" + std::to_string(h), urls, "127.0.1." + std::to_string(h + 1), 600);
        });
    }
    const std::size_t held = kHostile * options.cache.readersPerRequest;
    EXPECT_EQ(silent->waitForConnections(held), held);

    // The bound only keeps the test from waiting out the silent reads when the device is queued.
    const auto good = check(service.port(), "good", { repositories.url("/good/") }, "127.0.0.2", 120);
    EXPECT_EQ(good.body, R"({"updateCount":1,"repositoriesChecked":1,"repositoriesUnreadable":[]})");

    silent.reset(); // the silent repositories hang up, so their requests end
    for (auto& thread : hostile)
        thread.join();
}

} // namespace
} // namespace tw::service

// A daemon on the fake platform, with helpers to write its settings file and post commands.
#pragma once

#include "daemon/auto_updater.h"
#include "platform/fake/fake_platform.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "shared/settings_file.h"
#include "unit/daemon/daemon_test_access.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace tw {

class DaemonTest : public ::testing::Test {
protected:
    using Dict = PlistValue::Dict;
    using Path = FakeReachability::Path;

    FakePlatform fake;
    Platform platform = fake.platform();
    std::unique_ptr<autoUpdater> daemon;

    void writeSettings(const Dict& dict) { fake.files.put(names::kSettingsPath, serializePropertyListXml(PlistValue(dict))); }
    Dict settingsFile() { return settings::read(fake.files, names::kSettingsPath).value_or(Dict {}); }
    bool settingsHas(const char* key) { return settingsFile().count(key) != 0; }
    static std::string textOf(const Dict& dict, const char* key)
    {
        const PlistValue* value = valueFor(dict, key);
        return value && value->string() ? *value->string() : std::string("<none>");
    }
    std::string settingsText(const char* key) { return textOf(settingsFile(), key); }
    // As the file will be once the daemon's queued changes have landed.
    std::string settingsAsQueuedText(const char* key) { return textOf(daemon->settingsAsQueued().value_or(Dict {}), key); }

    // Builds and starts the daemon, then lets the run loop handle what start-up posted.
    void start()
    {
        daemon = std::make_unique<autoUpdater>(platform);
        ASSERT_TRUE(daemon->init());
    }
    void run() { fake.loop.runPending(); }
    void command(const char* name, const char* object = names::kCommandObject, PlistValue userInfo = {})
    {
        fake.center.post(name, object, userInfo);
        run();
    }
    void report(Path path)
    {
        fake.reachability.report(path);
        run();
    }
    // Answers the oldest request in flight.
    void answer(const std::string& json, long status = 200)
    {
        fake.http.answer(status, json);
        run();
    }
    double now() const { return fake.clock.now(); }
    int updateTimers()
    {
        auto& timer = daemon->updateTimer();
        return timer && timer->isValid() ? 1 : 0;
    }
    std::vector<PowerEvent> daemonWakeEvents()
    {
        std::vector<PowerEvent> events;
        for (const auto& e : fake.power.m_events) {
            if (e.scheduledBy == names::kDaemonIdentifier)
                events.push_back(e);
        }
        return events;
    }
};

} // namespace tw

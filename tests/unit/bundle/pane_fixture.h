// A pane on the fake device: the bundle's real resources in place, and one journal of what the
// pane did to the outside world (file writes, Darwin posts, commands) in the order it did it.
#pragma once

#include "bundle/bundle_names.h"
#include "bundle/tidewatch_controller.h"
#include "platform/fake/fake_pane.h"
#include "platform/fake/forwarding_files.h"
#include "shared/names.h"
#include "shared/property_list.h"
#include "shared/settings_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tw::test {

// Reads the whole file as binary bytes. A path that cannot be opened gives an empty string.
inline std::string readSourceFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
}

// Logs each atomic write before forwarding it, so a write that fails is journaled all the same.
class JournalingFiles final : public ForwardingFiles {
public:
    JournalingFiles(FakeFiles& inner, std::vector<std::string>& journal) : ForwardingFiles(inner), m_journal(journal) { }
    bool writeAtomic(const std::string& path, std::string_view bytes) override
    {
        m_journal.push_back("write " + path);
        return m_inner.writeAtomic(path, bytes);
    }

private:
    std::vector<std::string>& m_journal;
};

// Logs posts only. observe drops its handler, so no Darwin callback ever reaches the pane.
class JournalingDarwinNotify final : public DarwinNotify {
public:
    explicit JournalingDarwinNotify(std::vector<std::string>& journal) : m_journal(journal) { }
    void post(const std::string& name) override { m_journal.push_back("darwin " + name); }
    void observe(const std::string&, std::function<void()>) override { }

private:
    std::vector<std::string>& m_journal;
};

// Records the command name and checks the fixed parts of every command the pane sends.
class JournalingCenter final : public DistributedCenter {
public:
    explicit JournalingCenter(std::vector<std::string>& journal) : m_journal(journal) { }
    // Observers are ignored, so the pane gets no replies to its commands.
    void addObserver(const void*, const std::string&, const std::string&, Handler) override { }
    void removeObserver(const void*) override { }
    void removeObserver(const void*, const std::string&, const std::string&) override { }
    void post(const std::string& name, const std::string& object, const PlistValue& userInfo) override
    {
        // EXPECT rather than ASSERT, so a wrong object or userInfo still lets the name be
        // journaled.
        EXPECT_EQ(object, names::kCommandObject);
        EXPECT_TRUE(userInfo.isNull());
        m_journal.push_back(name);
    }

private:
    std::vector<std::string>& m_journal;
};

class PaneTest : public ::testing::Test {
protected:
    static constexpr const char* kSettings = names::kSettingsPath;

    // Resources are in place at construction, before any test body opens a pane.
    PaneTest()
    {
        installBundleResources();
    }

    void installBundleResources()
    {
        std::string bundle = bundle_names::kBundlePath;
        // The resource files are read from the source tree at TW_RESOURCES_DIR and copied into the
        // fake bundle.
        fake.files.put(bundle + "/tidewatch.plist", readSourceFile(TW_RESOURCES_DIR "/tidewatch.plist"));
        fake.files.put(bundle + "/Localizable.strings", readSourceFile(TW_RESOURCES_DIR "/Localizable.strings"));
    }

    PaneServices services()
    {
        // Starts from the fake's services and swaps in the journaling wrappers. A pane only
        // journals if it is built from services().
        PaneServices s = fake.services();
        s.files = &files;
        s.darwinNotify = &darwin;
        s.distributedCenter = &center;
        return s;
    }

    // What the Settings app does when the pane is opened.
    std::shared_ptr<tidewatchController> openPane()
    {
        auto controller = std::make_shared<tidewatchController>(services());
        controller->init();
        return controller;
    }

    // Writes straight to fake.files, not through files, so fixture setup never appears in the
    // journal.
    void putSettings(const PlistValue::Dict& dict) { fake.files.put(kSettings, serializePropertyListXml(PlistValue(dict))); }
    std::optional<PlistValue::Dict> settingsFile() { return settings::read(fake.files, kSettings); }

    // The root list's row that shows and sets a settings key.
    std::shared_ptr<PSSpecifier> rowForKey(tidewatchController& controller, const std::string& key)
    {
        for (const auto& specifier : controller.specifiers()) {
            // The first specifier whose "key" string property equals key wins.
            if (const std::string* k = specifier->stringProperty("key"); k && *k == key)
                return specifier;
        }
        // Records the failure but returns a placeholder switch row, so the caller never
        // dereferences null.
        ADD_FAILURE() << "no row for key " << key;
        return std::make_shared<PSSpecifier>(PSCellType::Switch, PlistValue::Dict {});
    }

    FakePane fake;
    // Declaration order matters: fake and journal are constructed before the three wrappers that
    // keep references to them.
    std::vector<std::string> journal;
    JournalingFiles files { fake.files, journal };
    JournalingDarwinNotify darwin { journal };
    JournalingCenter center { journal };
};

} // namespace tw::test

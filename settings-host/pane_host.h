// The Settings app's side of a pane: opens an entry by making a new principal controller of its
// bundle, keeps the screens the user has pushed, and drives their operations as the Settings app
// would: getters on every draw, setters and actions on input, cells only for rows in view,
// alerts and the mail sheet until the user closes them. Loop thread only.
#pragma once

#include "platform/pane_services.h"
#include "platform/preferences.h"
#include "settings-host/bundle_loader.h"
#include "settings-host/device_profile.h"
#include "settings-host/form.h"
#include "settings-host/http_server.h"
#include "settings-host/json.h"
#include "settings-host/pane_services.h"
#include "settings-host/preference_entries.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tw::host {

class PaneHost {
public:
    // The services must outlive the host; `effects` is what the services record for the page.
    PaneHost(Files& files, const PaneServices& services, DeviceProfile& device, Effects& effects,
        HostAlertPresenter& alerts, HostMailComposer& mail, HostSystemSound& sound, UrlOpener& opener);
    ~PaneHost();

    // POST /api/open: a new root controller for the entry; every screen shown before is closed.
    HttpResponse open(const PreferenceEntry& entry);
    HttpResponse screen(std::uint64_t id);
    HttpResponse rows(std::uint64_t id, const HttpRequest& request);
    HttpResponse set(std::uint64_t id, const Form& form);
    HttpResponse select(std::uint64_t id, const Form& form);
    HttpResponse choose(std::uint64_t id, const Form& form);
    HttpResponse flip(std::uint64_t id, const Form& form);
    HttpResponse close(std::uint64_t id);
    HttpResponse pressAlert(std::uint64_t id, const Form& form);
    HttpResponse finishMail(std::uint64_t id, const Form& form);
    HttpResponse sound(std::uint64_t number);
    // The device turned: the orientation notification goes out, and on an iPad the controller
    // on screen is told, as the interface turns with it.
    void rotated();

    // An answer holding only what the services recorded (alerts, mail, sounds).
    HttpResponse effectsOnly();

private:
    enum class Kind { List, Table, Choice, Message };
    struct Screen {
        std::uint64_t id = 0;
        Kind kind = Kind::List;
        std::string title;
        std::shared_ptr<PSViewController> controller;
        const LoadedBundle* bundle = nullptr;
        // A chooser: the list and the row whose values it offers.
        PSListController* chooserList = nullptr;
        std::shared_ptr<PSSpecifier> chooserRow;
        std::string message;
        // Custom cells live as long as the list keeps the row.
        std::map<const PSSpecifier*, std::shared_ptr<PSTableCustomCell>> customCells;
    };

    Screen* find(std::uint64_t id);
    Screen& push(Screen screen);
    void writeScreen(JsonWriter& json, Screen& screen);
    void writeList(JsonWriter& json, Screen& screen);
    void writeRow(JsonWriter& json, Screen& screen, PSListController& list, std::size_t index, PSSpecifier& row);
    void writeCustomCell(JsonWriter& json, Screen& screen, PSSpecifier& row);
    void writeChoice(JsonWriter& json, Screen& screen);
    void writeTable(JsonWriter& json, Screen& screen);
    void writeTableRows(JsonWriter& json, Screen& screen, NSInteger from, NSInteger to);
    void writeEffects(JsonWriter& json);
    HttpResponse answer(Screen* screen, const char* key = "screen");
    std::shared_ptr<PSSpecifier> rowOf(Screen& screen, const Form& form, std::string& error);
    double screenWidth() const { return m_device.detailWidth(); }

    Files& m_files;
    DeviceProfile& m_device;
    Effects& m_effects;
    HostAlertPresenter& m_alerts;
    HostMailComposer& m_mail;
    HostSystemSound& m_sound;
    UrlOpener& m_opener;
    BundleLoader m_loader;
    std::uint64_t m_nextId = 1;
    std::vector<std::unique_ptr<Screen>> m_stack; // the screen on top is on screen
};

// The table view a pushed screen shows, found among its view's subviews; null when it has none.
std::shared_ptr<UITableView> findTableView(const UIView& view);

} // namespace tw::host

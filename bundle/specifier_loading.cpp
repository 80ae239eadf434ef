// The root list's rows: loaded once from the bundle's specifier plist and translated in place.
#include "bundle/tidewatch_controller.h"

#include "bundle/bundle_names.h"
#include "bundle/localization.h"

namespace tw {

const SpecifierArray& tidewatchController::specifiers()
{
    if (_specifiers.empty()) {
        _specifiers = loadSpecifiersFromPlistName(bundle_names::kSpecifierPlistName, this);
        localizedSpecifiersWithSpecifiers(_specifiers);
    }
    return _specifiers;
}

SpecifierArray tidewatchController::loadSpecifiersFromPlistName(const std::string& plistName, PSListController* target)
{
    (void)target; // the rows always call this controller
    return PSListController::loadSpecifiersFromPlistName(plistName, this);
}

// A text without a translation stays as the plist writes it.
SpecifierArray& tidewatchController::localizedSpecifiersWithSpecifiers(SpecifierArray& specifiers)
{
    LocalizationTable table = LocalizationTable::bundleWithPath(m_services.files, bundle_names::kBundlePath);
    auto translate = [&](const std::string& text) { return table.localizedStringForKey(text, text); };
    for (const std::shared_ptr<PSSpecifier>& specifier : specifiers) {
        if (specifier->name())
            specifier->setName(translate(*specifier->name()));
        if (const std::string* footer = specifier->stringProperty(bundle_names::kFooterTextProperty))
            specifier->setProperty(translate(*footer), bundle_names::kFooterTextProperty);
        if (specifier->titleDictionary()) {
            TitleDictionary titles = *specifier->titleDictionary();
            for (auto& [value, title] : titles)
                title = translate(title);
            specifier->setTitleDictionary(std::move(titles));
        }
    }
    return specifiers;
}

} // namespace tw

// The transition catalogue's lookups by name and identifier, for the one language the
// catalogue has names for.
#include "composition/modDexter.h"

namespace modDexter {
namespace {

bool IsCatalogueLanguage(const QString& language) {
    return QString::compare(language, QStringLiteral("EN-US"), Qt::CaseInsensitive) == 0;
}

}  // namespace

QString TransitionNameFromGuid(const QString& guid, const QString& language) {
    if (!IsCatalogueLanguage(language)) return {};
    const TransitionEntry* entry = platform::editing::TransitionByGuid(guid);
    return entry ? QString::fromLatin1(entry->name) : QString();
}

QString TransitionGuidFromName(const QString& name, const QString& language) {
    if (!IsCatalogueLanguage(language)) return {};
    const TransitionEntry* entry = platform::editing::TransitionByName(name);
    return entry ? QString::fromLatin1(entry->guid) : QString();
}

}  // namespace modDexter

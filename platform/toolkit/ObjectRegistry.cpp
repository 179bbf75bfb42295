/*
 * Keeps one process-wide map from names to factories and makes objects from it. The map is filled
 * with its built-in entries on first use; registration and creation both lower-case the name, so
 * they meet on the same key.
 */
#include "platform/toolkit/ObjectRegistry.h"

#include <QHash>

#include "platform/toolkit/CommonDialog.h"

namespace platform::toolkit {

namespace {
QHash<QString, ObjectFactory>& Factories() {
    static QHash<QString, ObjectFactory> factories = [] {
        QHash<QString, ObjectFactory> builtIn;
        const ObjectFactory dialog = [] { return std::make_unique<CommonDialog>(); };
        builtIn.insert(QStringLiteral("mscomdlg.commondialog.1"), dialog);
        builtIn.insert(QStringLiteral("mscomdlg.commondialog"), dialog);
        return builtIn;
    }();
    return factories;
}
}  // namespace

ObjectFactory RegisterClass(const QString& progId, ObjectFactory factory) {
    const QString key = progId.toLower();
    // An unknown name gives an empty factory. Passing that back later removes the entry, so
    // restoring works for names that were not registered before.
    ObjectFactory previous = Factories().value(key);
    if (factory) {
        Factories().insert(key, std::move(factory));
    } else {
        Factories().remove(key);
    }
    return previous;
}

HRESULT CreateObject(const QString& progId, std::unique_ptr<QObject>* object) {
    if (!object) return E_POINTER;
    // Emptied before the lookup, so each failure below leaves the caller with no object.
    object->reset();
    auto it = Factories().find(progId.toLower());
    if (it == Factories().end() || !it.value()) return E_FAIL;
    std::unique_ptr<QObject> created;
    try {
        created = it.value()();
    } catch (...) {
        return E_FAIL;
    }
    if (!created) return E_FAIL;
    *object = std::move(created);
    return S_OK;
}

}  // namespace platform::toolkit

// Object creation by class name: a small registry of factories keyed by programmatic
// identifier ("MSComDlg.CommonDialog.1"), matched without regard to case. The common dialog
// is registered under its two names from the start; tests may register a scripted stand-in
// under the same names. Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <functional>
#include <memory>

#include "platform/Com.h"

namespace platform::toolkit {

using ObjectFactory = std::function<std::unique_ptr<QObject>()>;

// Registers (or replaces, or with an empty factory removes) the factory for progId; returns
// the factory it replaced, so a test can put it back.
ObjectFactory RegisterClass(const QString& progId, ObjectFactory factory);

// Creates an object of the class registered as progId. E_FAIL (and *object empty) when no class
// is registered under that name or its factory made nothing.
HRESULT CreateObject(const QString& progId, std::unique_ptr<QObject>* object);

}  // namespace platform::toolkit

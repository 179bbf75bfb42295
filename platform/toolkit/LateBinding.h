// Late binding: reaching an object's properties and methods by name at run time, and asking
// for its type name, through Qt's meta-object system (Q_PROPERTY, Q_INVOKABLE, Q_CLASSINFO
// "TypeName"). Names match without regard to case, an exact match first. Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include "platform/Com.h"

namespace platform::toolkit {

// "ComboBox", "CommandButton", ...: the class's "TypeName" class info, or its class name
// without namespace. Empty for null.
QString TypeName(const QObject* object);

// E_POINTER for null, E_INVALIDARG for an unknown name, E_FAIL when the read or write fails
// (for a write also when the value does not convert to the property's type).
HRESULT GetProperty(const QObject* object, const QString& name, QVariant* value);
HRESULT SetProperty(QObject* object, const QString& name, const QVariant& value);

// Calls the invokable method `name` taking args.size() arguments (at most 4), converting each
// argument to the parameter's type. *result receives the return value, if any.
HRESULT CallByName(QObject* object, const QString& name, const QVariantList& args = {},
                   QVariant* result = nullptr);

}  // namespace platform::toolkit

/*
 * Looks up properties and methods in an object's QMetaObject and reads, writes or calls them, with
 * QVariant carrying the values. Reading and writing share one lookup by name; calling has its own,
 * which also matches the number of arguments. Values are converted to the declared types before
 * the write or the call, so one that does not convert leaves the object untouched.
 */
#include "platform/toolkit/LateBinding.h"

#include <QMetaMethod>
#include <QMetaProperty>
#include <array>

namespace platform::toolkit {

namespace {

int FindProperty(const QMetaObject* meta, const QString& name) {
    const QByteArray exact = name.toLatin1();
    const int index = meta->indexOfProperty(exact.constData());
    if (index >= 0) return index;
    // Indices run from the root class down and include inherited properties, so among names
    // differing only in case the base class wins. On an HScrollBar, "Value" is found exactly, but
    // "VALUE" reaches Qt's own "value" first.
    for (int i = 0; i < meta->propertyCount(); ++i) {
        if (QString::fromLatin1(meta->property(i).name()).compare(name, Qt::CaseInsensitive) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace

QString TypeName(const QObject* object) {
    if (!object) return {};
    const QMetaObject* meta = object->metaObject();
    // The search includes base classes, so a subclass without its own entry reports the one it
    // inherits.
    const int info = meta->indexOfClassInfo("TypeName");
    if (info >= 0) return QString::fromLatin1(meta->classInfo(info).value());
    QString name = QString::fromLatin1(meta->className());
    const int colon = name.lastIndexOf(QLatin1Char(':'));
    // "platform::toolkit::Frame" becomes "Frame"; a name without a colon is returned whole.
    return colon < 0 ? name : name.mid(colon + 1);
}

HRESULT GetProperty(const QObject* object, const QString& name, QVariant* value) {
    if (!object || !value) return E_POINTER;
    const int index = FindProperty(object->metaObject(), name);
    if (index < 0) return E_INVALIDARG;
    QVariant read = object->metaObject()->property(index).read(object);
    if (!read.isValid()) return E_FAIL;
    *value = read;
    return S_OK;
}

HRESULT SetProperty(QObject* object, const QString& name, const QVariant& value) {
    if (!object) return E_POINTER;
    const int index = FindProperty(object->metaObject(), name);
    if (index < 0) return E_INVALIDARG;
    const QMetaProperty property = object->metaObject()->property(index);
    QVariant converted = value;
    // The string "12" converts for an int property, "abc" does not.
    if (!converted.convert(property.metaType())) return E_FAIL;
    return property.write(object, converted) ? S_OK : E_FAIL;
}

HRESULT CallByName(QObject* object, const QString& name, const QVariantList& args,
                   QVariant* result) {
    if (!object) return E_POINTER;
    if (args.size() > 4) return E_INVALIDARG;
    const QMetaObject* meta = object->metaObject();
    QMetaMethod method;
    bool found = false;
    // The first pass looks through all methods for the exact name before the second ignores case,
    // so an exact match wins even when it stands later. Among overloads with the same number of
    // parameters the first one is taken; their types are not compared.
    for (int pass = 0; pass < 2 && !found; ++pass) {
        for (int i = 0; i < meta->methodCount(); ++i) {
            const QMetaMethod candidate = meta->method(i);
            if (candidate.parameterCount() != args.size()) continue;
            const QString candidateName = QString::fromLatin1(candidate.name());
            const bool match = pass == 0 ? candidateName == name
                                         : candidateName.compare(name, Qt::CaseInsensitive) == 0;
            if (match) {
                method = candidate;
                found = true;
                break;
            }
        }
    }
    if (!found) return E_INVALIDARG;

    // QGenericArgument holds only pointers, so the converted values must stay in this array until
    // invoke returns. Entries past args.size() stay empty, which tells invoke there are no more
    // arguments.
    std::array<QVariant, 4> values;
    std::array<QGenericArgument, 4> generic;
    for (int i = 0; i < args.size(); ++i) {
        values[i] = args[i];
        if (!values[i].convert(method.parameterMetaType(i))) return E_INVALIDARG;
        generic[i] = QGenericArgument(method.parameterMetaType(i).name(), values[i].constData());
    }
    QVariant returned;
    QGenericReturnArgument returnArgument;
    if (method.returnMetaType().isValid() && method.returnMetaType().id() != QMetaType::Void) {
        // A default-constructed value of the return type gives invoke storage to write into. For a
        // void method the variant stays invalid, and *result receives that.
        returned = QVariant(method.returnMetaType());
        returnArgument = QGenericReturnArgument(method.returnMetaType().name(), returned.data());
    }
    // A direct connection runs the method inside this call, so the argument pointers are still
    // valid and the return value is ready afterwards.
    const bool invoked = method.invoke(object, Qt::DirectConnection, returnArgument, generic[0],
                                       generic[1], generic[2], generic[3]);
    if (!invoked) return E_FAIL;
    if (result) *result = returned;
    return S_OK;
}

}  // namespace platform::toolkit

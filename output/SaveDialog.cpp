// The common save dialog, created by class name and driven by late binding.
#include <QObject>
#include <QVariant>
#include <memory>

#include "output/SaveDialog.h"
#include "platform/toolkit/LateBinding.h"
#include "platform/toolkit/ObjectRegistry.h"

namespace modGeneral {

QString ShowSaveDialog(const QString& initDir, const QString& defaultExt, const QString& filter,
                       int* filterIndex) {
    using namespace platform;
    using namespace platform::toolkit;
    // Leave at once: any failing step gives the empty name.
    std::unique_ptr<QObject> dialog;
    if (FAILED(CreateObject(QStringLiteral("MSComDlg.CommonDialog.1"), &dialog)) &&
        FAILED(CreateObject(QStringLiteral("MSComDlg.CommonDialog"), &dialog))) {
        return {};
    }
    if (FAILED(SetProperty(dialog.get(), QStringLiteral("Filter"), filter))) return {};
    if (FAILED(SetProperty(dialog.get(), QStringLiteral("DefaultExt"), defaultExt))) return {};
    if (FAILED(SetProperty(dialog.get(), QStringLiteral("InitDir"), initDir))) return {};
    if (FAILED(CallByName(dialog.get(), QStringLiteral("ShowSave")))) return {};
    QVariant fileName;
    if (FAILED(GetProperty(dialog.get(), QStringLiteral("FileName"), &fileName))) return {};
    // A dialog without the property offers its first entry only.
    QVariant index;
    if (filterIndex)
        *filterIndex =
            SUCCEEDED(GetProperty(dialog.get(), QStringLiteral("FilterIndex"), &index)) &&
                    index.toInt() >= 1
                ? index.toInt()
                : 1;
    return fileName.toString();
}

}  // namespace modGeneral

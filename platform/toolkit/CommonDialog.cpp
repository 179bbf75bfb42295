#include "platform/toolkit/CommonDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace platform::toolkit {

QString CommonDialog::QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        entries << QStringLiteral("%1 (%2)").arg(parts[i], patterns);
    }
    return entries.join(QStringLiteral(";;"));
}

QString CommonDialog::WithDefaultExtension(const QString& fileName, const QString& defaultExt) {
    if (fileName.isEmpty() || defaultExt.isEmpty()) return fileName;
    const QString last = QFileInfo(fileName).fileName();
    if (last.isEmpty() || last.contains(QLatin1Char('.'))) return fileName;
    return fileName + QLatin1Char('.') + defaultExt;
}

void CommonDialog::ShowSave() {
    // No owner window: the main window keeps repainting while the dialog is open.
    QFileDialog dialog(nullptr, QString(), initDir_, QtFilter(filter_));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
    // Qt's own dialog, so the default extension and the missing overwrite question hold
    // whatever desktop runs it.
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    if (!defaultExt_.isEmpty()) dialog.setDefaultSuffix(defaultExt_);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        fileName_.clear();
        return;
    }
    fileName_ = WithDefaultExtension(dialog.selectedFiles().constFirst(), defaultExt_);
}

}  // namespace platform::toolkit

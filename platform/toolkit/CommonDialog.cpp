/*
 * Runs a modal save dialog and leaves the chosen path and filter entry in the object's fields.
 * ShowSave turns the bar-separated filter list into Qt name filters, keeps the default suffix in
 * step with the selected type while the dialog is open, and afterwards adds an extension where one
 * is still missing. Filter entries are numbered from 1, one more than their position in the Qt
 * list.
 */
#include "platform/toolkit/CommonDialog.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>
#include <algorithm>

namespace platform::toolkit {

QString CommonDialog::QtFilter(const QString& filter) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList entries;
    // Parts are taken in pairs, so a trailing label without a pattern is dropped.
    // "Clips|*.avi;*.mpg" gives "Clips (*.avi *.mpg)", since Qt separates patterns with spaces.
    for (int i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        const QString shown = QStringLiteral("(%1)").arg(patterns);
        entries << (parts[i].endsWith(shown) ? parts[i] : parts[i] + QLatin1Char(' ') + shown);
    }
    return entries.join(QStringLiteral(";;"));
}

QString CommonDialog::FilterExtension(const QString& filter, int index) {
    const QStringList parts = filter.split(QLatin1Char('|'));
    // Entry 2 has its pattern at part 3. "*.tar.gz" yields "tar.gz", while "*.*" and "*.avi;*.mpg"
    // yield nothing, as neither names a single extension.
    const int at = 2 * (index - 1) + 1;
    if (index < 1 || at >= parts.size()) return {};
    const QString pattern = parts[at].trimmed();
    if (!pattern.startsWith(QLatin1String("*.")) || pattern.contains(QLatin1Char(';')) ||
        pattern.mid(2).contains(QLatin1Char('*')))
        return {};
    return pattern.mid(2);
}

QString CommonDialog::WithDefaultExtension(const QString& fileName, const QString& defaultExt) {
    if (fileName.isEmpty() || defaultExt.isEmpty()) return fileName;
    // Looking at the last path part alone keeps a dot in a folder name from counting: "/a.b/clip"
    // with "avi" becomes "/a.b/clip.avi".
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
    // A name typed without an extension gets the chosen type's, or DefaultExt's.
    const QStringList entries = QtFilter(filter_).split(QStringLiteral(";;"));
    const auto suffixOf = [&](int index) {
        // The default type keeps DefaultExt's own spelling ("AVI").
        const QString ext = FilterExtension(filter_, index);
        return ext.isEmpty() || ext.compare(defaultExt_, Qt::CaseInsensitive) == 0 ? defaultExt_
                                                                                   : ext;
    };
    if (filterIndex_ >= 1 && filterIndex_ <= entries.size())
        dialog.selectNameFilter(entries[filterIndex_ - 1]);
    else
        filterIndex_ = 1;
    dialog.setDefaultSuffix(suffixOf(filterIndex_));
    QObject::connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString& chosen) {
        filterIndex_ = static_cast<int>(entries.indexOf(chosen)) + 1;
        dialog.setDefaultSuffix(suffixOf(filterIndex_));
    });
    // Cancelling clears the path but keeps filterIndex_ as the handler above last set it.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
        fileName_.clear();
        return;
    }
    // An entry that is not found gives -1 + 1 = 0, which is raised to 1; equal entries resolve to
    // the first of them.
    filterIndex_ = std::max(1, static_cast<int>(entries.indexOf(dialog.selectedNameFilter())) + 1);
    fileName_ = WithDefaultExtension(dialog.selectedFiles().constFirst(), suffixOf(filterIndex_));
}

}  // namespace platform::toolkit

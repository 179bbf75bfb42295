// The common dialog object (MSComDlg.CommonDialog): a save dialog over QFileDialog, driven
// through its properties and ShowSave. Window thread only; ShowSave runs a modal loop.
#pragma once

#include <QObject>
#include <QString>

namespace platform::toolkit {

class CommonDialog : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "CommonDialog")
    // "label|pattern|label|pattern...", the control's form of a filter list.
    Q_PROPERTY(QString Filter MEMBER filter_)
    // Added as "." + DefaultExt to a name chosen without an extension.
    Q_PROPERTY(QString DefaultExt MEMBER defaultExt_)
    Q_PROPERTY(QString InitDir MEMBER initDir_)
    // The chosen path; empty after a cancelled ShowSave.
    Q_PROPERTY(QString FileName MEMBER fileName_)
    // The filter entry shown first (1 for the first), and after ShowSave the one chosen.
    Q_PROPERTY(int FilterIndex MEMBER filterIndex_)

  public:
    CommonDialog() = default;

    // Shows the save dialog and returns when the user closes it. Asks no overwrite question and
    // checks no path.
    Q_INVOKABLE void ShowSave();

    // Qt's form of a filter list: "*.avi|*.avi" becomes "*.avi (*.avi)"; a label that already
    // shows its pattern stays as it is ("AVI (*.avi)|*.avi" is "AVI (*.avi)").
    static QString QtFilter(const QString& filter);
    // The extension of entry `index` (from 1) when its pattern is one "*.ext", else "".
    static QString FilterExtension(const QString& filter, int index);
    // fileName with "." + defaultExt added when its last part has no extension.
    static QString WithDefaultExtension(const QString& fileName, const QString& defaultExt);

  private:
    QString filter_;
    QString defaultExt_;
    QString initDir_;
    QString fileName_;
    int filterIndex_ = 1;
};

}  // namespace platform::toolkit

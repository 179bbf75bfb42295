// The save dialog, scripted, for driving the window's output commands without a person:
// registered under the common dialog's class names, ShowSave answers `answer` ("" = cancel) and
// notes what it was shown with and when it closed. Window thread only.
#pragma once

#include <QObject>
#include <QString>
#include <chrono>
#include <memory>

#include "platform/toolkit/ObjectRegistry.h"

class ScriptedDialog : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString Filter MEMBER filter)
    Q_PROPERTY(QString DefaultExt MEMBER defaultExt)
    Q_PROPERTY(QString InitDir MEMBER initDir)
    Q_PROPERTY(QString FileName MEMBER fileName)
    Q_PROPERTY(int FilterIndex MEMBER filterIndex)

  public:
    static inline QString answer;
    static inline int answerType = 1;  // the filter entry the user leaves chosen
    static inline QString seenFilter, seenDefaultExt;
    static inline int shown = 0;
    static inline std::chrono::steady_clock::time_point closed;
    QString filter, defaultExt, initDir, fileName;
    int filterIndex = 1;
    Q_INVOKABLE void ShowSave() {
        ++shown;
        seenFilter = filter;
        seenDefaultExt = defaultExt;
        fileName = answer;
        filterIndex = answerType;
        closed = std::chrono::steady_clock::now();
    }

    // Makes the common dialog's class names create this one.
    static void Register() {
        for (const char* id : {"MSComDlg.CommonDialog.1", "MSComDlg.CommonDialog"}) {
            platform::toolkit::RegisterClass(QString::fromLatin1(id),
                                             [] { return std::make_unique<ScriptedDialog>(); });
        }
    }
};

#include "app/DesktopIdentity.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace desktop {

bool PresentProgram(QCoreApplication& app) {
    QCoreApplication::setApplicationName(QString::fromLatin1(kProgramName));
    QGuiApplication::setDesktopFileName(QString::fromLatin1(kDesktopFileName));
    // Qt Multimedia names its sound server client after the process ("QtPulseAudio:<pid>");
    // the server's client library lets the environment override that name.
    if (qEnvironmentVariableIsEmpty("PULSE_PROP_OVERRIDE_application.name"))
        qputenv("PULSE_PROP_OVERRIDE_application.name", kProgramName);
    if (qEnvironmentVariableIsEmpty("PULSE_PROP_OVERRIDE_application.icon_name"))
        qputenv("PULSE_PROP_OVERRIDE_application.icon_name", kDesktopFileName);
    // Italian whatever the user's language: every text of the program's own is Italian.
    auto* translator = new QTranslator(&app);
    if (!translator->load(QStringLiteral("qtbase_it"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

}  // namespace desktop

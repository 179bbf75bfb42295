// The program's name to the desktop and the sound server, and Qt's own texts in Italian, as
// main() sets them up.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>

#include "app/DesktopIdentity.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

namespace {

TEST(DesktopIdentity, TheProgramIsReelsmithAndQtSpeaksItalian) {
    qunsetenv("PULSE_PROP_OVERRIDE_application.name");
    qputenv("PULSE_PROP_OVERRIDE_application.icon_name", "chosen-by-the-user");
    ASSERT_TRUE(desktop::PresentProgram(*QCoreApplication::instance()))
        << "Qt's Italian translations are not installed (scripts/deps installs them)";
    EXPECT_EQ(QCoreApplication::applicationName(), QStringLiteral("Reelsmith"));
    EXPECT_EQ(QGuiApplication::desktopFileName(), QStringLiteral("reelsmith"));
    EXPECT_EQ(qgetenv("PULSE_PROP_OVERRIDE_application.name"), "Reelsmith");
    EXPECT_EQ(qgetenv("PULSE_PROP_OVERRIDE_application.icon_name"), "chosen-by-the-user");

    // The save dialog's title and buttons, and a message box's details button.
    struct Case {
        const char* context;
        const char* english;
        QString italian;
    } cases[] = {
        {"QFileDialog", "Save As", "Salva come"},
        {"QPlatformTheme", "Save", "Salva"},
        {"QPlatformTheme", "Cancel", "Annulla"},
        {"QFileDialog", "File &name:", "&Nome del file:"},
        {"QMessageBox", "Show Details...", "Mostra dettagli..."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(QCoreApplication::translate(c.context, c.english), c.italian) << c.english;
}

}  // namespace

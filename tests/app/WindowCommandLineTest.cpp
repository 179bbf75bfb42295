// `reelsmith` run as a user runs it from a terminal: --help and --version answer without a
// display, and with no display the program says so in one line instead of aborting.
#include <gtest/gtest.h>

#include <QByteArray>
#include <cstdlib>

#include "tests/support/ChildProcess.h"

namespace {

// Runs the window program with the display variables as given (null: unset); the test's own
// environment is put back afterwards.
testsupport::ChildResult RunWindow(const QStringList& arguments, const char* display) {
    const QByteArray before = qgetenv("DISPLAY");
    const bool hadDisplay = qEnvironmentVariableIsSet("DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const bool hadPlatform = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const bool hadWayland = qEnvironmentVariableIsSet("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    qunsetenv("WAYLAND_DISPLAY");
    if (display)
        qputenv("DISPLAY", display);
    else
        qunsetenv("DISPLAY");
    testsupport::ChildResult run =
        testsupport::RunChild(REELSMITH_WINDOW_PROGRAM, arguments, 60000);
    const auto restore = [](const char* name, bool had, const QByteArray& value) {
        if (had)
            qputenv(name, value);
        else
            qunsetenv(name);
    };
    restore("DISPLAY", hadDisplay, before);
    restore("QT_QPA_PLATFORM", hadPlatform, platform);
    restore("WAYLAND_DISPLAY", hadWayland, wayland);
    return run;
}

TEST(WindowCommandLine, HelpAndVersionNeedNoDisplay) {
    testsupport::ChildResult run = RunWindow({"--help"}, nullptr);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.startsWith("usage: reelsmith")) << run.out.toStdString();
    EXPECT_EQ(run.errors, "");
    run = RunWindow({"--version"}, nullptr);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.out, "reelsmith " REELSMITH_PROJECT_VERSION "\n");
    EXPECT_EQ(run.errors, "");
    // One version for both programs.
    const testsupport::ChildResult tool =
        testsupport::RunChild(REELSMITH_RENDER_TOOL, {"--version"});
    EXPECT_EQ(tool.out, "reelsmith-render " REELSMITH_PROJECT_VERSION "\n");
}

TEST(WindowCommandLine, NoDisplayIsSaidInOneLine) {
    const struct {
        const char* display;  // null: not set
        const char* says;
    } cases[] = {
        {nullptr, "DISPLAY is not set"}, {":59999", ":59999"},  // a display no server answers
    };
    for (const auto& c : cases) {
        const testsupport::ChildResult run = RunWindow({"photo.jpg"}, c.display);
        EXPECT_EQ(run.exitCode, 1) << c.says << ": " << run.errors.toStdString();
        EXPECT_TRUE(run.errors.startsWith("reelsmith: no display: ")) << run.errors.toStdString();
        EXPECT_TRUE(run.errors.contains(c.says)) << run.errors.toStdString();
        EXPECT_EQ(run.errors.count('\n'), 1) << run.errors.toStdString();
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace

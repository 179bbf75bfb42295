// The window on a screen too small for its designed size (offscreen, 1366 x 720, as ctest sets
// it up): the whole window fits the screen, scaled down with its proportions kept, and every
// text still fits its control.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QScreen>
#include <QStyle>

#include "app/frmMain.h"
#include "app/modGlobalData.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

using namespace platform::toolkit;

namespace {

TEST(SmallScreen, TheWholeWindowIsScaledDownToFitWithItsProportionsAndItsTextsFit) {
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(screen.size(), QSize(1366, 720)) << "run through ctest";
    modGlobalData::Main();
    frmMain* form = modGlobalData::MainForm();
    ASSERT_NE(form, nullptr);

    // Room is left for a title bar; the designed 703 x 734 is kept in shape.
    EXPECT_LE(form->height() + 40, screen.height());
    EXPECT_GE(form->height() + 42, screen.height()) << "smaller than it needs to be";
    EXPECT_NEAR(double(form->width()) / form->height(), 10545.0 / 11010.0, 0.004);
    // The layout keeps its twips; the bottom strip and the last slot are inside the window.
    EXPECT_FLOAT_EQ(form->ctrlProgress->Top(), 10650);
    for (QWidget* w : std::initializer_list<QWidget*>{form->ctrlSourceClip(24), form->ctrlProgress,
                                                      form->cmdExit, form->HScroll}) {
        EXPECT_TRUE(form->rect().contains(w->geometry())) << w->objectName().toStdString();
    }

    Label* label = form->lbltxtMaxMediaLength(0);
    const QFontMetrics labelFont(label->font());
    EXPECT_LE(labelFont.horizontalAdvance(label->Caption()), label->width());
    EXPECT_LE(labelFont.height(), label->height());
    for (CommandButton* button :
         {form->cmdPlay.data(), form->cmdWriteAVI.data(), form->cmdExit.data()}) {
        // The text with the style's margins (a button's size hint has a minimum width of its
        // own, beyond the text).
        const int margin = button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button);
        EXPECT_LE(QFontMetrics(button->font()).horizontalAdvance(button->Caption()) + 2 * margin,
                  button->width())
            << button->Caption().toStdString();
        EXPECT_LE(QFontMetrics(button->font()).height(), button->height() - 4);
    }
    const QFontMetrics textFont(form->txtMaxMediaLength->font());
    EXPECT_LE(textFont.horizontalAdvance(QStringLiteral("125")) + 6,
              form->txtMaxMediaLength->width());
    Unload(*form);
}

}  // namespace

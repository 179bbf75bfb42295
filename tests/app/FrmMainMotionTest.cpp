// The stills' motion and framing in the window: "Movimento" and "Inquadratura" in the right-click
// menus, kept across runs, written into the project, restored from one.
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>

#include "app/OpenArguments.h"
#include "tests/app/FrmMainFixture.h"
#include "tests/support/MediaInputMedia.h"

using namespace frmmaintest;
using platform::editing::Framing;
using platform::editing::MotionMode;
using platform::editing::StillMotion;

namespace {

class MotionMenuTest : public FrmMainTest {
  protected:
    static void SetUpTestSuite() {
        FrmMainTest::SetUpTestSuite();
        // The choices kept across runs go to a settings folder of the test's own.
        settings_ = new QTemporaryDir;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(settings_->path()));
    }
    static void TearDownTestSuite() {
        delete settings_;
        FrmMainTest::TearDownTestSuite();
    }

    // The window's own menu, from a right click where no control is.
    QMenu* WindowMenu() {
        for (int y = form_->height() - 2; y > 0; y -= 4)
            for (int x = 2; x < form_->width(); x += 4)
                if (!form_->childAt(x, y)) return RightClickAt(QPoint(x, y));
        ADD_FAILURE() << "no free area";
        return nullptr;
    }
    // The texts of a submenu's choices, the checked one marked with "*".
    static QStringList Choices(QMenu* menu, const QString& title) {
        QAction* sub = Action(menu, title);
        if (!sub || !sub->menu()) return {};
        QStringList texts;
        for (QAction* a : sub->menu()->actions()) texts << a->text() + (a->isChecked() ? "*" : "");
        return texts;
    }
    static void Choose(QMenu* menu, const QString& title, const QString& choice) {
        QAction* sub = Action(menu, title);
        ASSERT_TRUE(sub && sub->menu() && sub->isEnabled());
        QAction* action = Action(sub->menu(), choice);
        ASSERT_TRUE(action);
        action->trigger();
        menu->close();
    }

    static inline QTemporaryDir* settings_ = nullptr;
};

TEST_F(MotionMenuTest, TheRightClickMenusChooseWhatEveryOutputGets) {
    QMenu* menu = WindowMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(Choices(menu, "Movimento"),
              QStringList({"Nessuno*", "Zoom avanti", "Zoom indietro", "Panoramica", "Casuale"}));
    EXPECT_EQ(Choices(menu, "Inquadratura"), QStringList({"Adatta*", "Riempi"}));
    Choose(menu, "Movimento", "Zoom avanti");
    // The slot's menu offers the same, after its own "Svuota".
    menu = RightClickAt(Slot(3)->mapTo(form_.get(), Slot(3)->rect().center()));
    ASSERT_NE(menu, nullptr);
    ASSERT_NE(Action(menu, "Svuota"), nullptr);
    EXPECT_EQ(Choices(menu, "Movimento")[1], "Zoom avanti*");
    Choose(menu, "Inquadratura", "Riempi");
    EXPECT_EQ(form_->GetStillMotion(), (StillMotion{MotionMode::ZoomIn, Framing::Fill, 0}));

    // The project written from the window carries them.
    Slot(0)->SetMediaFile(Media(0));
    QTemporaryDir out;
    ScriptedDialog::answer = out.filePath("show.xtl");
    form_->cmdWriteXTL->click();
    EXPECT_TRUE(testmedia::ReadBytes(ScriptedDialog::answer)
                    .contains(R"(motion="zoom-in" framing="fill")"));

    // Each choice of "Casuale" is a film of its own.
    Choose(WindowMenu(), "Movimento", "Casuale");
    const std::uint32_t seed = form_->GetStillMotion().seed;
    Choose(WindowMenu(), "Movimento", "Casuale");
    EXPECT_NE(form_->GetStillMotion().seed, seed);

    // While a preview or an export runs, the choices wait.
    frmMainProbe::SetCommandState(*form_, false, false, true);
    menu = WindowMenu();
    ASSERT_NE(menu, nullptr);
    EXPECT_FALSE(Action(menu, "Movimento")->isEnabled());
    EXPECT_FALSE(Action(menu, "Inquadratura")->isEnabled());
    menu->close();

    // The next window starts with them.
    const StillMotion chosen = form_->GetStillMotion();
    Unload(*form_);
    form_ = std::make_unique<frmMain>();
    Load(*form_);
    EXPECT_EQ(form_->GetStillMotion(), chosen);
}

TEST_F(MotionMenuTest, AProjectBringsItsMotionAndFraming) {
    QTemporaryDir dir;
    const QString project = dir.filePath("show.xtl");
    ASSERT_TRUE(testmedia::WriteBytes(
        project, QString("<timeline><group type='video' framerate='15' motion='pan' "
                         "framing='fill' seed='9'><track><clip start='0' stop='1' src='%1'/>"
                         "</track></group></timeline>")
                     .arg(Media(2))
                     .toUtf8()));
    modGlobalData::OpenArguments(*form_, {project});
    EXPECT_EQ(Slot(0)->MediaFile(), Media(2));
    EXPECT_EQ(form_->GetStillMotion(), (StillMotion{MotionMode::Pan, Framing::Fill, 9}));
    EXPECT_EQ(Choices(WindowMenu(), "Movimento")[3], "Panoramica*");
}

}  // namespace

// The fixture of the window tests: a real frmMain under the offscreen platform, a scripted
// save dialog, three pictures in a temporary folder, and Qt drag events as one process sends them.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <QApplication>
#include <csignal>
#include <functional>

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "app/frmMain.h"
#include "platform/toolkit/ObjectRegistry.h"
#include "tests/app/ScriptedDialog.h"
#include "tests/platform/toolkit/ToolkitTestApplication.h"

// Reaches the window's private procedures, as the window's own events would.
struct frmMainProbe {
    static void SetCommandState(frmMain& f, bool outputs, bool import, bool exit) {
        f.SetCommandState(outputs, import, exit);
    }
    static void FillTransitionList(frmMain& f, QObject* list) { f.FillTransitionList(list); }
    static void QueryUnload(frmMain& f, std::int32_t reason) {
        platform::toolkit::CloseForm(f, reason);
    }
};

namespace frmmaintest {

using namespace platform;
using namespace platform::toolkit;

class FrmMainTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        media_ = new QTemporaryDir;
        const QColor colours[] = {Qt::red, Qt::green, Qt::blue};
        for (int i = 0; i < 3; ++i) {
            QImage image(160 + 80 * i, 120, QImage::Format_RGB32);
            image.fill(colours[i]);
            ASSERT_TRUE(image.save(Media(i), i == 1 ? "PNG" : "JPEG"));
        }
        // Test processes run side by side: each gets a thumbnail folder of its own, and a
        // settings folder of its own (the window keeps its choices there).
        qputenv("TMPDIR", QFile::encodeName(media_->path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(media_->path()));
        ScriptedDialog::Register();
    }
    static void TearDownTestSuite() { delete media_; }

    static QString Media(int i) {
        return media_->filePath(QStringLiteral("Picture %1.%2").arg(i).arg(i == 1 ? "png" : "jpg"));
    }

    void SetUp() override {
        ScriptedDialog::answer.clear();
        ScriptedDialog::answerType = 1;
        ScriptedDialog::shown = 0;
        form_ = std::make_unique<frmMain>();
        form_->ExportPauseMilliseconds = 0;
        Load(*form_);
        form_->Move(0, 0);
        form_->SetVisible(true);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form_.get()));
    }
    void TearDown() override {
        if (form_->Loaded()) Unload(*form_);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        ResetEndedForTesting();
    }

    SourceClip* Slot(int i) { return form_->ctrlSourceClip(i); }

    // The menu a right click at `at` (in the window) opens, as the window system delivers the
    // click; null when none opened.
    QMenu* RightClickAt(const QPoint& at) {
        QTest::mouseClick(form_->windowHandle(), Qt::RightButton, Qt::NoModifier, at);
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* menu = qobject_cast<QMenu*>(w);
            if (menu && menu->isVisible()) return menu;
        }
        return nullptr;
    }
    static QAction* Action(QMenu* menu, const QString& text) {
        for (QAction* action : menu->actions())
            if (action->text() == text) return action;
        return nullptr;
    }

    // A slot dragged onto another with the toolkit's automatic-drag data.
    static void DragOver(SourceClip* source, QWidget* target) {
        std::unique_ptr<QMimeData> mime(CreateControlDragData(source));
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
    }
    static void DragDrop(SourceClip* source, QWidget* target) {
        std::unique_ptr<QMimeData> mime(CreateControlDragData(source));
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, mime.get(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
    }
    static bool DropFiles(QWidget* target, const QStringList& files) {
        QMimeData mime;
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        mime.setUrls(urls);
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    std::vector<int> BlueSlots() {
        std::vector<int> blue;
        for (int i = 0; i < 25; ++i) {
            if (Slot(i)->BorderColor() == frmMain::kDropTargetBorder) blue.push_back(i);
            EXPECT_EQ(Slot(i)->BackColor(), Slot(i)->BorderColor()) << i;
        }
        return blue;
    }
    void ExpectCommands(bool outputs, bool import, bool exit) {
        EXPECT_EQ(form_->cmdPlay->Enabled(), outputs);
        EXPECT_EQ(form_->cmdWriteAVI->Enabled(), outputs);
        EXPECT_EQ(form_->cmdWriteXTL->Enabled(), outputs);
        EXPECT_EQ(form_->ImportAllowed, import);
        EXPECT_EQ(form_->cmdExit->Enabled(), exit);
    }

    // Runs `act` under a file-size limit: every write past `bytes` fails (EFBIG), as on a disk
    // that has filled up.
    static void WithFileSizeLimit(rlim_t bytes, const std::function<void()>& act) {
        struct rlimit saved {};
        ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
        struct rlimit limited = saved;
        limited.rlim_cur = bytes;
        const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
        act();
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previousHandler);
    }

    // The text of the one message box the window shows, which is then closed; "" when none.
    static QString TakeMessageBox() {
        QString text;
        int boxes = 0;
        for (QWidget* w : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(w);
            if (!box || !box->isVisible()) continue;
            ++boxes;
            text = box->text();
            box->close();
        }
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_LE(boxes, 1);
        return text;
    }

    // A file drag from another application as Qt's X11 backend delivers it: every drag brings
    // the same QMimeData object, and a drag that is refused or abandoned ends with a leave.
    void Offer(const QStringList& files) {
        QList<QUrl> urls;
        for (const QString& f : files) urls << QUrl::fromLocalFile(f);
        x11Mime_.setUrls(urls);
    }
    bool Over(QWidget* target) {
        const QPoint at(target->width() / 2, target->height() / 2);
        QDragEnterEvent enter(at, Qt::CopyAction, &x11Mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &enter);
        QDragMoveEvent move(at, Qt::CopyAction, &x11Mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &move);
        return move.isAccepted();
    }
    void Leave(QWidget* target) {
        QDragLeaveEvent leave;
        QCoreApplication::sendEvent(target, &leave);
    }
    bool Drop(QWidget* target) {
        const QPointF at(target->width() / 2, target->height() / 2);
        QDropEvent drop(at, Qt::CopyAction, &x11Mime_, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(target, &drop);
        return drop.isAccepted();
    }
    QMimeData x11Mime_;

    static inline QTemporaryDir* media_ = nullptr;
    std::unique_ptr<frmMain> form_;
};

}  // namespace frmmaintest

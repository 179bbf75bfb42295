// The window's right-click menu, on its free area and under a slot's own items: the show's
// choices beyond the grid, each group of items from a function of its own.
#include <QMenu>

#include "app/frmMain.h"

void frmMain::ShowMenuAt(const QPoint& globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ShowMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    BuildShowMenu(menu);
    menu->popup(globalPos);
}

void frmMain::BuildShowMenu(QMenu* menu) {
    AddMusicItems(menu);
    menu->addSeparator();
    AddStillMotionMenus(menu);
}

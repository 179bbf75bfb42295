#include "platform/toolkit/Screen.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace platform::toolkit {

namespace {
float g_twipsOverride = 0.0f;
bool g_ended = false;

float TwipsFromDpi(qreal dpi) {
    if (!(dpi > 0.0)) dpi = 96.0;
    return static_cast<float>(1440.0 / dpi);
}
}  // namespace

namespace Screen {
float TwipsPerPixelX() {
    if (g_twipsOverride > 0.0f) return g_twipsOverride;
    QScreen* screen = QGuiApplication::primaryScreen();
    return TwipsFromDpi(screen ? screen->logicalDotsPerInchX() : 96.0);
}

float TwipsPerPixelY() {
    if (g_twipsOverride > 0.0f) return g_twipsOverride;
    QScreen* screen = QGuiApplication::primaryScreen();
    return TwipsFromDpi(screen ? screen->logicalDotsPerInchY() : 96.0);
}

float Width() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<float>(screen->geometry().width()) * TwipsPerPixelX() : 0.0f;
}

float Height() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? static_cast<float>(screen->geometry().height()) * TwipsPerPixelY() : 0.0f;
}

void OverrideTwipsPerPixel(float twipsPerPixel) { g_twipsOverride = twipsPerPixel; }
}  // namespace Screen

namespace App {
QString EXEName() { return QFileInfo(QCoreApplication::applicationFilePath()).completeBaseName(); }
}  // namespace App

void DoEvents() {
    if (QCoreApplication::instance()) QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void End() {
    g_ended = true;
    for (QWidget* window : QApplication::topLevelWidgets()) window->hide();
    QCoreApplication::exit(0);
}

bool Ended() { return g_ended; }

void ResetEndedForTesting() { g_ended = false; }

void InitializeToolkit() {
    // DejaVu Sans is always installed (fonts-dejavu-core). Its glyphs are wide: at 7.5 pt
    // (10 px at 96 DPI) semi-condensed, "Numero di fotogrammi per immagine:" takes 171 of
    // the 173 pixels its 2595-twip label has, and every caption fits its button. Point sizes
    // follow the logical DPI as twips do, so the fit holds at any DPI.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(7.5);
    font.setStretch(QFont::SemiCondensed);
    QApplication::setFont(font);
}

}  // namespace platform::toolkit

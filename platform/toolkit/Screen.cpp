#include "platform/toolkit/Screen.h"

#include <QApplication>
#include <QFileInfo>
#include <QFont>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <algorithm>

namespace platform::toolkit {

namespace {
float g_twipsOverride = 0.0f;
float g_fitScale = 1.0f;
bool g_ended = false;

// What a window manager's frame takes around a client area, in pixels: a title bar and thin
// edges. The frame is not known before the window is shown.
constexpr int kFrameWidth = 8;
constexpr int kFrameHeight = 40;

float TwipsFromDpi(qreal dpi) {
    if (!(dpi > 0.0)) dpi = 96.0;
    return static_cast<float>(1440.0 / dpi);
}

float ScreenTwipsPerPixelX() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return TwipsFromDpi(screen ? screen->logicalDotsPerInchX() : 96.0);
}

float ScreenTwipsPerPixelY() {
    QScreen* screen = QGuiApplication::primaryScreen();
    return TwipsFromDpi(screen ? screen->logicalDotsPerInchY() : 96.0);
}

void ApplyDefaultFont() {
    // DejaVu Sans is always installed (fonts-dejavu-core). Its glyphs are wide: at 7.5 pt
    // (10 px at 96 DPI) semi-condensed, "Numero di fotogrammi per immagine:" takes 171 of
    // the 173 pixels its 2595-twip label has, and every caption fits its button. Point sizes
    // follow the logical DPI as twips do, so the fit holds at any DPI, and shrink with them.
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setStyleHint(QFont::SansSerif);
    font.setPointSizeF(7.5 * g_fitScale);
    font.setStretch(QFont::SemiCondensed);
    QApplication::setFont(font);
    // Before the event loop runs, Qt leaves the widgets that exist on the font they had.
    for (QWidget* widget : QApplication::allWidgets()) {
        QEvent changed(QEvent::ApplicationFontChange);
        QCoreApplication::sendEvent(widget, &changed);
    }
}
}  // namespace

namespace Screen {
float TwipsPerPixelX() {
    if (g_twipsOverride > 0.0f) return g_twipsOverride;
    return ScreenTwipsPerPixelX() / g_fitScale;
}

float TwipsPerPixelY() {
    if (g_twipsOverride > 0.0f) return g_twipsOverride;
    return ScreenTwipsPerPixelY() / g_fitScale;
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

void FitClientArea(float width, float height) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen || !(width > 0.0f) || !(height > 0.0f)) return;
    const QSize room = screen->availableGeometry().size() - QSize(kFrameWidth, kFrameHeight);
    const double designedWidth = width / ScreenTwipsPerPixelX();
    const double designedHeight = height / ScreenTwipsPerPixelY();
    const double scale =
        std::min({1.0, room.width() / designedWidth, room.height() / designedHeight});
    if (!(scale > 0.0) || float(scale) == g_fitScale) return;
    g_fitScale = static_cast<float>(scale);
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) ApplyDefaultFont();
}

float FitScale() { return g_fitScale; }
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

void InitializeToolkit() { ApplyDefaultFont(); }

}  // namespace platform::toolkit

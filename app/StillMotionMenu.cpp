// The show's still motion and framing in frmMain: "Movimento" and "Inquadratura" in the show's
// right-click menu, kept across runs, restored from a project and placed in every timeline the
// window builds.
#include <QActionGroup>
#include <QMenu>
#include <QRandomGenerator>
#include <QSettings>
#include <functional>

#include "app/frmMain.h"

using platform::editing::Framing;
using platform::editing::MotionMode;
using platform::editing::StillMotion;

namespace {

struct Choice {
    const char* text;
    MotionMode mode;
};
constexpr Choice kMotions[] = {{"Nessuno", MotionMode::None},
                               {"Zoom avanti", MotionMode::ZoomIn},
                               {"Zoom indietro", MotionMode::ZoomOut},
                               {"Panoramica", MotionMode::Pan},
                               {"Casuale", MotionMode::Random}};
struct FramingChoice {
    const char* text;
    Framing framing;
};
constexpr FramingChoice kFramings[] = {{"Adatta", Framing::Fit}, {"Riempi", Framing::Fill}};

// ~/.config/reelsmith/reelsmith.conf
const QString kSettingsName = QStringLiteral("reelsmith");

}  // namespace

void frmMain::LoadStillMotion() {
    QSettings settings(kSettingsName, kSettingsName);
    platform::editing::StillMotion motion;
    platform::editing::MotionModeFromName(settings.value("motion/mode").toString(), &motion.mode);
    platform::editing::FramingFromName(settings.value("motion/framing").toString(),
                                       &motion.framing);
    motion.seed = settings.value("motion/seed", 0u).toUInt();
    stillMotion_ = motion;
}

void frmMain::SetStillMotion(const StillMotion& motion) {
    stillMotion_ = motion;
    QSettings settings(kSettingsName, kSettingsName);
    settings.setValue("motion/mode", QString::fromLatin1(MotionModeName(motion.mode)));
    settings.setValue("motion/framing", QString::fromLatin1(FramingName(motion.framing)));
    settings.setValue("motion/seed", motion.seed);
}

namespace {

// A submenu of checkable choices, one of them checked; picking one calls pick with its value.
template <class Value, class Entry, std::size_t N>
void AddChoices(QMenu* menu, const char* title, const char* name, const Entry (&entries)[N],
                Value Entry::*value, Value current, bool enabled, QObject* context,
                const std::function<void(Value)>& pick) {
    QMenu* sub = menu->addMenu(QString::fromUtf8(title));
    sub->setObjectName(QString::fromLatin1(name));
    sub->setEnabled(enabled);
    auto* group = new QActionGroup(sub);
    for (const Entry& entry : entries) {
        QAction* action = sub->addAction(QString::fromUtf8(entry.text));
        action->setCheckable(true);
        action->setChecked(entry.*value == current);
        group->addAction(action);
        const Value chosen = entry.*value;
        QObject::connect(action, &QAction::triggered, context, [pick, chosen] { pick(chosen); });
    }
}

}  // namespace

void frmMain::AddStillMotionMenus(QMenu* menu) {
    // Changed only while the window takes edits, not while a preview or an export runs.
    const bool enabled = ImportAllowed;
    AddChoices<MotionMode>(menu, "Movimento", "MotionMenu", kMotions, &Choice::mode,
                           stillMotion_.mode, enabled, this, [this](MotionMode mode) {
                               StillMotion motion = stillMotion_;
                               motion.mode = mode;
                               // Each choice of "Casuale" is a new film; the project keeps it.
                               if (mode == MotionMode::Random)
                                   motion.seed = QRandomGenerator::global()->generate();
                               SetStillMotion(motion);
                           });
    AddChoices<Framing>(menu, "Inquadratura", "FramingMenu", kFramings, &FramingChoice::framing,
                        stillMotion_.framing, enabled, this, [this](Framing framing) {
                            StillMotion motion = stillMotion_;
                            motion.framing = framing;
                            SetStillMotion(motion);
                        });
}

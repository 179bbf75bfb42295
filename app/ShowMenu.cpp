// The window's right-click menu, on its free area, on the grid and under a slot's own items: the
// show's choices beyond the grid, each group of items from a function of its own. The transition
// and its length are kept across runs; a project file brings its own for its show.
#include <QActionGroup>
#include <QMenu>
#include <QSettings>

#include "app/frmMain.h"
#include "composition/modDexter.h"

namespace {

// Builds the right-click menu and puts a picked transition into effect. Opening the menu fills a
// fresh QMenu whose transition check marks are read from the window's current state, so nothing
// has to be kept in step while it is closed. A picked kind or length ends in SetTransitionChoice,
// which updates the fields, the combo box text and, when asked, the settings. The restore at load
// takes the same path without writing anything back.
constexpr double kLengths[] = {0.25, 0.5, 1.0, 2.0};
const char* const kSettingName = "transition/name";
const char* const kSettingSeconds = "transition/seconds";

// QSettings cannot be copied; returning the temporary relies on C++17's guaranteed elision, so
// this has to stay a single return expression.
QSettings WindowSettings() {
    return QSettings(QStringLiteral("reelsmith"), QStringLiteral("reelsmith"));
}

QString LengthText(double seconds) {
    return QLocale(QLocale::Italian).toString(seconds) + QStringLiteral(" s");
}

}  // namespace

void frmMain::ShowMenuAt(const QPoint& globalPos) {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("ShowMenu"));
    // popup returns at once, so the menu has to outlive this call; it then deletes itself on
    // closing instead of piling up among the window's children.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    BuildShowMenu(menu);
    menu->popup(globalPos);
}

void frmMain::BuildShowMenu(QMenu* menu) {
    AddTransitionItems(menu);
    menu->addSeparator();
    AddMusicItems(menu);
    menu->addSeparator();
    AddStillMotionMenus(menu);
}

void frmMain::AddTransitionItems(QMenu* menu) {
    QMenu* kinds = menu->addMenu(QStringLiteral("Transizione"));
    kinds->setObjectName(QStringLiteral("menuTransitions"));
    auto* kindGroup = new QActionGroup(kinds);
    // With no transition placed the combo box still shows the default's name, so its text counts
    // only when transitionPlaced_ is set; otherwise the empty name checks "Nessuna".
    const QString current =
        transitionPlaced_ && cmbTransitions ? cmbTransitions->Text() : QString();
    const auto addKind = [&](const QString& label, const QString& name) {
        QAction* action = kinds->addAction(label);
        action->setCheckable(true);
        action->setChecked(name.compare(current, Qt::CaseInsensitive) == 0);
        kindGroup->addAction(action);
        // The click comes after this function has returned, so name is captured by value, while
        // transitionSeconds_ is read at the click.
        QObject::connect(action, &QAction::triggered, this,
                         [this, name] { SetTransitionChoice(name, transitionSeconds_, true); });
    };
    addKind(QStringLiteral("Nessuna"), QString());
    for (const modDexter::TransitionEntry& entry : modDexter::TransitionCatalogue())
        addKind(QString::fromLatin1(entry.name), QString::fromLatin1(entry.name));

    QMenu* lengths = menu->addMenu(QStringLiteral("Durata transizione"));
    lengths->setObjectName(QStringLiteral("menuTransitionLength"));
    auto* lengthGroup = new QActionGroup(lengths);
    for (const double seconds : kLengths) {
        QAction* action = lengths->addAction(LengthText(seconds));
        action->setCheckable(true);
        // Exact comparison works because the four lengths are exact in binary; a restored length
        // such as 3.0 matches none and leaves them all unchecked.
        action->setChecked(seconds == transitionSeconds_);
        lengthGroup->addAction(action);
        QObject::connect(action, &QAction::triggered, this, [this, seconds] {
            SetTransitionChoice(
                transitionPlaced_ && cmbTransitions ? cmbTransitions->Text() : QString(), seconds,
                true);
        });
    }
}

void frmMain::SetTransitionChoice(const QString& name, double seconds, bool keep) {
    const modDexter::TransitionEntry* entry =
        name.isEmpty() ? nullptr : platform::editing::TransitionByName(name);
    transitionPlaced_ = entry != nullptr;
    // A zero or negative length keeps the present one.
    if (seconds > 0) transitionSeconds_ = seconds;
    // "Nessuna" shows the default transition's name again, as the window does at load.
    const QString text = entry
                             ? QString::fromLatin1(entry->name)
                             : modDexter::TransitionNameFromGuid(
                                   platform::editing::kDefaultTransition, QStringLiteral("EN-US"));
    if (cmbTransitions) cmbTransitions->SetText(text);
    if (!keep) return;
    QSettings settings = WindowSettings();
    // Cuts are stored as an empty name, not as the default's name on show, or the next run would
    // place that transition.
    settings.setValue(kSettingName, entry ? text : QString());
    settings.setValue(kSettingSeconds, transitionSeconds_);
}

void frmMain::RestoreTransitionChoice() {
    const QSettings settings = WindowSettings();
    const double seconds = settings.value(kSettingSeconds, transitionSeconds_).toDouble();
    SetTransitionChoice(settings.value(kSettingName).toString(),
                        seconds > 0 && seconds <= 5.0 ? seconds : transitionSeconds_, false);
}

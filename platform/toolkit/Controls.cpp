/*
 * Gives each control the behaviour it adds to its Qt base widget. Constructors settle focus and
 * tab-stop state and, for the button and the scroll bar, connect Qt signals to the std::function
 * handlers. Those handlers are tested when the signal arrives, so they can be assigned or cleared
 * after construction. Controls that paint themselves store their state and call update(); the
 * drawing is worked out later, in paintEvent, from the size the control has then. Colours are
 * applied through the widget's palette.
 */
#include "platform/toolkit/Controls.h"

#include <QImage>
#include <QKeyEvent>
#include <QPainter>
#include <QPalette>
#include <QStyle>
#include <cmath>

namespace platform::toolkit {

namespace {
void SetBackground(QWidget* widget, std::uint32_t color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, ColorFromOle(color));
    widget->setPalette(palette);
    // A child widget lets its parent's background show unless it fills its own, so the palette
    // colour alone would not appear.
    widget->setAutoFillBackground(true);
}

// One line fitted into `width` pixels: "…" in its middle, the part from its last "." whole.
// elidedText measures in fractions of a pixel, so each result is checked in whole pixels, with
// less room until it fits.
QString ElideLineMiddle(const QFontMetrics& metrics, const QString& line, int width) {
    if (metrics.horizontalAdvance(line) <= width) return line;
    const qsizetype dot = line.lastIndexOf(QLatin1Char('.'));
    // For "clip.01.avi" the suffix is ".avi" and the stem "clip.01". The test is dot > 0, so a
    // name that merely begins with its last dot, such as ".profile", has no suffix and can be
    // shortened anywhere.
    const QString suffix = dot > 0 ? line.mid(dot) : QString();
    const QString stem = line.left(line.size() - suffix.size());
    for (int room = width - metrics.horizontalAdvance(suffix); room > 0; --room) {
        const QString shortStem = metrics.elidedText(stem, Qt::ElideMiddle, room);
        // Without an ellipsis the result is not a shortened stem, so this loop gives up and the
        // whole line is shortened below.
        if (!shortStem.contains(QChar(0x2026))) break;
        if (metrics.horizontalAdvance(shortStem + suffix) <= width) return shortStem + suffix;
    }
    // No room beside the extension: the line is shortened as a whole.
    for (int room = width; room > 0; --room) {
        const QString shortLine = metrics.elidedText(line, Qt::ElideMiddle, room);
        if (metrics.horizontalAdvance(shortLine) <= width) return shortLine;
    }
    // A width of 0 or less skips both loops, and nothing of the line is shown.
    return {};
}
}  // namespace

CommandButton::CommandButton(QWidget* parent) : Control(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAutoDefault(false);
    connect(this, &QPushButton::clicked, this, [this] {
        if (Click) Raise([this] { Click(); });
    });
}

ComboBox::ComboBox(QWidget* parent) : Control(parent) {
    setEditable(true);
    // Otherwise Enter in the edit field would add the typed text to the list as a new item.
    setInsertPolicy(QComboBox::NoInsert);
}

void ComboBox::SetText(const QString& text) { setEditText(text); }

void ComboBox::AddItem(const QString& item) {
    // QComboBox selects the first item added to an empty list; the text must not change.
    const QString text = currentText();
    const int index = currentIndex();
    addItem(item);
    // Clearing the selection also clears the edit field, so the saved text must be written back
    // after this step, not before it.
    if (index < 0) setCurrentIndex(-1);
    setEditText(text);
}

TextBox::TextBox(QWidget* parent) : Control(parent) {}

Label::Label(QWidget* parent) : Control(parent) {
    setFocusPolicy(Qt::NoFocus);
    SetTabStop(false);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void Label::SetBackColor(std::uint32_t color) { SetBackground(this, color); }

void Label::SetElideMiddle(bool elide) {
    elideMiddle_ = elide;
    update();
}

QString Label::ShownText() const {
    if (!elideMiddle_) return text();
    const QFontMetrics metrics(font());
    const int width = contentsRect().width();
    QStringList lines = text().split(QLatin1Char('\n'));
    // Each line is fitted separately, so each has the full width and keeps its own extension; a
    // short line beside a long one stays as it is.
    for (QString& line : lines) line = ElideLineMiddle(metrics, line, width);
    return lines.join(QLatin1Char('\n'));
}

void Label::paintEvent(QPaintEvent* event) {
    if (!elideMiddle_) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), ShownText(), foregroundRole());
}

void Label::SetForeColor(std::uint32_t color) {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, ColorFromOle(color));
    setPalette(palette);
}

HScrollBar::HScrollBar(QWidget* parent) : Control(parent) {
    setOrientation(Qt::Horizontal);
    // Scroll depends on tracking: without it valueChanged would wait for the release of the thumb.
    setTracking(true);
    connect(this, &QScrollBar::valueChanged, this, [this](int) {
        // The slider counts as down from the press on the thumb to its release, so a drag raises
        // Scroll for each new value and holds Change back. Outside a drag any new value raises
        // Change, including one set in code through SetValue.
        if (isSliderDown()) {
            if (Scroll) Raise([this] { Scroll(); });
        } else if (Change) {
            Raise([this] { Change(); });
        }
    });
    // Pressed at 20 and released at 35, the thumb gives one Change at the release. Dragged to 35
    // and back to 20 before the release, it gives Scroll calls but no Change.
    connect(this, &QScrollBar::sliderPressed, this, [this] { valueAtPress_ = value(); });
    connect(this, &QScrollBar::sliderReleased, this, [this] {
        if (value() != valueAtPress_ && Change) Raise([this] { Change(); });
    });
}

void HScrollBar::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
        case Qt::Key_Right:
        case Qt::Key_Up:
            // triggerAction keeps the value within the range and emits valueChanged if it moved,
            // which is how a key reaches Change. At the end of the range the value stays and no
            // handler runs.
            triggerAction(SliderSingleStepAdd);
            event->accept();
            return;
        case Qt::Key_Left:
        case Qt::Key_Down:
            triggerAction(SliderSingleStepSub);
            event->accept();
            return;
        default:
            Control::keyPressEvent(event);
    }
}

Image::Image(QWidget* parent) : Control(parent) {
    setFocusPolicy(Qt::NoFocus);
    SetTabStop(false);
}

void Image::SetPicture(const QPixmap& picture) {
    picture_ = picture;
    update();
}

void Image::paintEvent(QPaintEvent*) {
    if (picture_.isNull()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // A 200x100 picture in a 100x100 control becomes 100x50 and is drawn at (0, 25), centred in
    // the height left over. Pictures smaller than the control are enlarged by the same rule.
    const QSize fitted = picture_.size().scaled(size(), Qt::KeepAspectRatio);
    const QRect target(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2),
                       fitted);
    painter.drawPixmap(target, picture_);
}

HRESULT LoadPicture(const QString& path, QPixmap* picture) {
    if (!picture) return E_POINTER;
    if (path.isEmpty()) {
        *picture = QPixmap();
        return S_OK;
    }
    // Read through QImage: QPixmap::load answers from its cache by path, size and time, so a
    // thumbnail file rewritten within the same second would show the previous picture.
    QImage image;
    if (!image.load(path)) return E_FAIL;
    *picture = QPixmap::fromImage(image);
    return S_OK;
}

Frame::Frame(QWidget* parent) : Control(parent) {
    setFrameShape(QFrame::NoFrame);
    setFocusPolicy(Qt::NoFocus);
    SetTabStop(false);
}

void Frame::SetBackColor(std::uint32_t color) { SetBackground(this, color); }

ProgressBar::ProgressBar(QWidget* parent) : Control(parent) {
    // Tenths of a percent, so a fractional Value still moves the bar.
    setRange(0, 1000);
    setValue(0);
    setTextVisible(false);
    setFocusPolicy(Qt::NoFocus);
    SetTabStop(false);
}

HRESULT ProgressBar::SetValue(float value) {
    // Written as a negated range test because every comparison with NaN is false: NaN is refused
    // here, while "value < Min() || value > Max()" would let it through.
    if (!(value >= Min() && value <= Max())) return E_INVALIDARG;
    value_ = value;
    // 33.37 puts the bar at 334 of 1000. Only the bar is rounded; value_ keeps the number as
    // given.
    setValue(static_cast<int>(std::lround(double(value) * 10.0)));
    return S_OK;
}

}  // namespace platform::toolkit

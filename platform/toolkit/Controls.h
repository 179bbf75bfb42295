// The control kinds of the toolkit: command button, combo box, text box, label, horizontal
// scroll bar, image, frame and the progress bar. Each is a real Qt widget placed in twips; the
// Q_PROPERTYs and Q_INVOKABLEs are what late binding reaches by name. Window thread only.
#pragma once

#include <QComboBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QWidget>

#include "platform/toolkit/Control.h"

namespace platform::toolkit {

class CommandButton : public Control<QPushButton> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "CommandButton")
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

  public:
    explicit CommandButton(QWidget* parent);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }

    std::function<void()> Click;
};

// An editable text field with a drop-down list, unsorted.
class ComboBox : public Control<QComboBox> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "ComboBox")
    Q_PROPERTY(QString Text READ Text WRITE SetText)
    Q_PROPERTY(int ListCount READ ListCount)

  public:
    explicit ComboBox(QWidget* parent);
    QString Text() const { return currentText(); }
    void SetText(const QString& text);
    int ListCount() const { return count(); }
    // Appends an item; neither selects it nor changes the text.
    Q_INVOKABLE void AddItem(const QString& item);
    Q_INVOKABLE QString List(int index) const { return itemText(index); }
};

class TextBox : public Control<QLineEdit> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "TextBox")
    Q_PROPERTY(QString Text READ Text WRITE SetText)

  public:
    explicit TextBox(QWidget* parent);
    QString Text() const { return text(); }
    void SetText(const QString& text) { setText(text); }
};

class Label : public Control<QLabel> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "Label")
    Q_PROPERTY(QString Caption READ Caption WRITE SetCaption)

  public:
    explicit Label(QWidget* parent);
    QString Caption() const { return text(); }
    void SetCaption(const QString& caption) { setText(caption); }
    void SetBackColor(std::uint32_t color);
    void SetForeColor(std::uint32_t color);
    // A line wider than the label is shown shortened by "…" in its middle, with the part from
    // its last "." (a file name's extension) kept whole; Caption stays the whole text.
    void SetElideMiddle(bool elide);
    // The lines as the label paints them.
    QString ShownText() const;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    bool elideMiddle_ = false;
};

class HScrollBar : public Control<QScrollBar> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "HScrollBar")
    Q_PROPERTY(int Value READ Value WRITE SetValue)
    Q_PROPERTY(int Min READ Min WRITE SetMin)
    Q_PROPERTY(int Max READ Max WRITE SetMax)

  public:
    explicit HScrollBar(QWidget* parent);
    std::int16_t Value() const { return static_cast<std::int16_t>(value()); }
    void SetValue(int value) { setValue(value); }
    int Min() const { return minimum(); }
    void SetMin(int min) { setMinimum(min); }
    int Max() const { return maximum(); }
    void SetMax(int max) { setMaximum(max); }
    void SetSmallChange(int change) { setSingleStep(change); }
    void SetLargeChange(int change) { setPageStep(change); }

    // Change: the value changed (arrow or page click, key, end of a thumb drag).
    // Scroll: repeatedly while the thumb is dragged.
    std::function<void()> Change;
    std::function<void()> Scroll;

  protected:
    // Right and Up raise the value by SmallChange, Left and Down lower it. (Qt's scroll bars
    // invert the arrow keys; every other key and the wheel keep Qt's handling.)
    void keyPressEvent(QKeyEvent* event) override;

  private:
    int valueAtPress_ = 0;
};

// A picture holder. The picture is shown scaled into the control with its aspect ratio kept.
class Image : public Control<QWidget> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "Image")

  public:
    explicit Image(QWidget* parent);
    const QPixmap& Picture() const { return picture_; }
    void SetPicture(const QPixmap& picture);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QPixmap picture_;
};

// Loads a picture file. An empty path gives an empty picture; a file that cannot be read as a
// picture fails and leaves *picture unchanged.
HRESULT LoadPicture(const QString& path, QPixmap* picture);

// A container: its children are placed in its coordinates and clipped by it.
class Frame : public Control<QFrame> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "Frame")

  public:
    explicit Frame(QWidget* parent);
    void SetBackColor(std::uint32_t color);
};

// MSComctlLib.ProgressBar: a single-precision Value within Min..Max (0..100).
class ProgressBar : public Control<QProgressBar> {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "ProgressBar")
    Q_PROPERTY(float Value READ Value WRITE SetValue)

  public:
    explicit ProgressBar(QWidget* parent);
    float Value() const { return value_; }
    // E_INVALIDARG for a value outside Min..Max (or not a number); Value stays unchanged.
    HRESULT SetValue(float value);
    float Min() const { return 0.0f; }
    float Max() const { return 100.0f; }

  private:
    float value_ = 0.0f;
};

}  // namespace platform::toolkit

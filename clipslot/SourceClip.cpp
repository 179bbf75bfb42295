#include "clipslot/SourceClip.h"

#include <QPixmap>
#include <QStringList>
#include <cfenv>
#include <cmath>
#include <limits>

#include "composition/modDexter.h"
#include "output/modGeneral.h"
#include "platform/editing/media/MediaDet.h"
#include "platform/system/LocalPath.h"
#include "platform/system/SystemCalls.h"
#include "platform/toolkit/Screen.h"

using namespace platform;
using namespace platform::toolkit;

namespace {

// Writes a twips value only when it differs from the control's current one, so a pass that
// finds everything in place moves and repaints nothing. False when the write fails.
bool PutIfDiffers(ControlBase* control, float (ControlBase::*get)() const,
                  HRESULT (ControlBase::*set)(float), float target) {
    if ((control->*get)() == target) return true;
    return SUCCEEDED((control->*set)(target));
}

// Leading and trailing spaces removed (spaces only, as names may hold other blanks).
QString TrimSpaces(const QString& text) {
    qsizetype begin = 0, end = text.size();
    while (begin < end && text.at(begin) == QLatin1Char(' ')) ++begin;
    while (end > begin && text.at(end - 1) == QLatin1Char(' ')) --end;
    return text.mid(begin, end - begin);
}

// Nearest whole number, halves to even; false outside the 32-bit integer range.
bool RoundToLong(double value, double* rounded) {
    if (!std::isfinite(value)) return false;
    const double r = std::nearbyint(value);  // the default rounding mode rounds half to even
    if (r < double(std::numeric_limits<std::int32_t>::min()) ||
        r > double(std::numeric_limits<std::int32_t>::max())) {
        return false;
    }
    *rounded = r;
    return true;
}

// A dot inside the file's own name (not only in front of it, as a hidden file's) starts an
// extension.
bool HasExtension(const QString& path) {
    const QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
    qsizetype first = 0;
    while (first < name.size() && name.at(first) == QLatin1Char('.')) ++first;
    return name.indexOf(QLatin1Char('.'), first) > 0;
}

}  // namespace

SourceClip::SourceClip(QWidget* parent) : UserControl(parent) {
    // The designed composition; the layout pass recomputes every position from the size.
    SetBackColor(0x00FFFFFFu);
    fraFixture = new Frame(this);
    fraFixture->SetName(QStringLiteral("fraFixture"));
    fraFixture->SetBackColor(0x00FFFFFFu);
    fraFixture->SetTabIndex(0);
    fraFixture->Move(0, 0, 1815, 2115);

    lblClipName = new Label(fraFixture);
    lblClipName->SetName(QStringLiteral("lblClipName"));
    lblClipName->SetBackColor(vbWindowBackground);
    lblClipName->SetForeColor(0x000000FFu);
    lblClipName->SetTabIndex(1);
    lblClipName->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    // A long name keeps its start and its extension in sight.
    lblClipName->SetElideMiddle(true);
    lblClipName->Move(0, 1890, 1815, 255);

    imgSourceClip = new Image(fraFixture);
    imgSourceClip->SetName(QStringLiteral("imgSourceClip"));
    imgSourceClip->Move(30, 150, 1695, 1695);

    Move(0, 0, 1860, 2145);

    // All four surfaces take file drags and answer alike.
    for (ControlBase* surface :
         {static_cast<ControlBase*>(this), static_cast<ControlBase*>(fraFixture),
          static_cast<ControlBase*>(lblClipName), static_cast<ControlBase*>(imgSourceClip)}) {
        surface->SetOLEDropMode(vbOLEDropManual);
        surface->OLEDragOver = [this](DataObject& data, std::int32_t& effect, std::int32_t,
                                      std::int32_t, float, float,
                                      std::int32_t) { HandleFileDragOver(data, effect); };
        surface->OLEDragDrop = [this](DataObject& data, std::int32_t&, std::int32_t, std::int32_t,
                                      float, float) { HandleFileDrop(data); };
    }
}

void SourceClip::SetBorderColor(std::uint32_t RHS) {
    borderColor_ = RHS;
    if (BackColor() != RHS) SetBackColor(RHS);
}

void SourceClip::SetBorderStyle(std::int32_t RHS) {
    borderStyle_ = RHS;
    if (RHS == 0 && borderSize_ != 0.0f) SetBorderSize(0.0f);
}

void SourceClip::SetBorderSize(float RHS) {
    double rounded = 0.0;
    if (!RoundToLong(RHS, &rounded)) return;
    borderSize_ = static_cast<float>(rounded);
    if (RHS == 0.0f && borderStyle_ != 0) SetBorderStyle(0);
    LayoutPass();
}

void SourceClip::SetShowMediaInfo(bool RHS) {
    showMediaInfo_ = RHS;
    lblClipName->SetVisible(RHS);
    LayoutPass();
}

QString SourceClip::NewThumbnailFile() {
    return sys::NewPrivateTempFile(App::EXEName(), QStringLiteral(".bmp"));
}

QPixmap SourceClip::MakeThumbnail(const QString& name) const {
    // Leave at once on any failure: no picture.
    std::shared_ptr<editing::IMediaDet> detector = editing::CreateMediaDet();
    if (!detector || FAILED(detector->put_Filename(name))) return {};
    // In the screen's device pixels, so that the picture is sharp on a scaled screen.
    const double ratio = imgSourceClip->devicePixelRatioF();
    double width = 0.0, height = 0.0;
    if (!RoundToLong(ratio * imgSourceClip->Height() / Screen::TwipsPerPixelY(), &height))
        return {};
    if (!RoundToLong(ratio * imgSourceClip->Width() / Screen::TwipsPerPixelX(), &width)) return {};
    // No private temp folder: no thumbnail is written anywhere else.
    const QString thumbnail = NewThumbnailFile();
    if (thumbnail.isEmpty()) return {};
    QPixmap picture;
    if (FAILED(
            detector->WriteBitmapBits(0.0, std::int32_t(width), std::int32_t(height), thumbnail)) ||
        FAILED(LoadPicture(thumbnail, &picture))) {
        picture = QPixmap();
    }
    sys::DeletePermanently(thumbnail);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void SourceClip::SetMediaFile(const QString& RHS) {
    QString name = RHS;
    bool cancel = false;
    if (Import) Raise([&] { Import(name, cancel); });
    if (cancel) return;

    const QString previous = mediaFile_;
    mediaFile_ = name;
    if (MediaAssigned) Raise([&] { MediaAssigned(previous, mediaFile_); });
    // The slot shows the file it now holds: its name always, and an empty image when it has no
    // picture or none can be made (a refused size, a decode that fails), never the previous
    // file's picture.
    imgSourceClip->SetPicture(modDexter::HasVideoStream(name) ? MakeThumbnail(name) : QPixmap());

    const qsizetype slash = name.lastIndexOf(QLatin1Char('/'));
    // A byte of the name that is no text (not UTF-8) shows as U+FFFD.
    const QString text = slash < 0
                             ? QString()
                             : sys::LocalPathDisplayText(TrimSpaces(name.mid(slash + 1).toLower()));
    lblClipName->SetCaption(text);
    const QString tip = pathInToolTips_ ? sys::LocalPathDisplayText(name) : text;
    lblClipName->SetToolTipText(tip);
    imgSourceClip->SetToolTipText(tip);
    UpdateAccessibleName();
}

void SourceClip::UpdateAccessibleName() {
    const QString name = mediaFile_.isEmpty() ? QStringLiteral("vuota") : lblClipName->Caption();
    setAccessibleName(QStringLiteral("Clip %1: %2").arg(Index() + 1).arg(name));
}

void SourceClip::LayoutPass() {
    const float t = Screen::TwipsPerPixelX() * borderSize_;
    const float sLeft = ScaleLeft(), sTop = ScaleTop();
    const float sWidth = ScaleWidth(), sHeight = ScaleHeight();
    // A failed write (a border wider than the slot, an overflow) ends the pass there.
    if (!PutIfDiffers(fraFixture, &ControlBase::Top, &ControlBase::SetTop, sTop + t)) return;
    if (!PutIfDiffers(fraFixture, &ControlBase::Left, &ControlBase::SetLeft, sLeft + t)) return;
    if (!PutIfDiffers(fraFixture, &ControlBase::Width, &ControlBase::SetWidth, sWidth - 2 * t))
        return;
    if (!PutIfDiffers(fraFixture, &ControlBase::Height, &ControlBase::SetHeight, sHeight - 2 * t))
        return;

    // Image and label are sized from the whole inner rectangle; the frame clips the rest.
    ControlBase* image = imgSourceClip;
    ControlBase* label = lblClipName;
    if (!lblClipName->Visible()) {
        if (!PutIfDiffers(image, &ControlBase::Top, &ControlBase::SetTop, sTop)) return;
        if (!PutIfDiffers(image, &ControlBase::Left, &ControlBase::SetLeft, sLeft)) return;
        if (!PutIfDiffers(image, &ControlBase::Width, &ControlBase::SetWidth, sWidth)) return;
        PutIfDiffers(image, &ControlBase::Height, &ControlBase::SetHeight, sHeight);
        return;
    }
    if (!PutIfDiffers(image, &ControlBase::Top, &ControlBase::SetTop, sTop)) return;
    if (!PutIfDiffers(image, &ControlBase::Left, &ControlBase::SetLeft, sLeft)) return;
    if (!PutIfDiffers(image, &ControlBase::Width, &ControlBase::SetWidth, sWidth)) return;
    if (!PutIfDiffers(image, &ControlBase::Height, &ControlBase::SetHeight, 0.75f * sHeight))
        return;
    const float labelTop = image->Top() + image->Height() + 60.0f;
    if (!PutIfDiffers(label, &ControlBase::Top, &ControlBase::SetTop, labelTop)) return;
    if (!PutIfDiffers(label, &ControlBase::Left, &ControlBase::SetLeft, sLeft)) return;
    if (!PutIfDiffers(label, &ControlBase::Width, &ControlBase::SetWidth, sWidth)) return;
    PutIfDiffers(label, &ControlBase::Height, &ControlBase::SetHeight,
                 sHeight - (image->Height() + 60.0f));
}

bool SourceClip::Accepts(const QString& path) const {
    QString filter = filter_;
    if (filter.isEmpty()) filter = QString::fromLatin1(kDefaultFilter);
    const QString lowerPath = path.toLower();
    for (const QString& fragment : filter.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        if (lowerPath.contains(fragment.toLower())) return true;
    }
    return AcceptUnnamedKind && !HasExtension(path) && AcceptUnnamedKind(path);
}

void SourceClip::HandleFileDragOver(DataObject& data, std::int32_t& effect) {
    effect = vbDropEffectNone;
    for (std::int32_t i = 1; i <= data.Files().Count(); ++i) {
        QString file;
        if (FAILED(data.Files().Item(i, &file))) return;
        if (!Accepts(file)) continue;
        effect = vbDropEffectCopy;
        // The drop reads file 1: narrow the drag's own list to the file that matched.
        data.Files().Clear();
        data.Files().Add(file);
        return;
    }
}

void SourceClip::HandleFileDrop(DataObject& data) {
    QString file;
    if (FAILED(data.Files().Item(1, &file))) return;
    if (!FilesDropped) {
        SetMediaFile(file);
        return;
    }
    // The kept file first, then the drag's other files the slot takes, in the drag's order.
    QStringList files{file};
    bool passedKept = false;
    for (const QString& offered : data.OfferedFiles()) {
        if (!passedKept && offered == file) {
            passedKept = true;
        } else if (Accepts(offered)) {
            files.append(offered);
        }
    }
    Raise([&] { FilesDropped(files); });
}

HRESULT SourceClip::GetByDispId(std::int32_t dispId, QVariant* value) const {
    if (!value) return E_POINTER;
    switch (dispId) {
        case DISPID_BorderColor:
            *value = QVariant::fromValue(borderColor_);
            return S_OK;
        case DISPID_BorderStyle:
            *value = borderStyle_;
            return S_OK;
        case DISPID_BorderSize:
            *value = borderSize_;
            return S_OK;
        case DISPID_Filter:
            *value = filter_;
            return S_OK;
        case DISPID_MediaFile:
            *value = mediaFile_;
            return S_OK;
        case DISPID_ShowMediaInfo:
            *value = showMediaInfo_;
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

HRESULT SourceClip::PutByDispId(std::int32_t dispId, const QVariant& value) {
    bool ok = true;
    switch (dispId) {
        case DISPID_BorderColor: {
            const qlonglong color = value.toLongLong(&ok);
            if (!ok || color < std::numeric_limits<std::int32_t>::min() ||
                color > qlonglong(std::numeric_limits<std::uint32_t>::max())) {
                return E_INVALIDARG;
            }
            SetBorderColor(static_cast<std::uint32_t>(color));
            return S_OK;
        }
        case DISPID_BorderStyle: {
            const int style = value.toInt(&ok);
            if (!ok) return E_INVALIDARG;
            SetBorderStyle(style);
            return S_OK;
        }
        case DISPID_BorderSize: {
            const float size = value.toFloat(&ok);
            if (!ok) return E_INVALIDARG;
            SetBorderSize(size);
            return S_OK;
        }
        case DISPID_Filter:
            if (!value.canConvert<QString>()) return E_INVALIDARG;
            SetFilter(value.toString());
            return S_OK;
        case DISPID_MediaFile:
            if (!value.canConvert<QString>()) return E_INVALIDARG;
            SetMediaFile(value.toString());
            return S_OK;
        case DISPID_ShowMediaInfo:
            if (!value.canConvert<bool>()) return E_INVALIDARG;
            SetShowMediaInfo(value.toBool());
            return S_OK;
        default:
            return E_INVALIDARG;
    }
}

void SourceClip::UserControl_InitProperties() {
    if (Ambient().UserMode) return;
    SetBorderColor(kDefaultBorderColor);
    SetBorderSize(kDefaultBorderSize);
    SetBorderStyle(kDefaultBorderStyle);
    SetFilter(QString::fromLatin1(kDefaultFilter));
    SetMediaFile(QString());
    SetShowMediaInfo(kDefaultShowMediaInfo);
}

void SourceClip::UserControl_ReadProperties(const PropertyBag& bag) {
    // Each key is applied at once; a value that does not convert ends the read there.
    QVariant value = bag.ReadProperty(QStringLiteral("MediaFile"), QString());
    if (!value.canConvert<QString>()) return;
    SetMediaFile(value.toString());

    value = bag.ReadProperty(QStringLiteral("Filter"), QString::fromLatin1(kDefaultFilter));
    if (!value.canConvert<QString>()) return;
    SetFilter(value.toString());

    bool ok = false;
    value = bag.ReadProperty(QStringLiteral("BorderColor"), qlonglong(kDefaultBorderColor));
    const qlonglong color = value.toLongLong(&ok);
    if (!ok || color < std::numeric_limits<std::int32_t>::min() ||
        color > qlonglong(std::numeric_limits<std::uint32_t>::max())) {
        return;
    }
    SetBorderColor(static_cast<std::uint32_t>(color));

    value = bag.ReadProperty(QStringLiteral("BorderSize"), kDefaultBorderSize);
    const float size = value.toFloat(&ok);
    if (!ok) return;
    SetBorderSize(size);

    value = bag.ReadProperty(QStringLiteral("ShowMediaInfo"), kDefaultShowMediaInfo);
    if (!value.canConvert<bool>()) return;
    SetShowMediaInfo(value.toBool());

    value = bag.ReadProperty(QStringLiteral("BorderStyle"), kDefaultBorderStyle);
    const int style = value.toInt(&ok);
    if (!ok) return;
    SetBorderStyle(style);
}

void SourceClip::UserControl_WriteProperties(PropertyBag& bag) {
    if (Ambient().UserMode) return;
    bag.WriteProperty(QStringLiteral("Filter"), filter_, QString::fromLatin1(kDefaultFilter));
    bag.WriteProperty(QStringLiteral("MediaFile"), mediaFile_, QString());
    bag.WriteProperty(QStringLiteral("BorderColor"), qlonglong(borderColor_),
                      qlonglong(kDefaultBorderColor));
    bag.WriteProperty(QStringLiteral("BorderSize"), borderSize_, kDefaultBorderSize);
    bag.WriteProperty(QStringLiteral("BorderStyle"), borderStyle_, kDefaultBorderStyle);
    bag.WriteProperty(QStringLiteral("ShowMediaInfo"), showMediaInfo_, kDefaultShowMediaInfo);
}

// SourceClip: one cell of the clip grid. It holds one media file name, shows a thumbnail of its
// first frame and the file's name inside a coloured border, takes files dropped from the file
// manager through its Filter list, and asks its host through Import before it takes a file.
//
// The border is not drawn: the frame is inset from the surface, and the ring between them shows
// the surface's background, which is the BorderColor. Lives on the window's thread.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

#include "platform/toolkit/Controls.h"
#include "platform/toolkit/UserControl.h"

class SourceClip : public platform::toolkit::UserControl {
    Q_OBJECT
    Q_CLASSINFO("TypeName", "SourceClip")
    Q_PROPERTY(uint BorderColor READ BorderColor WRITE SetBorderColor)
    Q_PROPERTY(int BorderStyle READ BorderStyle WRITE SetBorderStyle)
    Q_PROPERTY(float BorderSize READ BorderSize WRITE SetBorderSize)
    Q_PROPERTY(QString Filter READ Filter WRITE SetFilter)
    Q_PROPERTY(QString MediaFile READ MediaFile WRITE SetMediaFile)
    Q_PROPERTY(bool ShowMediaInfo READ ShowMediaInfo WRITE SetShowMediaInfo)

  public:
    // Dispatch identifiers of the control's interface.
    static constexpr std::int32_t DISPID_ShowMediaInfo = 0x68030000;
    static constexpr std::int32_t DISPID_MediaFile = 0x68030001;
    static constexpr std::int32_t DISPID_Filter = 0x68030002;
    static constexpr std::int32_t DISPID_BorderSize = 0x68030003;
    static constexpr std::int32_t DISPID_BorderStyle = 0x68030004;
    static constexpr std::int32_t DISPID_BorderColor = 0x68030005;
    static constexpr std::int32_t DISPID_Import = 1;

    static constexpr const char* kDefaultFilter = ".avi;.mov;.mpg;.mpeg;.bmp;.jpg;.jpeg;.gif";
    static constexpr std::uint32_t kDefaultBorderColor = 0;
    static constexpr std::int32_t kDefaultBorderStyle = 1;
    static constexpr float kDefaultBorderSize = 5.0f;
    static constexpr bool kDefaultShowMediaInfo = true;

    explicit SourceClip(QWidget* parent);

    // Getters return the stored values, never values read back from the constituent controls.
    std::uint32_t BorderColor() const { return borderColor_; }
    void SetBorderColor(std::uint32_t RHS);
    // 0 none, 1 fixed single. 0 also zeroes BorderSize.
    std::int32_t BorderStyle() const { return borderStyle_; }
    void SetBorderStyle(std::int32_t RHS);
    // Pixels, stored rounded half to even; a value beyond the 32-bit integer range is refused.
    // Exactly 0 also sets BorderStyle 0. Every accepted value runs the layout pass.
    float BorderSize() const { return borderSize_; }
    void SetBorderSize(float RHS);
    QString Filter() const { return filter_; }
    void SetFilter(const QString& RHS) { filter_ = RHS; }
    // Raises Import first; a cancelled import changes nothing. Otherwise stores the name, shows
    // the thumbnail (files with a video stream; an empty image when none can be made) and the
    // name.
    QString MediaFile() const { return mediaFile_; }
    void SetMediaFile(const QString& RHS);
    bool ShowMediaInfo() const { return showMediaInfo_; }
    void SetShowMediaInfo(bool RHS);

    // The interface by dispatch identifier. E_INVALIDARG for an unknown identifier.
    platform::HRESULT GetByDispId(std::int32_t dispId, QVariant* value) const;
    platform::HRESULT PutByDispId(std::int32_t dispId, const QVariant& value);

    // Import(bstrFileName, Cancel): raised before the slot takes a file. The handler may set
    // Cancel to refuse it, or replace the name.
    std::function<void(QString& bstrFileName, bool& Cancel)> Import;
    // Raised once an assignment is accepted and the name stored, before the thumbnail is made:
    // the host's chance to start work for the new file (or to drop work for the old one).
    // `previous` is the name the slot held before.
    std::function<void(const QString& previous, const QString& name)> MediaAssigned;
    // Raised by a file drop instead of the slot's own assignment, when set: every file of the
    // drag the slot takes, in the drag's order, the one the drag-over kept first. The host
    // places them. Unset, the slot assigns that first file itself.
    std::function<void(const QStringList& files)> FilesDropped;

    // The window's choice: the picture's and the name's tooltips show the file's full path
    // rather than its name text.
    void SetPathInToolTips(bool path) { pathInToolTips_ = path; }

    // Places frame, image and label from the size, the border and the label's visibility,
    // writing only values that differ.
    void LayoutPass();

    // Asked during a file drag for a file whose name has no extension, so no Filter fragment
    // can name its kind (a file the desktop typed by its content): true takes it as if a
    // fragment matched. Unset, such a file is judged by the Filter alone.
    std::function<bool(const QString& path)> AcceptUnnamedKind;

    // File drags (from all four surfaces): answers copy for the first file of the drag whose
    // path holds a Filter fragment (or that AcceptUnnamedKind takes) and narrows the drag's
    // list to it; the drop takes file 1.
    void HandleFileDragOver(platform::toolkit::DataObject& data, std::int32_t& effect);
    void HandleFileDrop(platform::toolkit::DataObject& data);
    // Whether a file drag may bring this path: it holds one of the Filter's fragments (the
    // default list when Filter is empty) without regard to case, or AcceptUnnamedKind takes it.
    bool Accepts(const QString& path) const;

    // A new thumbnail file for one assignment, its own even among windows of other processes:
    // the private temp folder, the executable's base name, a unique part and ".bmp"; empty when
    // there is no temp folder. The caller removes it.
    static QString NewThumbnailFile();

    platform::toolkit::Frame* fraFixture;
    platform::toolkit::Label* lblClipName;
    platform::toolkit::Image* imgSourceClip;

  protected:
    void UserControl_InitProperties() override;
    void UserControl_ReadProperties(const platform::toolkit::PropertyBag& bag) override;
    void UserControl_WriteProperties(platform::toolkit::PropertyBag& bag) override;
    void UserControl_Resize() override { LayoutPass(); }
    void IndexChanged() override { UpdateAccessibleName(); }

  private:
    // "Clip N: name", N counted from 1, for screen readers.
    void UpdateAccessibleName();
    // The thumbnail of the file's first frame at the image's size; empty when it cannot be made.
    QPixmap MakeThumbnail(const QString& name) const;

    // Stored values, in the order of the control's interface.
    QString filter_;
    std::int32_t borderStyle_ = 0;
    std::uint32_t borderColor_ = 0;
    QString mediaFile_;
    float borderSize_ = 0.0f;
    bool showMediaInfo_ = false;
    bool pathInToolTips_ = false;
};

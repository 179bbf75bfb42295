// The data object of a file drag (OLE drag and drop): the list of local files a drag carries.
//
// One data object lives for one drag over a control: made at the drag's enter, it is the one
// every drag-over and the drop get, so a list a handler narrowed during a drag-over is the list
// the drop reads; it goes at the drop, the leave, or when the control refuses the drag. Window
// thread only.
#pragma once

#include <QMimeData>
#include <QString>
#include <QStringList>

#include "platform/Com.h"

namespace platform::toolkit {

// The data's file list: items numbered from 1.
class DataObjectFiles {
  public:
    std::int32_t Count() const { return static_cast<std::int32_t>(files_.size()); }
    // E_INVALIDARG outside 1..Count, leaving *file unchanged.
    HRESULT Item(std::int32_t index, QString* file) const;
    void Clear() { files_.clear(); }
    void Add(const QString& file) { files_.append(file); }

  private:
    QStringList files_;
};

class DataObject {
  public:
    // Takes the local files of the drag's URL list, their names' bytes kept (see LocalPath.h);
    // URLs that are not local files are not offered as files. A drag without URLs gives an
    // empty list.
    static DataObject FromMimeData(const QMimeData* mime);

    DataObjectFiles& Files() { return files_; }
    const DataObjectFiles& Files() const { return files_; }
    // The files the drag brought, in its order, whatever a handler has done to Files() since.
    const QStringList& OfferedFiles() const { return offered_; }

  private:
    DataObjectFiles files_;
    QStringList offered_;
};

// Drop effects a drag-over handler answers.
constexpr std::int32_t vbDropEffectNone = 0;
constexpr std::int32_t vbDropEffectCopy = 1;

// States of a drag-over notification.
constexpr std::int32_t vbEnter = 0;
constexpr std::int32_t vbLeave = 1;
constexpr std::int32_t vbOver = 2;

}  // namespace platform::toolkit

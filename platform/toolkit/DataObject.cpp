#include "platform/toolkit/DataObject.h"

#include <QUrl>

#include "platform/system/LocalPath.h"

namespace platform::toolkit {

HRESULT DataObjectFiles::Item(std::int32_t index, QString* file) const {
    if (!file) return E_POINTER;
    if (index < 1 || index > Count()) return E_INVALIDARG;
    *file = files_.at(index - 1);
    return S_OK;
}

DataObject DataObject::FromMimeData(const QMimeData* mime) {
    DataObject data;
    if (!mime || !mime->hasUrls()) return data;
    for (const QUrl& url : mime->urls()) {
        // A file of another machine is no file here: it is left out of the list.
        if (const QString path = sys::LocalPathFromUrl(url); !path.isEmpty())
            data.offered_.append(path);
    }
    for (const QString& file : data.offered_) data.files_.Add(file);
    return data;
}

}  // namespace platform::toolkit

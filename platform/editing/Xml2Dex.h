// XML timeline writer: saves a timeline as an XTL file.
#pragma once

#include <QString>
#include <memory>

#include "platform/Com.h"
#include "platform/editing/Timeline.h"

namespace platform::editing {

class IXml2Dex : public virtual IUnknown {
  public:
    // Writes the timeline to a temporary file in the target folder, then renames it over path.
    // On failure any earlier file at path is left as it was; a file that cannot be written
    // answers HResultFromErrno(errno) (ENOSPC for a full disk).
    virtual HRESULT WriteXMLFile(const std::shared_ptr<IAMTimeline>& timeline,
                                 const QString& path) = 0;
};

// The class Xml2Dex.
std::shared_ptr<IXml2Dex> CreateXml2Dex();

}  // namespace platform::editing

// XML timeline writer and reader: a timeline as an XTL file and back (the format is described
// in XtlReader.h). One object may be used from one thread at a time.
#pragma once

#include <QString>
#include <memory>

#include "platform/Com.h"
#include "platform/editing/timeline/Timeline.h"

namespace platform::editing {

// A name the XTL file cannot spell: its bytes are not UTF-8, the file's encoding.
constexpr HRESULT XTL_E_NAME_NOT_UTF8 = static_cast<HRESULT>(0x80040301u);

class IXml2Dex : public virtual IUnknown {
  public:
    // Writes the timeline to a temporary file in the target folder, then renames it over path.
    // Times are written in the shortest form that lands on the same frame of the group.
    // On failure any earlier file at path is left as it was, and *reason (when given) says
    // why in one line. A file that cannot be written answers HResultFromErrno(errno) (ENOSPC
    // for a full disk); a name holding a character XML 1.0 cannot carry (U+0001 to U+001F
    // other than tab, newline and carriage return) answers HResultFromErrno(EILSEQ), and one
    // holding bytes that are not UTF-8 (a file name kept as LocalPathFromBytes keeps it)
    // answers XTL_E_NAME_NOT_UTF8.
    virtual HRESULT WriteXMLFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                                 QString* reason = nullptr) = 0;
    // Appends the groups of the XTL file at path to the timeline. Relative source names are
    // taken relative to the file's folder. Refuses a file that is not a regular file, is
    // larger than 16 MB or is not well-formed XTL: E_INVALIDARG (E_ACCESSDENIED when it
    // cannot be read), nothing appended, and *reason (when given) says why in one line,
    // naming the element or attribute and its line.
    virtual HRESULT ReadXMLFile(const std::shared_ptr<IAMTimeline>& timeline, const QString& path,
                                QString* reason = nullptr) = 0;
};

// The class Xml2Dex.
std::shared_ptr<IXml2Dex> CreateXml2Dex();

}  // namespace platform::editing

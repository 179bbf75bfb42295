/*
 * Saves a timeline by handing it to a newly created XML writer and passing back its status.
 */
#include "output/XtlExport.h"

#include "platform/editing/timeline/XtlWriter.h"

namespace modDexter {

platform::HRESULT SaveTimelineFile(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
                                   const QString& fileName) {
    // S_FALSE passes SUCCEEDED, so testing FAILED alone misses this case.
    if (!timeline) return platform::S_FALSE;
    auto writer = platform::editing::CreateXml2Dex();
    if (!writer) return platform::E_OUTOFMEMORY;
    return writer->WriteXMLFile(timeline, fileName);
}

}  // namespace modDexter

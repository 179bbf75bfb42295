#include "output/XtlExport.h"

#include "platform/editing/Xml2Dex.h"

namespace modDexter {

void SaveTimelineFile(const std::shared_ptr<platform::editing::IAMTimeline>& timeline,
                      const QString& fileName) {
    if (!timeline) return;
    auto writer = platform::editing::CreateXml2Dex();
    if (!writer) return;
    // The result is not reported: a failed save leaves the earlier file, if any, as it was.
    writer->WriteXMLFile(timeline, fileName);
}

}  // namespace modDexter

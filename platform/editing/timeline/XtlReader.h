// The XTL reader behind IXml2Dex::ReadXMLFile: XTL text in, timeline objects out.
//
// The format, as the writer writes it and as people write it by hand:
//   <timeline>
//     <group type="video"|"audio" name= framerate= previewmode= buffering=
//            [motion="none"|"zoom-in"|"zoom-out"|"pan"|"random" framing="fit"|"fill" seed=N]>
//       <track [music="1"]> <clip start= stop= src= [mstart= mstop=]/> </track>
//       <transition clsid= start= stop=> [<param name="pattern" value=/>] </transition>
//     </group>
//   </timeline>
// Element and attribute names and the type values are matched without regard to case;
// attributes come in any order; unknown attributes are ignored; comments and whitespace are
// skipped. Times are seconds, integer or decimal, from 0 up to a day. A group attribute left
// out keeps the timeline's default for a new group; a clip needs start, stop and src; mstart
// left out is 0 and mstop left out is mstart plus the span; with neither, the media times
// stay unset. music="1" marks a track of music under the show (Timeline.h). A transition needs
// clsid, start and stop; its clsid is kept as written, whether the catalogue has it or not; the
// pattern is a whole number from 1; other params are ignored. A frame rate is 1 to 120 frames a
// second. Entities other than XML's five and character references are never expanded, and
// nothing outside the text is ever read; a reference to NUL and text outside the root element
// are refused. UTF-8, UTF-16 and UTF-32 files are read (told by a byte order mark or the first
// character); lines end in LF, CRLF or CR, and a reason names the line.
//
// Thread-safe: no shared state; the timeline is the caller's.
#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

#include "platform/Com.h"
#include "platform/editing/timeline/Timeline.h"

namespace platform::editing {

constexpr std::int64_t kMaxXtlBytes = 16 * 1024 * 1024;

// Checks the whole text first, then appends its groups to `timeline`: a refused text adds
// nothing. A relative src is taken relative to `baseFolder` (kept as written when it is
// empty). On failure E_INVALIDARG (E_FAIL when the timeline refused a node) and, in *reason,
// one line naming the element or attribute and its line: "line 7: <clip> stop="1" is not
// after start="2"".
// The first character of text that XML 1.0 cannot carry, even as a character reference
// (U+0001 to U+001F other than tab, newline and carriage return), or 0.
char16_t XmlForbiddenControl(const QString& text);

HRESULT ReadXtl(const QByteArray& text, const QString& baseFolder, IAMTimeline& timeline,
                QString* reason);

}  // namespace platform::editing

/*
 * Keeps a fixed table that pairs transition names with their class identifiers and looks entries
 * up by either column. Both lookups go through one linear search that ignores letter case, and
 * they hand out pointers into the constant table, so callers neither free nor copy what they get.
 */
#include "platform/editing/timeline/TransitionCatalogue.h"

#include <QString>

namespace platform::editing {
namespace {

// Identifier letter case is kept as written.
constexpr std::array<TransitionEntry, 37> kCatalogue = {{
    {"Barn", "{C3BDF740-0B58-11d2-A484-00C04F8EFB69}"},
    {"Blinds", "{00C429C0-0BA9-11d2-A484-00C04F8EFB69}"},
    {"BurnFilm", "{107045D1-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"CenterCurls", "{AA0D4D0C-06A3-11D2-8F98-00C04FB92EB7}"},
    {"ColorFade", "{2A54C908-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Compositor", "{9A43A844-0831-11D1-817F-0000F87557DB}"},
    {"Curls", "{AA0D4D0E-06A3-11D2-8F98-00C04FB92EB7}"},
    {"Curtains", "{AA0D4D12-06A3-11D2-8F98-00C04FB92EB7}"},
    {"Fade", "{16B280C5-EE70-11D1-9066-00C04FD9189D}"},
    {"FadeWhite", "{107045CC-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"FlowMotion", "{2A54C90B-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"GlassBlock", "{2A54C913-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Grid", "{2A54C911-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Inset", "{93073C40-0BA5-11d2-A484-00C04F8EFB69}"},
    {"Iris", "{3F69F351-0379-11D2-A484-00C04F8EFB69}"},
    {"Jaws", "{2A54C904-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Lens", "{107045CA-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"LightWipe", "{107045C8-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"Liquid", "{AA0D4D0A-06A3-11D2-8F98-00C04FB92EB7}"},
    {"PageCurl", "{AA0D4D08-06A3-11D2-8F98-00C04FB92EB7}"},
    {"PeelABCD", "{AA0D4D10-06A3-11D2-8F98-00C04FB92EB7}"},
    {"Pixelate", "{4CCEA634-FBE0-11d1-906A-00C04FD9189D}"},
    {"RadialWipe", "{424B71AF-0695-11D2-A484-00C04F8EFB69}"},
    {"Ripple", "{AA0D4D03-06A3-11D2-8F98-00C04FB92EB7}"},
    {"RollDown", "{9C61F46E-0530-11D2-8F98-00C04FB92EB7}"},
    {"Slide", "{810E402F-056B-11D2-A484-00C04F8EFB69}"},
    {"SMPTE Wipe", "{dE75D012-7A65-11D2-8CEA-00A0C9441E20}"},
    {"Spiral", "{ACA97E00-0C7D-11d2-A484-00C04F8EFB69}"},
    {"Stretch", "{7658F2A2-0A83-11d2-A484-00C04F8EFB69}"},
    {"Threshold", "{2A54C915-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Twister", "{107045CF-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"Vacuum", "{2A54C90D-07AA-11D2-8D6D-00C04F8EF8E0}"},
    {"Water", "{107045C5-06E0-11D2-8D6D-00C04F8EF8E0}"},
    {"Wheel", "{5AE1DAE0-1461-11d2-A484-00C04F8EFB69}"},
    {"Wipe", "{AF279B30-86EB-11D1-81BF-0000F87557DB}"},
    {"WormHole", "{0E6AE022-0C83-11D2-8CD4-00104BC75D9A}"},
    {"Zigzag", "{E6E73D20-0C8A-11d2-A484-00C04F8EFB69}"},
}};

// The member pointer picks the column to compare, so one loop serves both lookups. The whole text
// must match: "fade" finds Fade but not ColorFade, and an identifier needs its braces.
const TransitionEntry* Find(QStringView text, const char* TransitionEntry::*field) {
    // Ignoring case matters because the table mixes spellings: the SMPTE wipe is stored with a
    // leading "dE75D012", while kDefaultTransition writes "DE75D012".
    for (const TransitionEntry& entry : kCatalogue)
        if (text.compare(QLatin1String(entry.*field), Qt::CaseInsensitive) == 0) return &entry;
    return nullptr;
}

}  // namespace

// Returned by reference, in table order; the array size is part of the type, so adding an entry
// means changing it here and in the declaration.
const std::array<TransitionEntry, 37>& TransitionCatalogue() { return kCatalogue; }

// Null means the identifier is not in the table, so callers must test before reading the entry.
const TransitionEntry* TransitionByGuid(QStringView guid) {
    return Find(guid, &TransitionEntry::guid);
}

const TransitionEntry* TransitionByName(QStringView name) {
    return Find(name, &TransitionEntry::name);
}

}  // namespace platform::editing

// The transitions a timeline can hold: 37 display names with their class identifiers, in the
// order the list shows them. A timeline and its project file name a transition by its class
// identifier; the engine draws it by its entry.
#pragma once

#include <QStringView>
#include <array>

namespace platform::editing {

struct TransitionEntry {
    const char* name;
    const char* guid;  // braced, letter case as written
};

const std::array<TransitionEntry, 37>& TransitionCatalogue();

// The entry whose class identifier or name is the given text, in any letter case; nullptr for
// anything else.
const TransitionEntry* TransitionByGuid(QStringView guid);
const TransitionEntry* TransitionByName(QStringView name);

}  // namespace platform::editing

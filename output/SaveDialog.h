// The common save dialog of modGeneral, created by class name and driven by late binding.
// Window thread.
#pragma once

#include <QString>

namespace modGeneral {

// The chosen path, or "" when cancelled or when no dialog can be created. `filterIndex` (may be
// null) gets the filter entry the user left chosen, from 1 (1 when the dialog cannot tell).
QString ShowSaveDialog(const QString& initDir, const QString& defaultExt, const QString& filter,
                       int* filterIndex = nullptr);

}  // namespace modGeneral

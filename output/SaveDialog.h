// The common save dialog of modGeneral, created by class name and driven by late binding.
// Window thread.
#pragma once

#include <QString>

namespace modGeneral {

// The chosen path, or "" when cancelled or when no dialog can be created.
QString ShowSaveDialog(const QString& initDir, const QString& defaultExt, const QString& filter);

}  // namespace modGeneral

// What the file utilities of modGeneral share with their tests.
#pragma once

#include <cstdint>

namespace modGeneral {

// The shell-operation flags ShellDeleteFile works out from its switches: allow undo 0x40 (to
// the recycle bin), no confirmation 0x10, silent 0x4.
std::uint32_t ShellDeleteFlags(bool toRecycleBin, bool confirm, bool showProgress);

}  // namespace modGeneral

// The window's icon, drawn in code: a strip of film with a play mark, 32 x 32.
#pragma once

#include <QIcon>

QIcon ReelsmithIcon();

// Icon resource 128 of VESKAManager (the program, tray and dialog icon).
#pragma once

#include <QIcon>

QIcon LoadAppIcon();

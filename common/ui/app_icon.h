// Icon resource 128 of VESKAManager (the program, tray and dialog icon).
#pragma once

#include <QIcon>

class QHBoxLayout;
class QLayout;
class QWidget;

QIcon LoadAppIcon();

// A dialog's top row: the program's icon (32 pixels, in a label of parent,
// at the top left), 8 pixels of space, then texts, which takes the width.
QHBoxLayout* AppIconBeside(QLayout* texts, QWidget* parent);

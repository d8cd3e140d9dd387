#pragma once

// The check mark the grid tools draw in check-box cells: a transparent
// picture of 12 by 12 pixels, made once per process (needs a GUI application).

class QPixmap;

const QPixmap &CheckButton();

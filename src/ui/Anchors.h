#pragma once

#include <Qt>

class QWidget;

namespace ui {

// Keeps a control's distances to the chosen edges of its parent as the parent is resized, the
// way the window layouts are given: anchored right keeps the distance to the right edge (and
// moves), anchored left and right keeps both (and stretches); likewise top and bottom.
// Call it once the parent has its design size and the control its design geometry.
void setAnchors(QWidget *control, Qt::Edges edges);

} // namespace ui

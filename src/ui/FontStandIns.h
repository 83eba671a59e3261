#pragma once

#include <QString>
#include <QStringList>

namespace ui {

// The layouts are measured in "Segoe UI" and "Tahoma", which only Windows ships. Where one is
// missing, a face with nearly the same advance widths is made to answer to its name, for this
// program only (an application font or a QFont substitution, nothing system-wide):
// - "Tahoma": the Tahoma-compatible face of Debian's Wine fonts package, loaded from its folder
//   (fontconfig does not scan it);
// - "Segoe UI": Liberation Sans. Its regular letters average the same 7 px at 9 point as Segoe
//   UI's and its digits are 3% narrower, so a date fits a default-width grid column; its bold
//   runs within 1% of Segoe UI Bold, where the other candidates run 3 to 6% wider.
// Where the family is installed nothing changes. Safe to call more than once.
void installFontStandIns();

// The stretch (percent) for a bold caption in `family`: 99 while the Segoe UI stand-in is in
// use, whose bold is up to 0.8% wider than Segoe UI Bold on the layouts' captions and would
// otherwise overrun the boxes they were sized to by a fraction of a pixel; 100 otherwise.
int standInBoldStretch(const QString &family);

// The folders searched for the Tahoma-compatible face.
QStringList standInFontFolders();

} // namespace ui

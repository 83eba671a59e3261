#pragma once

#include <QString>

namespace ui {

// The program's title comes from its executable's file name, never from a setting: it captions
// every error box and is the application name the login looks up in the company database.
// "C:\\Programs\\wQelTarno.exe" gives "wqeltarno": directory dropped, cut at the first ".",
// every character after the first in lower case.
QString applicationTitleFromPath(const QString &executablePath);

// The title of the running executable.
QString applicationTitle();

} // namespace ui

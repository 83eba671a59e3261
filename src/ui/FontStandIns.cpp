#include "FontStandIns.h"

#include <QDir>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontInfo>

namespace ui {

namespace {
QString segoeUi() { return QStringLiteral("Segoe UI"); }
QStringList segoeUiStandIns() { return {QStringLiteral("Liberation Sans"), QStringLiteral("Arimo")}; }
} // namespace

QStringList standInFontFolders() {
    // Debian's fonts-wine keeps its faces beside Wine rather than in the font path.
    return {QStringLiteral("/usr/share/wine/fonts"), QStringLiteral("/usr/local/share/wine/fonts")};
}

void installFontStandIns() {
    static bool installed = false;
    if (installed)
        return;
    installed = true;

    const QString tahoma = QStringLiteral("Tahoma");
    if (!QFontDatabase::hasFamily(tahoma)) {
        for (const QString &folder : standInFontFolders()) {
            bool found = false;
            for (const char *file : {"tahoma.ttf", "tahomabd.ttf"}) {
                const QString path = QDir(folder).filePath(QLatin1String(file));
                if (QFileInfo::exists(path) && QFontDatabase::addApplicationFont(path) >= 0)
                    found = true;
            }
            if (found)
                break;
        }
    }

    if (!QFontDatabase::hasFamily(segoeUi()))
        QFont::insertSubstitutions(segoeUi(), segoeUiStandIns());
}

int standInBoldStretch(const QString &family) {
    if (family.compare(segoeUi(), Qt::CaseInsensitive) != 0)
        return QFont::Unstretched;
    const QString resolved = QFontInfo(QFont(family)).family();
    return segoeUiStandIns().contains(resolved, Qt::CaseInsensitive) ? 99 : int(QFont::Unstretched);
}

} // namespace ui

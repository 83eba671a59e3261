#pragma once

// Reading exported workbooks back with programs that know nothing of this one: python3 with
// openpyxl, and LibreOffice re-saving a copy. Header-only, for the tests that export.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtDebug>

// A python3 that has openpyxl (a pyenv shim may shadow the system's).
inline QString readerPython() {
    static const QString found = [] {
        QStringList candidates{QStringLiteral("/usr/bin/python3"), QStandardPaths::findExecutable(QStringLiteral("python3"))};
        for (const QString &py : candidates) {
            if (py.isEmpty() || !QFile::exists(py))
                continue;
            QProcess p;
            p.start(py, {QStringLiteral("-c"), QStringLiteral("import openpyxl")});
            if (p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0)
                return py;
        }
        return QString();
    }();
    return found;
}

// The first sheet's values, row by row, as openpyxl reads them: numbers as numbers, dates
// (cells with a date format) as ISO texts, empty cells as null. An empty array when the
// workbook cannot be read; openpyxl's complaint goes to the test's log.
inline QJsonArray sheetValues(const QString &path) {
    static const char *script = R"PY(
import json, sys, openpyxl
ws = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([[c.isoformat() if hasattr(c, 'isoformat') else c for c in row]
                  for row in ws.iter_rows(values_only=True)]))
)PY";
    QProcess p;
    p.start(readerPython(), {QStringLiteral("-c"), QString::fromLatin1(script), path});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) {
        qWarning().noquote() << p.readAllStandardError();
        return {};
    }
    return QJsonDocument::fromJson(p.readAllStandardOutput()).array();
}

// LibreOffice reads a workbook and saves it again as XLSX in one run (its start-up is slow), with
// a profile of its own so that a user's running LibreOffice or a stale lock cannot take the call.
// Returns the re-saved file, or "" with `log` saying why; `skip` is set when LibreOffice is missing.
inline QString resavedByLibreOffice(const QString &file, const QString &workDir, QString &log, bool &skip) {
    QString office = QStandardPaths::findExecutable(QStringLiteral("libreoffice"));
    if (office.isEmpty())
        office = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    skip = office.isEmpty();
    if (skip)
        return {};
    const QString outDir = QDir(workDir).filePath(QStringLiteral("resaved"));
    QProcess p;
    p.start(office, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(QDir(workDir).filePath(QStringLiteral("profile"))).toString(),
                     QStringLiteral("--headless"), QStringLiteral("--norestore"), QStringLiteral("--convert-to"),
                     QStringLiteral("xlsx:Calc MS Excel 2007 XML"), QStringLiteral("--outdir"), outDir, file});
    if (!p.waitForFinished(300000)) {
        log = QStringLiteral("LibreOffice did not finish");
        return {};
    }
    log = QString::fromLocal8Bit(p.readAllStandardOutput() + p.readAllStandardError());
    const QString resaved = QDir(outDir).filePath(QFileInfo(file).fileName());
    if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0 || log.contains(QLatin1String("Error"))
        || !QFile::exists(resaved))
        return {};
    return resaved;
}


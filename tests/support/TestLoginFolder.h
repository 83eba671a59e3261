#pragma once

// The folder the program keeps its login file (and the grids' layouts) in, made a throwaway one
// for the length of a test. Elsewhere XDG_CONFIG_HOME points at a temporary folder. On Windows
// the folder is the user's roaming AppData, which no variable moves: the program's files there
// are set aside for the test and put back after it, so a developer's own login file survives.

#include "login/LoginTable.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <optional>

class TestLoginFolder {
public:
    TestLoginFolder() {
#ifdef Q_OS_WIN
        m_folder = QFileInfo(login::LoginTable::defaultFilePath()).absolutePath();
        QDir().mkpath(m_folder);
        m_scratch.emplace();
        for (const QString &name : names())
            if (QFile::exists(QDir(m_folder).filePath(name)))
                QFile::rename(QDir(m_folder).filePath(name), m_saved.filePath(name));
#else
        m_folder = m_saved.path();
        qputenv("XDG_CONFIG_HOME", m_folder.toLocal8Bit());
#endif
    }
    ~TestLoginFolder() {
#ifdef Q_OS_WIN
        for (const QString &name : names()) {
            QFile::remove(QDir(m_folder).filePath(name));
            if (QFile::exists(m_saved.filePath(name)))
                QFile::rename(m_saved.filePath(name), QDir(m_folder).filePath(name));
        }
#endif
    }
    TestLoginFolder(const TestLoginFolder &) = delete;
    TestLoginFolder &operator=(const TestLoginFolder &) = delete;

    const QString &path() const { return m_folder; }
    QString filePath(const QString &name) const { return QDir(m_folder).filePath(name); }
    // A throwaway place for files of the test's own, outside the program's folder.
    QString scratchPath(const QString &name) const {
#ifdef Q_OS_WIN
        return m_scratch->filePath(name);
#else
        return m_saved.filePath(name);
#endif
    }

private:
    static QStringList names() { return {QStringLiteral("QelTarno.json"), QStringLiteral("QelTarnoGrids.json")}; }
    QTemporaryDir m_saved;
#ifdef Q_OS_WIN
    std::optional<QTemporaryDir> m_scratch;
#endif
    QString m_folder;
};

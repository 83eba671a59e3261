// The export's file handling, which each system does its own way (ReplaceFileW, MoveFileExW and a
// handle without sharing on Windows; rename and flock elsewhere): the hold on the target, the
// replace in one step, and what is left when either fails.
#include "grid/GridPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

QByteArray bytesOf(const QString &path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<unreadable>");
}

void writeFile(const QString &path, const QByteArray &bytes) {
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), qint64(bytes.size()));
}

QStringList entries(const QTemporaryDir &dir) {
    return QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// Another program with the file open: Excel keeps a workbook open without sharing it for
// writing; elsewhere a second exclusive hold stands in for it.
class OtherProgram {
public:
    explicit OtherProgram(const QString &path) {
#ifdef Q_OS_WIN
        m_handle = CreateFileW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), GENERIC_READ,
                               FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        m_open = m_handle != INVALID_HANDLE_VALUE;
#else
        m_open = m_hold.hold(path);
#endif
    }
    ~OtherProgram() {
#ifdef Q_OS_WIN
        if (m_open)
            CloseHandle(m_handle);
#endif
    }
    bool isOpen() const { return m_open; }

private:
    bool m_open = false;
#ifdef Q_OS_WIN
    HANDLE m_handle = INVALID_HANDLE_VALUE;
#else
    grid::ExclusiveFile m_hold;
#endif
};

bool makeReadOnly(const QString &path) {
#ifdef Q_OS_WIN
    const std::wstring name = QDir::toNativeSeparators(path).toStdWString();
    if (!SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_READONLY))
        return false;
    // Wine run by the superuser still opens it for writing, as the superuser writes anything.
    HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return true;
    CloseHandle(h);
    SetFileAttributesW(name.c_str(), FILE_ATTRIBUTE_NORMAL);
    return false;
#else
    return ::geteuid() != 0 && QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther);
#endif
}

void makeWritable(const QString &path) {
#ifdef Q_OS_WIN
    SetFileAttributesW(reinterpret_cast<const wchar_t *>(QDir::toNativeSeparators(path).utf16()), FILE_ATTRIBUTE_NORMAL);
#else
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
#endif
}

} // namespace

class TestGridPlatform : public QObject {
    Q_OBJECT
private slots:
    void replacesAnExistingFileWhole();
    void placesANewFile();
    void lettingGoLeavesNothingBehind();
    void refusesATargetItCannotHold_data();
    void refusesATargetItCannotHold();
    void failedReplaceKeepsTheTarget_data();
    void failedReplaceKeepsTheTarget();
    void syncReportsAMissingFile();
    void allUsersFolderIsWritable();
};

void TestGridPlatform::replacesAnExistingFileWhole() {
    QTemporaryDir dir;
    const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Raport.xlsx")));
    const QString finished = dir.filePath(QStringLiteral("Raport.xlsx.tmp"));
    writeFile(target, QByteArray(100000, 'o')); // longer than the new one: nothing of it may stay
    grid::ExclusiveFile held;
    bool inPlace = false;
    QVERIFY2(held.hold(target), qPrintable(held.reason()));
#ifdef Q_OS_WIN
    // Held without sharing: no other program opens it, not even to read.
    QCOMPARE(bytesOf(target), QByteArray("<unreadable>"));
#else
    QCOMPARE(bytesOf(target), QByteArray(100000, 'o')); // holding changes nothing
#endif
    writeFile(finished, "new workbook");
    QVERIFY2(held.replaceWith(finished, &inPlace) && !inPlace, qPrintable(held.reason()));
    held.release();
    QCOMPARE(bytesOf(target), QByteArray("new workbook"));
    QCOMPARE(entries(dir), QStringList{QStringLiteral("Raport.xlsx")});
    // The replaced file is free again: a second export holds and replaces it the same way.
    QVERIFY2(held.hold(target), qPrintable(held.reason()));
    writeFile(finished, "second");
    QVERIFY2(held.replaceWith(finished, &inPlace) && !inPlace, qPrintable(held.reason()));
    QCOMPARE(bytesOf(target), QByteArray("second"));
}

void TestGridPlatform::placesANewFile() {
    QTemporaryDir dir;
    const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Nou.xlsx")));
    const QString finished = dir.filePath(QStringLiteral("Nou.xlsx.tmp"));
    grid::ExclusiveFile held;
    bool inPlace = false;
    QVERIFY2(held.hold(target), qPrintable(held.reason()));
    QVERIFY(!QFileInfo::exists(target)); // a new name is not made before the workbook takes it
    writeFile(finished, "fresh");
    QVERIFY2(held.replaceWith(finished, &inPlace) && !inPlace, qPrintable(held.reason()));
    held.release(); // a replaced file is no longer ours to remove
    QCOMPARE(bytesOf(target), QByteArray("fresh"));
    QCOMPARE(entries(dir), QStringList{QStringLiteral("Nou.xlsx")});
}

void TestGridPlatform::lettingGoLeavesNothingBehind() {
    QTemporaryDir dir;
    const QString created = dir.filePath(QStringLiteral("a.xlsx"));
    const QString existing = dir.filePath(QStringLiteral("b.xlsx"));
    writeFile(existing, "keep");
    {
        grid::ExclusiveFile a, b;
        QVERIFY(a.hold(created));
        QVERIFY(b.hold(existing));
        QVERIFY(!QFileInfo::exists(created)); // no placeholder for a new name
    } // both let go without a replace
    QCOMPARE(entries(dir), QStringList{QStringLiteral("b.xlsx")});
    QCOMPARE(bytesOf(existing), QByteArray("keep"));
}

void TestGridPlatform::refusesATargetItCannotHold_data() {
    QTest::addColumn<QString>("cause");
    QTest::newRow("another program has it open") << "open";
    QTest::newRow("read-only file") << "readonly";
    QTest::newRow("missing folder") << "folder";
}

void TestGridPlatform::refusesATargetItCannotHold() {
    QFETCH(QString, cause);
    QTemporaryDir dir;
    QString target = dir.filePath(QStringLiteral("Raport.xlsx"));
    writeFile(target, "previous workbook");
    std::unique_ptr<OtherProgram> other;
    if (cause == QLatin1String("open")) {
        other = std::make_unique<OtherProgram>(target);
        QVERIFY(other->isOpen());
    } else if (cause == QLatin1String("readonly")) {
        if (!makeReadOnly(target))
            QSKIP("the superuser writes read-only files");
    } else {
        target = dir.filePath(QStringLiteral("nu-exista/Raport.xlsx"));
    }
    grid::ExclusiveFile held;
    QVERIFY(!held.hold(QDir::toNativeSeparators(target)));
    QVERIFY(!held.isOpen());
    QVERIFY2(!held.reason().isEmpty() && !held.reason().endsWith(QLatin1Char('.')), qPrintable(held.reason()));
    other.reset();
    makeWritable(dir.filePath(QStringLiteral("Raport.xlsx")));
    QCOMPARE(bytesOf(dir.filePath(QStringLiteral("Raport.xlsx"))), QByteArray("previous workbook"));
    QCOMPARE(entries(dir), QStringList{QStringLiteral("Raport.xlsx")});
}

void TestGridPlatform::failedReplaceKeepsTheTarget_data() {
    QTest::addColumn<bool>("existing");
    QTest::newRow("existing target") << true;
    QTest::newRow("new target") << false;
}

void TestGridPlatform::failedReplaceKeepsTheTarget() {
    // The finished workbook vanished before the replace (removed by a cleaner, say): the
    // replace fails with a reason, an existing target keeps its bytes, a new one is not left
    // behind empty.
    QFETCH(bool, existing);
    QTemporaryDir dir;
    const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Raport.xlsx")));
    if (existing)
        writeFile(target, "previous workbook");
    grid::ExclusiveFile held;
    QVERIFY(held.hold(target));
    bool inPlace = false;
    QVERIFY(!held.replaceWith(dir.filePath(QStringLiteral("gone.tmp")), &inPlace));
    QVERIFY(!held.reason().isEmpty());
    held.release();
    if (existing) {
        QCOMPARE(bytesOf(target), QByteArray("previous workbook"));
        QCOMPARE(entries(dir), QStringList{QStringLiteral("Raport.xlsx")});
    } else {
        QCOMPARE(entries(dir), QStringList{});
    }
}

void TestGridPlatform::syncReportsAMissingFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("written.tmp"));
    writeFile(file, "data");
    QString reason;
    QVERIFY2(grid::syncFile(file, &reason), qPrintable(reason));
    QVERIFY(!grid::syncFile(dir.filePath(QStringLiteral("missing.tmp")), &reason));
    QVERIFY(!reason.isEmpty());
}

void TestGridPlatform::allUsersFolderIsWritable() {
    const QString folder = grid::allUsersDataFolder();
#ifdef Q_OS_WIN
    // ProgramData, where every user of the machine finds the exported workbooks.
    QVERIFY(!folder.isEmpty());
    QCOMPARE(QDir::toNativeSeparators(QDir::cleanPath(folder)),
             QDir::toNativeSeparators(QDir::cleanPath(qEnvironmentVariable("ProgramData"))));
#endif
    if (folder.isEmpty())
        QSKIP("no machine-wide data folder this user may write");
    QVERIFY(QFileInfo(folder).isDir());
}

QTEST_GUILESS_MAIN(TestGridPlatform)
#include "tst_gridplatform.moc"

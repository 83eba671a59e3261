// The export's file handling, which each system does its own way (ReplaceFileW, MoveFileExW and a
// handle without sharing on Windows; rename and flock elsewhere): the hold on the target, the
// replace in one step, and what is left when either fails.
#include "../support/DiskFaults.h"

#include "workbook/GridPlatform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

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
    workbook::ExclusiveFile m_hold;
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

// The Windows replace's file operations over a folder held in memory; a failed ReplaceFileW is
// played by what the documentation says it leaves behind.
class FolderInMemory : public workbook::ReplaceCalls {
public:
    QMap<QString, QByteArray> files;
    QString effect;
    unsigned long code = 0;
    QStringList refusedMoves; // "from>to"

    unsigned long replace(const QString &target, const QString &replacement, const QString &backup) override {
        if (effect == QLatin1String("replaced") || effect == QLatin1String("replaced, yet an error")) {
            files[backup] = files.take(target);
            files[target] = files.take(replacement);
        } else if (effect == QLatin1String("previous moved away")) {
            files[backup] = files.take(target);
        } else if (effect == QLatin1String("target gone")) {
            files.remove(target);
        }
        return effect == QLatin1String("replaced") ? 0 : code;
    }
    unsigned long move(const QString &from, const QString &to) override {
        if (refusedMoves.contains(from + QLatin1Char('>') + to))
            return 5; // ERROR_ACCESS_DENIED
        if (!files.contains(from))
            return 2; // ERROR_FILE_NOT_FOUND
        files[to] = files.take(from);
        return 0;
    }
    bool exists(const QString &path) override { return files.contains(path); }
    void remove(const QString &path) override { files.remove(path); }

    QString state() const {
        QStringList out;
        for (auto it = files.begin(); it != files.end(); ++it)
            out << QFileInfo(it.key()).fileName() + QLatin1Char('=') + QString::fromLatin1(it.value());
        return out.join(QLatin1Char('|'));
    }
};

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
    void windowsReplaceKeepsBothWorkbooks_data();
    void windowsReplaceKeepsBothWorkbooks();
    void writingIntoTheFileKeepsThePreviousWhenRefused_data();
    void writingIntoTheFileKeepsThePreviousWhenRefused();
};

void TestGridPlatform::replacesAnExistingFileWhole() {
    QTemporaryDir dir;
    const QString target = QDir::toNativeSeparators(dir.filePath(QStringLiteral("Raport.xlsx")));
    const QString finished = dir.filePath(QStringLiteral("Raport.xlsx.tmp"));
    writeFile(target, QByteArray(100000, 'o')); // longer than the new one: nothing of it may stay
    workbook::ExclusiveFile held;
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
    workbook::ExclusiveFile held;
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
        workbook::ExclusiveFile a, b;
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
    workbook::ExclusiveFile held;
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
    workbook::ExclusiveFile held;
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
    QVERIFY2(workbook::syncFile(file, &reason), qPrintable(reason));
    QVERIFY(!workbook::syncFile(dir.filePath(QStringLiteral("missing.tmp")), &reason));
    QVERIFY(!reason.isEmpty());
}

void TestGridPlatform::allUsersFolderIsWritable() {
    const QString folder = workbook::allUsersDataFolder();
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

// Every documented way ReplaceFileW fails, played on a folder in memory: both workbooks
// survive each one, the move is tried again where the replacement is still there, and the
// new workbook is removed only when the target's name holds a workbook.
void TestGridPlatform::windowsReplaceKeepsBothWorkbooks_data() {
    QTest::addColumn<QString>("effect");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("refused"); // moves that fail: "retry", "restore", both
    QTest::addColumn<bool>("replaced");
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("named"); // the outcome says where both are
    const QString newOnly = QStringLiteral("Raport.xlsx=new");
    const QString oldOnly = QStringLiteral("Raport.xlsx=old");
    QTest::newRow("replaced") << "replaced" << 0 << "" << true << newOnly << false;
    QTest::newRow("ERROR_UNABLE_TO_REMOVE_REPLACED: both keep their names") << "both kept" << 1175 << "" << false << oldOnly << false;
    QTest::newRow("ERROR_UNABLE_TO_MOVE_REPLACEMENT with a backup: both keep their names")
        << "both kept" << 1176 << "" << false << oldOnly << false;
    QTest::newRow("ERROR_UNABLE_TO_MOVE_REPLACEMENT_2: the move is tried again")
        << "previous moved away" << 1177 << "" << true << newOnly << false;
    QTest::newRow("ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, the move refused again: the previous one goes back")
        << "previous moved away" << 1177 << "retry" << false << oldOnly << false;
    QTest::newRow("ERROR_UNABLE_TO_MOVE_REPLACEMENT_2, nothing takes the name: both kept and named")
        << "previous moved away" << 1177 << "retry restore" << false
        << ".Raport.xlsx.aB3dE9=new|.Raport.xlsx.aB3dE9.previous=old" << true;
    QTest::newRow("the target gone (as without a backup name): the move is tried again")
        << "target gone" << 1176 << "" << true << newOnly << false;
    QTest::newRow("access denied: both keep their names") << "both kept" << 5 << "" << false << oldOnly << false;
    QTest::newRow("replaced, yet an error reported") << "replaced, yet an error" << 1176 << "" << true << newOnly << false;
    QTest::newRow("the new workbook gone before the call: nothing replaced")
        << "new workbook gone" << 2 << "" << false << oldOnly << false;
}
void TestGridPlatform::windowsReplaceKeepsBothWorkbooks() {
    QFETCH(QString, effect);
    QFETCH(int, code);
    QFETCH(QString, refused);
    QFETCH(bool, replaced);
    QFETCH(QString, state);
    QFETCH(bool, named);
    const QString target = QStringLiteral("C:/Date/Raport.xlsx");
    const QString temp = QStringLiteral("C:/Date/.Raport.xlsx.aB3dE9");
    const QString backup = temp + QStringLiteral(".previous");
    FolderInMemory folder;
    folder.files = {{target, "old"}, {temp, "new"}};
    if (effect == QLatin1String("new workbook gone"))
        folder.files.remove(temp);
    folder.effect = effect;
    folder.code = (unsigned long)code;
    if (refused.contains(QLatin1String("retry")))
        folder.refusedMoves << temp + QLatin1Char('>') + target;
    if (refused.contains(QLatin1String("restore")))
        folder.refusedMoves << backup + QLatin1Char('>') + target;
    const workbook::ReplaceOutcome outcome = workbook::replaceKeepingBoth(folder, target, temp, backup);
    QCOMPARE(outcome.replaced, replaced);
    QCOMPARE(outcome.error, replaced ? 0ul : (unsigned long)code);
    QCOMPARE(folder.state(), state);
    QCOMPARE(outcome.newWorkbookAt, named ? temp : QString());
    QCOMPARE(outcome.previousAt, named ? backup : QString());
    QCOMPARE(outcome.whereTheyAre(),
             named ? QStringLiteral("The new workbook is \"%1\"; the previous one is \"%2\"")
                         .arg(QDir::toNativeSeparators(temp), QDir::toNativeSeparators(backup))
                   : QString());
}

// Writing into the held file: a full disk or a size limit stops it before the previous
// contents are touched, and the file is cut back to them.
void TestGridPlatform::writingIntoTheFileKeepsThePreviousWhenRefused_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("reason");
    QTest::newRow("file size limit") << "limit" << "File too large";
    QTest::newRow("full disk") << "disk" << "No space left on device";
}
void TestGridPlatform::writingIntoTheFileKeepsThePreviousWhenRefused() {
#ifndef Q_OS_LINUX
    QSKIP("full disks and size limits are made with Linux file systems");
#else
    QFETCH(QString, fault);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("disk"));
    QVERIFY(QDir().mkpath(folder));
    std::unique_ptr<SmallDisk> disk;
    if (fault == QLatin1String("disk")) {
        disk = std::make_unique<SmallDisk>(folder, 100000);
        if (!disk->mounted)
            QSKIP("mounting a small tmpfs needs root (CAP_SYS_ADMIN); the full-disk case is skipped");
    }
    const QByteArray previous = bytesOf(QStringLiteral(QEL_FIXTURES_DIR "/../../README.md")).left(40000);
    QByteArray finished;
    for (int i = 0; finished.size() < 300000; ++i)
        finished += QByteArray::number(i * 7919) + ' ';
    const QString target = folder + QStringLiteral("/Raport.xlsx");
    writeFile(target, previous);
    writeFile(dir.filePath(QStringLiteral("finished.xlsx")), finished);
    workbook::ExclusiveFile held;
    QVERIFY(held.hold(target));
    bool written = true;
    {
        std::unique_ptr<FileSizeLimit> limit;
        if (fault == QLatin1String("limit"))
            limit = std::make_unique<FileSizeLimit>(100000);
        written = held.overwriteWith(dir.filePath(QStringLiteral("finished.xlsx")));
    }
    QVERIFY(!written);
    QCOMPARE(held.reason(), reason);
    held.release();
    QCOMPARE(bytesOf(target), previous);
    QVERIFY(held.hold(target));
    QVERIFY(held.overwriteWith(dir.filePath(QStringLiteral("finished.xlsx"))) || disk);
#endif
}

QTEST_GUILESS_MAIN(TestGridPlatform)
#include "tst_gridplatform.moc"

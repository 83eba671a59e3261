#include "LoginTable.h"

#include "JsonReader.h"
#include "JsonWriter.h"
#include "db/AppError.h"
#include "db/DurableFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <limits>

#ifdef Q_OS_WIN
#include <shlobj.h>
#endif

namespace login {

using storage::JsonReader;
using storage::JsonWriter;

namespace {

const QString TableName = QStringLiteral("dsLogin");
const QString CompanyColumn = QStringLiteral("company");
const QString UsernameColumn = QStringLiteral("username");
const QString TextTypeName = QStringLiteral("WideString");

bool sameName(const QString &a, QStringView b) { return a.compare(b, Qt::CaseInsensitive) == 0; }
bool sameName(const QString &a, QLatin1String b) { return a.compare(b, Qt::CaseInsensitive) == 0; }

QString cut(const QString &value) { return value.left(LoginTable::ValueSize); }

// The text a bound box shows for a column: a column without a value shows as empty.
bool showsAs(const std::optional<QString> &column, const QString &text) {
    return column.value_or(QString()) == cut(text);
}

using db::withoutFinalStop;

// ---------------------------------------------------------------------------------------------
// Reading: the shape of the document. Simple members may be missing (they keep their
// defaults) and unknown members are skipped; the containers each object needs must come in
// their order, and one that is missing, out of order or of the wrong kind is error 712.

struct FileColumn {
    QString name;
    QString dataType = QStringLiteral("Unknown");
};

struct FileTable {
    QString name;
    QList<FileColumn> columns;
    QList<LoginTable::Row> rows;
};

struct FileContents {
    QList<FileTable> kept; // the first table and the first one named dsLogin
    int savePoint = 0;
};

// Tracks the containers an object needs, in their order.
class NeededContainers {
public:
    explicit NeededContainers(std::initializer_list<const char *> names) : m_names(names) {}

    // For a member name: true when it is the container due next (the caller reads it); false
    // for any other name. A needed container met before its turn means the one due is missing.
    bool isDue(const QString &member, JsonReader &reader) {
        for (qsizetype i = m_next; i < m_names.size(); ++i) {
            if (!sameName(member, QLatin1String(m_names[i])))
                continue;
            if (i != m_next)
                storage::throwCannotReadObject(QLatin1String(m_names[m_next]));
            const JsonReader::Kind want = QByteArrayView(m_names[i]).endsWith("List") ? JsonReader::Kind::Array
                                                                                      : JsonReader::Kind::Object;
            if (reader.peekKind() != want)
                storage::throwCannotReadObject(QLatin1String(m_names[i]));
            ++m_next;
            return true;
        }
        return false;
    }
    void checkComplete() const {
        if (m_next < m_names.size())
            storage::throwCannotReadObject(QLatin1String(m_names[m_next]));
    }

private:
    QList<const char *> m_names;
    qsizetype m_next = 0;
};

bool readSimple(JsonReader &r, JsonReader::Kind kind) {
    // A null simple member keeps its default.
    if (r.peekKind() == JsonReader::Kind::Null) {
        r.readNull();
        return false;
    }
    if (r.peekKind() != kind)
        r.rejectValue();
    return true;
}

QString readText(JsonReader &r, qsizetype maxUnits = -1) {
    return readSimple(r, JsonReader::Kind::String) ? r.readString(maxUnits) : QString();
}

qint64 readInt(JsonReader &r, qint64 minimum = std::numeric_limits<int>::min(),
               qint64 maximum = std::numeric_limits<int>::max()) {
    return readSimple(r, JsonReader::Kind::Number) ? r.readInteger(minimum, maximum) : 0;
}

void readFlag(JsonReader &r) {
    if (readSimple(r, JsonReader::Kind::Boolean))
        r.readBool();
}

// Reads a member the caller knows as a simple one; returns false for unknown names (skipped).
bool readKnownSimple(JsonReader &r, const QString &member, std::initializer_list<const char *> texts,
                     std::initializer_list<const char *> integers, std::initializer_list<const char *> flags) {
    for (const char *n : texts)
        if (sameName(member, QLatin1String(n))) {
            readText(r);
            return true;
        }
    for (const char *n : integers)
        if (sameName(member, QLatin1String(n))) {
            readInt(r);
            return true;
        }
    for (const char *n : flags)
        if (sameName(member, QLatin1String(n))) {
            readFlag(r);
            return true;
        }
    r.skipValue();
    return false;
}

void skipArray(JsonReader &r) { r.skipValue(); }

FileColumn readColumn(JsonReader &r) {
    FileColumn column;
    if (r.peekKind() != JsonReader::Kind::Object)
        storage::throwCannotReadObject(QStringLiteral("Column"));
    r.beginObject();
    bool first = true;
    QString member;
    while (r.nextMember(first, member)) {
        if (sameName(member, u"Name"))
            column.name = readText(r);
        else if (sameName(member, u"DataType")) {
            const QString type = readText(r, 64);
            if (!type.isNull())
                column.dataType = type;
        } else
            readKnownSimple(r, member, {"class", "SourceName", "OriginColName"}, {"SourceID", "Size"},
                            {"Searchable", "AllowNull", "Base", "OAllowNull", "OInUpdate", "OInWhere"});
    }
    return column;
}

std::optional<QString> readValue(JsonReader &r) {
    if (r.peekKind() == JsonReader::Kind::Null) {
        r.readNull();
        return std::nullopt;
    }
    if (r.peekKind() != JsonReader::Kind::String)
        r.rejectValue();
    return r.readString(LoginTable::ValueSize);
}

LoginTable::Row readRow(JsonReader &r) {
    LoginTable::Row row;
    row.loadedFromFile = true;
    if (r.peekKind() != JsonReader::Kind::Object)
        storage::throwCannotReadObject(QStringLiteral("Row"));
    r.beginObject();
    bool first = true;
    QString member;
    while (r.nextMember(first, member)) {
        if (sameName(member, u"RowPriorState")) {
            row.editedAfterLoad = sameName(readText(r, 64), u"Unchanged");
        } else if (sameName(member, u"Original")) {
            if (r.peekKind() != JsonReader::Kind::Object)
                storage::throwCannotReadObject(QStringLiteral("Original"));
            r.beginObject();
            bool firstValue = true;
            QString column;
            while (r.nextMember(firstValue, column)) {
                if (sameName(column, CompanyColumn))
                    row.company = readValue(r);
                else if (sameName(column, UsernameColumn))
                    row.username = readValue(r);
                else
                    r.skipValue();
            }
        } else {
            readKnownSimple(r, member, {}, {"RowID"}, {});
        }
    }
    return row;
}

FileTable readTable(JsonReader &r, bool keepRows) {
    FileTable table;
    if (r.peekKind() != JsonReader::Kind::Object)
        storage::throwCannotReadObject(QStringLiteral("Table"));
    r.beginObject();
    NeededContainers needed{"ColumnList", "ConstraintList", "ViewList", "RowList"};
    bool first = true;
    QString member;
    while (r.nextMember(first, member)) {
        if (needed.isDue(member, r)) {
            if (sameName(member, u"ColumnList")) {
                r.beginArray();
                bool firstColumn = true;
                while (r.nextElement(firstColumn))
                    table.columns.append(readColumn(r));
            } else if (sameName(member, u"RowList")) {
                r.beginArray();
                bool firstRow = true;
                while (r.nextElement(firstRow)) {
                    LoginTable::Row row = readRow(r);
                    if (keepRows)
                        table.rows.append(std::move(row));
                }
            } else {
                skipArray(r);
            }
        } else if (sameName(member, u"Name")) {
            table.name = readText(r);
        } else {
            readKnownSimple(r, member, {"class", "SourceName"}, {"TabID", "MinimumCapacity"},
                            {"EnforceConstraints", "CheckNotNull"});
        }
    }
    needed.checkComplete();
    return table;
}

void readUpdatesJournal(JsonReader &r, FileContents &contents) {
    r.beginObject();
    bool first = true;
    QString member;
    while (r.nextMember(first, member)) {
        if (sameName(member, u"SavePoint"))
            contents.savePoint = int(readInt(r, 0, std::numeric_limits<int>::max()));
        else
            r.skipValue(); // Changes, and anything else
    }
}

void readManager(JsonReader &r, FileContents &contents) {
    r.beginObject();
    NeededContainers needed{"TableList", "RelationList"};
    bool first = true;
    QString member;
    while (r.nextMember(first, member)) {
        if (needed.isDue(member, r)) {
            if (sameName(member, u"TableList")) {
                r.beginArray();
                bool firstTable = true;
                bool haveFirst = false;
                bool haveNamed = false;
                while (r.nextElement(firstTable)) {
                    // Only the tables that can be chosen keep their rows in memory.
                    FileTable table = readTable(r, !haveFirst || !haveNamed);
                    const bool named = sameName(table.name, TableName);
                    if (!haveFirst || (named && !haveNamed)) {
                        contents.kept.append(std::move(table));
                        haveNamed = haveNamed || named;
                        haveFirst = true;
                    }
                }
            } else {
                skipArray(r);
            }
        } else if (sameName(member, u"UpdatesJournal")) {
            if (r.peekKind() != JsonReader::Kind::Object)
                storage::throwCannotReadObject(QStringLiteral("UpdatesJournal"));
            readUpdatesJournal(r, contents);
        } else {
            readKnownSimple(r, member, {}, {}, {"UpdatesRegistry"});
        }
    }
    needed.checkComplete();
}

} // namespace

// ---------------------------------------------------------------------------------------------

LoginTable::LoginTable() = default;

void LoginTable::open() { m_open = true; }

void LoginTable::close() {
    m_rows.clear();
    m_editRow = Row();
    m_open = false;
    m_editing = false;
    m_editingNewRow = false;
    m_savePoint = 0;
}

std::optional<QString> LoginTable::company() const {
    if (m_editing)
        return m_editRow.company;
    return m_rows.isEmpty() ? std::nullopt : m_rows.first().company;
}

std::optional<QString> LoginTable::username() const {
    if (m_editing)
        return m_editRow.username;
    return m_rows.isEmpty() ? std::nullopt : m_rows.first().username;
}

void LoginTable::edit() {
    if (!m_open)
        open();
    if (m_editing)
        return;
    m_editing = true;
    m_editingNewRow = m_rows.isEmpty();
    m_editRow = m_editingNewRow ? Row() : m_rows.first();
}

void LoginTable::setValue(std::optional<QString> Row::*column, const QString &value) {
    if (!m_editing) {
        const std::optional<QString> current = m_rows.isEmpty() ? std::nullopt : m_rows.first().*column;
        if (showsAs(current, value))
            return;
        edit();
    }
    if (value.isEmpty())
        m_editRow.*column = std::nullopt;
    else
        m_editRow.*column = cut(value);
}

void LoginTable::setCompany(const QString &value) { setValue(&Row::company, value); }
void LoginTable::setUsername(const QString &value) { setValue(&Row::username, value); }

void LoginTable::post() {
    if (!m_editing)
        return;
    m_editing = false;
    if (m_editingNewRow) {
        m_editingNewRow = false;
        if (!m_editRow.company && !m_editRow.username) {
            m_editRow = Row();
            return;
        }
        m_rows.append(m_editRow);
    } else {
        Row &row = m_rows.first();
        const bool loaded = row.loadedFromFile;
        row = m_editRow;
        row.loadedFromFile = loaded;
        row.editedAfterLoad = row.editedAfterLoad || loaded;
    }
    m_editRow = Row();
    if (m_savePoint < std::numeric_limits<int>::max())
        ++m_savePoint;
}

void LoginTable::cancel() {
    m_editing = false;
    m_editingNewRow = false;
    m_editRow = Row();
}

// ---------------------------------------------------------------------------------------------
// Writing

QByteArray LoginTable::saveToBytes() const {
    JsonWriter w;
    w.raw("\xEF\xBB\xBF");
    w.beginObject();
    w.name(u"FDBS");
    w.beginObject();
    w.name(u"Version");
    w.number(16);
    w.name(u"Manager");
    w.beginObject();
    w.name(u"UpdatesRegistry");
    w.boolean(true);
    w.name(u"TableList");
    w.beginArray();
    w.beginObject();
    w.name(u"class");
    w.value(u"Table");
    w.name(u"Name");
    w.value(TableName);
    w.name(u"SourceName");
    w.value(TableName);
    w.name(u"TabID");
    w.number(0);
    w.name(u"EnforceConstraints");
    w.boolean(false);
    w.name(u"MinimumCapacity");
    w.number(50);
    w.name(u"CheckNotNull");
    w.boolean(false);
    w.name(u"ColumnList");
    w.beginArray();
    int sourceId = 1;
    for (const QString &column : {CompanyColumn, UsernameColumn}) {
        w.beginObject();
        w.name(u"class");
        w.value(u"Column");
        w.name(u"Name");
        w.value(column);
        w.name(u"SourceName");
        w.value(column);
        w.name(u"SourceID");
        w.number(sourceId++);
        w.name(u"DataType");
        w.value(TextTypeName);
        w.name(u"Size");
        w.number(ValueSize);
        for (const char16_t *flag : {u"Searchable", u"AllowNull", u"Base", u"OAllowNull", u"OInUpdate", u"OInWhere"}) {
            w.name(flag);
            w.boolean(true);
        }
        w.name(u"OriginColName");
        w.value(column);
        w.endObject();
    }
    w.endArray();
    w.name(u"ConstraintList");
    w.beginArray();
    w.endArray();
    w.name(u"ViewList");
    w.beginArray();
    w.endArray();
    w.name(u"RowList");
    w.beginArray();
    if (m_open) {
        qint64 rowId = 0;
        for (const Row &row : m_rows) {
            w.beginObject();
            w.name(u"RowID");
            w.number(rowId++);
            if (row.editedAfterLoad) {
                w.name(u"RowPriorState");
                w.value(u"Unchanged");
            }
            w.name(u"Original");
            w.beginObject();
            if (row.company) {
                w.name(CompanyColumn);
                w.value(*row.company);
            }
            if (row.username) {
                w.name(UsernameColumn);
                w.value(*row.username);
            }
            w.endObject();
            w.endObject();
        }
    }
    w.endArray();
    w.endObject();
    w.endArray();
    w.name(u"RelationList");
    w.beginArray();
    w.endArray();
    w.name(u"UpdatesJournal");
    w.beginObject();
    if (m_savePoint != 0) {
        w.name(u"SavePoint");
        w.number(m_savePoint);
    }
    w.name(u"Changes");
    w.beginArray();
    w.endArray();
    w.endObject();
    w.endObject();
    w.endObject();
    w.endObject();
    return w.bytes();
}

void LoginTable::saveToFile(const QString &path) const { db::DurableFile::replace(path, saveToBytes()); }

// ---------------------------------------------------------------------------------------------
// Loading

void LoginTable::loadFromBytes(const QByteArray &bytes) {
    close();
    FileContents contents;
    {
        JsonReader r(bytes);
        r.skipBom();
        if (r.peekKind() != JsonReader::Kind::Object)
            storage::throwInvalidFormat(r.position());
        r.beginObject();
        bool first = true;
        bool haveStorage = false;
        QString member;
        while (r.nextMember(first, member)) {
            if (!haveStorage && sameName(member, u"FDBS")) {
                if (r.peekKind() != JsonReader::Kind::Object)
                    storage::throwCannotReadObject(QStringLiteral("FDBS"));
                r.beginObject();
                NeededContainers needed{"Manager"};
                bool firstInner = true;
                QString inner;
                while (r.nextMember(firstInner, inner)) {
                    if (needed.isDue(inner, r))
                        readManager(r, contents);
                    else
                        readKnownSimple(r, inner, {}, {"Version"}, {});
                }
                needed.checkComplete();
                haveStorage = true;
            } else {
                r.skipValue();
            }
        }
        if (!haveStorage)
            storage::throwCannotReadObject(QStringLiteral("FDBS"));
        r.expectEnd();
    }

    // The table named dsLogin, else the first one; then the two columns the boxes bind to.
    const FileTable *table = nullptr;
    for (const FileTable &t : contents.kept)
        if (sameName(t.name, TableName))
            table = &t;
    if (!table && !contents.kept.isEmpty())
        table = &contents.kept.first();
    for (const QString &name : {CompanyColumn, UsernameColumn}) {
        const FileColumn *column = nullptr;
        if (table)
            for (const FileColumn &c : table->columns)
                if (sameName(c.name, name)) {
                    column = &c;
                    break;
                }
        if (!column)
            throw db::AppError(QStringLiteral("%1: Field '%2' not found").arg(TableName, name));
        if (!sameName(column->dataType, TextTypeName))
            throw db::AppError(QStringLiteral("%1: Type mismatch for field '%2', expecting: %3 actual: %4")
                                   .arg(TableName, name, TextTypeName, column->dataType));
    }

    m_rows = table->rows;
    m_savePoint = contents.savePoint;
    m_open = true;
}

void LoginTable::loadFromFile(const QString &path) {
    close();
    const QString shown = QDir::toNativeSeparators(path);
    auto fail = [&](const QString &reason) {
        throw db::AppError(QStringLiteral("Cannot open file \"%1\". %2").arg(shown, withoutFinalStop(reason)));
    };
    const QFileInfo info(path);
    // Opening a pipe or a device could wait forever or never end.
    if (info.exists() && !info.isFile() && !info.isDir())
        fail(QStringLiteral("Not a regular file"));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(file.errorString());
    const QByteArray bytes = file.read(MaxFileSize + 1);
    if (file.error() != QFileDevice::NoError)
        fail(file.errorString());
    if (bytes.size() > MaxFileSize)
        storage::throwInvalidFormat(MaxFileSize);
    loadFromBytes(bytes);
}

// ---------------------------------------------------------------------------------------------

QString LoginTable::defaultFilePath() {
    QString folder;
#ifdef Q_OS_WIN
    PWSTR known = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &known)))
        folder = QString::fromWCharArray(known);
    CoTaskMemFree(known);
    if (folder.isEmpty())
        folder = qEnvironmentVariable("APPDATA");
#else
    // Only an absolute XDG_CONFIG_HOME counts; a relative one is to be ignored.
    folder = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (folder.isEmpty() || QDir::isRelativePath(folder))
        folder = QDir::homePath() + QStringLiteral("/.config");
#endif
    return QDir::toNativeSeparators(QDir(folder).filePath(QStringLiteral("QelTarno.json")));
}

} // namespace login

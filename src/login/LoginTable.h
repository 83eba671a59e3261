#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace login {

// The remembered company and user name: the in-memory table `dsLogin` with its two text(200)
// columns `company` and `username`, and the JSON file that carries it between runs.
//
// The table holds at most one row in normal use (the dialog only ever edits the first row); a
// file holding more rows is kept whole and written back whole. Editing follows the data-aware
// pattern the login dialog binds to: edit() starts a pending new row when the table is empty,
// else edits the first row; set*() write into that row; post() stores it, cancel() drops the
// changes. Nothing here knows about widgets.
//
// It deliberately does not validate the texts (any text up to 200 UTF-16 code units is kept)
// and never stores a password.
class LoginTable {
public:
    static constexpr int ValueSize = 200; // UTF-16 code units per column

    LoginTable();

    bool isOpen() const { return m_open; }
    // Opens the table as it stands: the loaded rows, or empty when nothing was loaded.
    void open();
    // Closes and empties the table (rows, pending edits and the stored-row counter).
    void close();

    // Stored rows (a pending new row is not counted until it is stored).
    int rowCount() const { return int(m_rows.size()); }

    // The first row's values, or the values being edited while editing; std::nullopt when the
    // column holds no value (or there is no row).
    std::optional<QString> company() const;
    std::optional<QString> username() const;

    // Editing. edit() opens a closed table first. set*() start editing when needed; while not
    // editing, setting the value the column already holds changes nothing. A value longer than
    // ValueSize is cut; an empty (or null) text leaves the column without a value.
    bool isEditing() const { return m_editing; }
    void edit();
    void setCompany(const QString &value);
    void setUsername(const QString &value);
    // Stores the row being edited: a pending new row is stored only when a column holds a
    // value, otherwise it is dropped. Each stored row raises savePoint() by one. No-op when
    // not editing.
    void post();
    // Drops the changes of the row being edited (and a pending new row).
    void cancel();

    // Rows stored since the table was first created, carried through the file.
    int savePoint() const { return m_savePoint; }

    // The file layout, written byte for byte the same for the same table. Works on a closed
    // table too (written as empty), so the file written is always one that loads again.
    QByteArray saveToBytes() const;
    // Replaces `path` atomically (temporary file in the same folder, then rename); creates a
    // missing folder. A write the disk refuses (full, over a size limit) leaves the previous
    // file as it was. The file is readable and writable by its owner only. Throws
    // db::AppError "Cannot create file "<path>". <reason>".
    void saveToFile(const QString &path) const;

    // Replace the table with the file's contents and open it. On any error the table is left
    // closed and empty (call open() to start from an empty table) and db::AppError is thrown
    // with the message the user sees.
    void loadFromBytes(const QByteArray &bytes);
    void loadFromFile(const QString &path);

    // "QelTarno.json" in the per-user roaming application-data folder (Windows: the roaming
    // AppData known folder; elsewhere $XDG_CONFIG_HOME, default ~/.config), native separators.
    static QString defaultFilePath();

    // Files larger than this are refused as damaged rather than read into memory.
    static constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

    struct Row {
        std::optional<QString> company;
        std::optional<QString> username;
        // The row came from the file and was edited before being stored (kept through the file).
        // The file records a row's state before its pending change, so such a row is written
        // with "RowPriorState":"Unchanged" (what it was when read); a row added since has no
        // prior state and gets no member, nor does a row stored as it was read.
        bool editedAfterLoad = false;
        bool loadedFromFile = false;
    };

private:
    void setValue(std::optional<QString> Row::*column, const QString &value);

    QList<Row> m_rows;
    Row m_editRow;
    bool m_open = false;
    bool m_editing = false;
    bool m_editingNewRow = false;
    int m_savePoint = 0;
};

} // namespace login

#pragma once

#include <QList>
#include <QString>

namespace db {

// Column types as the program declares them. The names returned by fieldTypeName() are the
// ones the declared-column messages show ("Type mismatch for field ...").
enum class FieldType {
    WideString, // text(n)
    WideMemo,   // long text
    Integer,    // 32-bit
    LargeInt,   // 64-bit
    Float,      // double precision (numeric is read as a double)
    Boolean,
    Date,
    DateTime,
    Unknown,    // a result type the program has no reader for; held as text
};

QString fieldTypeName(FieldType type);
bool isTextType(FieldType type);
bool isNumericType(FieldType type);

struct FieldDef {
    QString name;
    FieldType type = FieldType::WideString;
    int size = 0;          // length of a text(n) column; 20 when declared without one
    bool required = false;
    bool readOnly = false;

    static FieldDef text(const QString &name, int size, bool required = false) {
        return {name, FieldType::WideString, size > 0 ? size : 20, required};
    }
    static FieldDef memo(const QString &name, bool required = false) { return {name, FieldType::WideMemo, 0, required}; }
    static FieldDef integer(const QString &name, bool required = false) { return {name, FieldType::Integer, 0, required}; }
    static FieldDef real(const QString &name, bool required = false) { return {name, FieldType::Float, 0, required}; }
    static FieldDef boolean(const QString &name, bool required = false) { return {name, FieldType::Boolean, 0, required}; }
    static FieldDef date(const QString &name, bool required = false) { return {name, FieldType::Date, 0, required}; }
    static FieldDef dateTime(const QString &name, bool required = false) { return {name, FieldType::DateTime, 0, required}; }
};

using FieldDefs = QList<FieldDef>;

} // namespace db

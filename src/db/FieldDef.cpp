/*
 * Gives each FieldType its display name and sorts the types into text and numeric groups. Unknown
 * counts as text because such columns are held as text; Boolean, Date and DateTime belong to
 * neither group.
 */
#include "FieldDef.h"

namespace db {

QString fieldTypeName(FieldType type) {
    switch (type) {
    case FieldType::WideString: return QStringLiteral("WideString");
    case FieldType::WideMemo: return QStringLiteral("WideMemo");
    case FieldType::Integer: return QStringLiteral("Integer");
    case FieldType::LargeInt: return QStringLiteral("LargeInt");
    case FieldType::Float: return QStringLiteral("Float");
    case FieldType::Boolean: return QStringLiteral("Boolean");
    case FieldType::Date: return QStringLiteral("Date");
    case FieldType::DateTime: return QStringLiteral("DateTime");
    case FieldType::Unknown: return QStringLiteral("Unknown");
    }
    // Reached only for a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("Unknown");
}

bool isTextType(FieldType type) {
    return type == FieldType::WideString || type == FieldType::WideMemo || type == FieldType::Unknown;
}

bool isNumericType(FieldType type) {
    return type == FieldType::Integer || type == FieldType::LargeInt || type == FieldType::Float;
}

} // namespace db

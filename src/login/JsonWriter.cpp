#include "JsonWriter.h"

namespace login::storage {

void JsonWriter::sep() {
    if (m_afterName) {
        m_afterName = false;
        return;
    }
    if (!m_first)
        m_out += ',';
    m_first = false;
}

void JsonWriter::name(QStringView name) {
    sep();
    appendString(m_out, name);
    m_out += ':';
    m_afterName = true;
}

void JsonWriter::value(QStringView text) {
    sep();
    appendString(m_out, text);
}

void JsonWriter::number(qint64 number) {
    sep();
    m_out += QByteArray::number(number);
}

void JsonWriter::boolean(bool flag) {
    sep();
    m_out += flag ? "true" : "false";
}

void JsonWriter::appendString(QByteArray &out, QStringView text) {
    static const char hex[] = "0123456789ABCDEF";
    out += '"';
    for (const QChar ch : text) {
        const char16_t u = ch.unicode();
        if (u == 0)
            break;
        switch (u) {
        case u'"': out += "\\\""; continue;
        case u'\\': out += "\\\\"; continue;
        case u'/': out += "\\/"; continue;
        case 0x08: out += "\\b"; continue;
        case 0x09: out += "\\t"; continue;
        case 0x0A: out += "\\n"; continue;
        case 0x0C: out += "\\f"; continue;
        case 0x0D: out += "\\r"; continue;
        default: break;
        }
        if (u < 0x20) {
            out += "\\u00";
            out += hex[u >> 4];
            out += hex[u & 0xF];
        } else if (u < 0x80) {
            out += char(u);
        } else if (u < 0x800) {
            out += char(0xC0 | (u >> 6));
            out += char(0x80 | (u & 0x3F));
        } else {
            out += char(0xE0 | (u >> 12));
            out += char(0x80 | ((u >> 6) & 0x3F));
            out += char(0x80 | (u & 0x3F));
        }
    }
    out += '"';
}

} // namespace login::storage

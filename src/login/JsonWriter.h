#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

// The byte-level writer of the remembered-login file: the exact token layout the file uses. The
// shape of the document (which members, in which order) is the table's business, not this one's.
namespace login::storage {

// Writes tokens with nothing between them. Strings are written per UTF-16 code unit: each
// surrogate half on its own as three bytes, so that any QString (well-formed or not) is
// written the same way and read back unchanged; a U+0000 ends the value.
class JsonWriter {
public:
    void beginObject() { sep(); m_out += '{'; m_first = true; }
    void endObject() { m_out += '}'; m_first = false; }
    void beginArray() { sep(); m_out += '['; m_first = true; }
    void endArray() { m_out += ']'; m_first = false; }
    // A member name; the value written next belongs to it.
    void name(QStringView name);
    void value(QStringView text);
    void value(const char *latin1) { value(QString::fromLatin1(latin1)); }
    // Named apart from value(): a u"..." literal would otherwise turn into a bool.
    void number(qint64 number);
    void boolean(bool flag);

    void raw(const QByteArray &bytes) { m_out += bytes; }
    const QByteArray &bytes() const { return m_out; }

    static void appendString(QByteArray &out, QStringView text);

private:
    void sep();

    QByteArray m_out;
    bool m_first = true;
    bool m_afterName = false;
};


} // namespace login::storage

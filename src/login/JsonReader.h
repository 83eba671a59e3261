#pragma once

#include "StorageError.h"

#include <QByteArray>
#include <QString>

// The byte-level reader of the remembered-login file: a pull reader that walks a document
// without recursion and reports every fault as the storage layer's error with the byte offset
// it reached. The shape of the document is the table's business, not this one's.
namespace login::storage {

// expects throws error 719 at the offset of the offending byte (or the end for a truncated
// document). Whitespace between tokens is skipped by the methods themselves.
class JsonReader {
public:
    enum class Kind { Object, Array, String, Number, Boolean, Null };

    explicit JsonReader(const QByteArray &bytes);

    qint64 position() const { return m_pos; }
    // Steps over a UTF-8 byte-order mark at the start, if there is one.
    void skipBom() {
        if (m_pos == 0 && m_size >= 3 && QByteArrayView(m_data, 3) == QByteArrayView("\xEF\xBB\xBF"))
            m_pos = 3;
    }
    // Skips whitespace and reports what the next value is (719 if no value can start there).
    Kind peekKind();

    void beginObject();
    // Moves to the next member of the object being read: false at its closing brace.
    // `first` is the caller's per-object flag, initially true.
    bool nextMember(bool &first, QString &name);
    void beginArray();
    bool nextElement(bool &first);

    // Values. A text stops at U+0000 (what follows is still checked, then dropped) and is cut
    // to maxUnits code units when maxUnits >= 0.
    QString readString(qsizetype maxUnits = -1);
    bool readBool();
    void readNull();
    // A plain integer in [minimum, maximum]; a fraction, exponent or overflow is refused.
    qint64 readInteger(qint64 minimum, qint64 maximum);
    // Skips one value of any kind and depth, without recursion.
    void skipValue();
    // Only whitespace may follow the document.
    void expectEnd();
    // Refuses the value about to be read (one of a kind the caller cannot take).
    [[noreturn]] void rejectValue() {
        skipWs();
        fail();
    }

private:
    void skipWs();
    [[noreturn]] void fail() const { throwInvalidFormat(m_pos); }
    [[noreturn]] void failAt(qint64 pos) const { throwInvalidFormat(pos); }
    void expect(char c);
    void skipScalar();
    void skipNumber();
    void skipLiteral(const char *word);
    int peekByte() const { return m_pos < m_size ? static_cast<unsigned char>(m_data[m_pos]) : -1; }

    const char *m_data;
    qint64 m_size;
    qint64 m_pos = 0;
};

} // namespace login::storage

#include "JsonReader.h"

#include <limits>

namespace login::storage {

JsonReader::JsonReader(const QByteArray &bytes) : m_data(bytes.constData()), m_size(bytes.size()) {}

void JsonReader::skipWs() {
    while (m_pos < m_size) {
        const char c = m_data[m_pos];
        if (c != ' ' && c != '\t' && c != '\n' && c != '\r')
            return;
        ++m_pos;
    }
}

void JsonReader::expect(char c) {
    skipWs();
    if (peekByte() != static_cast<unsigned char>(c))
        fail();
    ++m_pos;
}

JsonReader::Kind JsonReader::peekKind() {
    skipWs();
    switch (peekByte()) {
    case '{': return Kind::Object;
    case '[': return Kind::Array;
    case '"': return Kind::String;
    case 't':
    case 'f': return Kind::Boolean;
    case 'n': return Kind::Null;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': return Kind::Number;
    default: fail();
    }
}

void JsonReader::beginObject() { expect('{'); }
void JsonReader::beginArray() { expect('['); }

bool JsonReader::nextMember(bool &first, QString &name) {
    skipWs();
    if (peekByte() == '}') {
        ++m_pos;
        return false;
    }
    if (!first)
        expect(',');
    first = false;
    skipWs();
    name = readString();
    expect(':');
    skipWs();
    return true;
}

bool JsonReader::nextElement(bool &first) {
    skipWs();
    if (peekByte() == ']') {
        ++m_pos;
        return false;
    }
    if (!first)
        expect(',');
    first = false;
    skipWs();
    return true;
}

namespace {
int hexValue(int c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}
} // namespace

QString JsonReader::readString(qsizetype maxUnits) {
    skipWs();
    if (peekByte() != '"')
        fail();
    ++m_pos;
    QString text;
    bool ended = false; // a U+0000 was met: keep checking the rest, keep none of it
    auto put = [&](char16_t u) {
        if (ended)
            return;
        if (u == 0) {
            ended = true;
            return;
        }
        if (maxUnits < 0 || text.size() < maxUnits)
            text += QChar(u);
    };
    auto continuation = [&]() -> unsigned {
        const int c = peekByte();
        if (c < 0x80 || c > 0xBF)
            fail();
        ++m_pos;
        return unsigned(c & 0x3F);
    };
    for (;;) {
        const int c = peekByte();
        if (c < 0)
            fail();
        if (c == '"') {
            ++m_pos;
            return text;
        }
        if (c == '\\') {
            ++m_pos;
            const int e = peekByte();
            switch (e) {
            case '"': put(u'"'); break;
            case '\\': put(u'\\'); break;
            case '/': put(u'/'); break;
            case 'b': put(0x08); break;
            case 'f': put(0x0C); break;
            case 'n': put(0x0A); break;
            case 'r': put(0x0D); break;
            case 't': put(0x09); break;
            case 'u': {
                unsigned u = 0;
                for (int i = 1; i <= 4; ++i) {
                    const int h = m_pos + i < m_size ? hexValue(static_cast<unsigned char>(m_data[m_pos + i])) : -1;
                    if (h < 0)
                        failAt(m_pos + i);
                    u = (u << 4) | unsigned(h);
                }
                m_pos += 4;
                put(char16_t(u)); // one code unit, paired or not
                break;
            }
            default: fail();
            }
            ++m_pos;
            continue;
        }
        if (c < 0x80) {
            put(char16_t(c));
            ++m_pos;
            continue;
        }
        const qint64 lead = m_pos;
        ++m_pos;
        if (c >= 0xC2 && c <= 0xDF) {
            put(char16_t(((c & 0x1F) << 6) | continuation()));
        } else if (c >= 0xE0 && c <= 0xEF) {
            const unsigned b1 = continuation();
            // Surrogate halves encoded on their own (ED A0..BF xx) are accepted: the writer
            // produces them for texts that hold a lone half.
            if (c == 0xE0 && b1 < 0x20)
                failAt(lead + 1); // overlong
            const unsigned b2 = continuation();
            put(char16_t(((c & 0x0F) << 12) | (b1 << 6) | b2));
        } else if (c >= 0xF0 && c <= 0xF4) {
            const unsigned b1 = continuation();
            if ((c == 0xF0 && b1 < 0x10) || (c == 0xF4 && b1 >= 0x10))
                failAt(lead + 1); // overlong or beyond U+10FFFF
            const unsigned b2 = continuation();
            const unsigned b3 = continuation();
            const char32_t cp = (char32_t(c & 0x07) << 18) | (b1 << 12) | (b2 << 6) | b3;
            put(QChar::highSurrogate(cp));
            put(QChar::lowSurrogate(cp));
        } else {
            failAt(lead);
        }
    }
}

void JsonReader::skipLiteral(const char *word) {
    for (const char *p = word; *p; ++p) {
        if (peekByte() != static_cast<unsigned char>(*p))
            fail();
        ++m_pos;
    }
}

bool JsonReader::readBool() {
    skipWs();
    if (peekByte() == 't') {
        skipLiteral("true");
        return true;
    }
    if (peekByte() == 'f') {
        skipLiteral("false");
        return false;
    }
    fail();
}

void JsonReader::readNull() {
    skipWs();
    skipLiteral("null");
}

void JsonReader::skipNumber() {
    auto digits = [&]() {
        if (peekByte() < '0' || peekByte() > '9')
            fail();
        while (peekByte() >= '0' && peekByte() <= '9')
            ++m_pos;
    };
    if (peekByte() == '-')
        ++m_pos;
    if (peekByte() == '0')
        ++m_pos;
    else
        digits();
    if (peekByte() == '.') {
        ++m_pos;
        digits();
    }
    if (peekByte() == 'e' || peekByte() == 'E') {
        ++m_pos;
        if (peekByte() == '+' || peekByte() == '-')
            ++m_pos;
        digits();
    }
}

qint64 JsonReader::readInteger(qint64 minimum, qint64 maximum) {
    skipWs();
    const qint64 start = m_pos;
    skipNumber();
    bool negative = false;
    qint64 p = start;
    if (m_data[p] == '-') {
        negative = true;
        ++p;
    }
    // Accumulate as a negative number so that the most negative value fits too.
    qint64 value = 0;
    for (; p < m_pos; ++p) {
        const char c = m_data[p];
        if (c < '0' || c > '9')
            failAt(start); // a fraction or an exponent
        const int d = c - '0';
        if (value < (std::numeric_limits<qint64>::min() + d) / 10)
            failAt(start);
        value = value * 10 - d;
    }
    if (!negative) {
        if (value == std::numeric_limits<qint64>::min())
            failAt(start);
        value = -value;
    }
    if (value < minimum || value > maximum)
        failAt(start);
    return value;
}

void JsonReader::skipScalar() {
    switch (peekKind()) {
    case Kind::String: readString(0); break;
    case Kind::Number: skipNumber(); break;
    case Kind::Boolean: readBool(); break;
    case Kind::Null: readNull(); break;
    default: fail();
    }
}

void JsonReader::skipValue() {
    // Closers of the containers still open; a vector rather than recursion, so that a file of
    // nothing but "[[[[..." costs memory in proportion to its size and no stack.
    std::vector<char> open;
    for (;;) {
        // A value starts here.
        const Kind kind = peekKind();
        if (kind == Kind::Object || kind == Kind::Array) {
            const char closer = kind == Kind::Object ? '}' : ']';
            ++m_pos;
            skipWs();
            if (peekByte() == closer) {
                ++m_pos;
            } else {
                open.push_back(closer);
                if (closer == '}') {
                    readString(0);
                    expect(':');
                }
                continue;
            }
        } else {
            skipScalar();
        }
        // A value ended: close containers or move to the next element.
        for (;;) {
            if (open.empty())
                return;
            skipWs();
            const int c = peekByte();
            if (c == ',') {
                ++m_pos;
                if (open.back() == '}') {
                    readString(0);
                    expect(':');
                }
                break;
            }
            if (c != static_cast<unsigned char>(open.back()))
                fail();
            ++m_pos;
            open.pop_back();
        }
    }
}

void JsonReader::expectEnd() {
    skipWs();
    if (m_pos != m_size)
        fail();
}

} // namespace login::storage

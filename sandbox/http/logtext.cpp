/*
 * Two independent, stateless escapers build log text unit by unit, one turning bytes into percent
 * escapes, the other UTF-16 units into backslash escapes; each also escapes its own escape
 * character, so literal input cannot pass for an escape.
 */
#include "http/logtext.h"

namespace LogText {

QString path(const QByteArray &bytes)
{
    static const char hex[] = "0123456789ABCDEF";
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes) {
        // Where char is signed, 0xC3 would be negative and index before the start of hex; as
        // unsigned it gives %C3.
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte >= 0x7F || byte == '%') {
            text += QLatin1Char('%');
            text += QLatin1Char(hex[byte >> 4]);
            text += QLatin1Char(hex[byte & 0xF]);
        } else {
            text += QLatin1Char(c);
        }
    }
    return text;
}

QString quoted(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size() + 2);
    escaped += QLatin1Char('"');
    for (const QChar c : text) {
        const ushort code = c.unicode();
        if (c == QLatin1Char('"') || c == QLatin1Char('\\')) {
            escaped += QLatin1Char('\\');
            escaped += c;
        } else if (c == QLatin1Char('\n')) {
            escaped += QLatin1String("\\n");
        } else if (c == QLatin1Char('\r')) {
            escaped += QLatin1String("\\r");
        } else if (code < 0x20 || code == 0x7F || (code >= 0x80 && code < 0xA0) || code == 0x2028
                   || code == 0x2029) {
            escaped += QStringLiteral("\\u%1").arg(code, 4, 16, QLatin1Char('0'));
        } else {
            escaped += c;
        }
    }
    escaped += QLatin1Char('"');
    return escaped;
}

} // namespace LogText

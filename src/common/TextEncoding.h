// The encoding of shown and typed text: UTF-8 (the default) or Latin-1 (byte n is U+00nn).
// Only what a user reads or types is encoded; byte strings stay bytes everywhere else.
#pragma once

#include <QString>
#include <string>

namespace common {

enum class TTextEncoding { Utf8, Latin1 };

// The stored names, "UTF-8" and "Latin-1".
inline QString textEncodingName(TTextEncoding e)
{
    return e == TTextEncoding::Latin1 ? QStringLiteral("Latin-1") : QStringLiteral("UTF-8");
}

// A stored name back; anything else (an empty or damaged setting) is UTF-8.
inline TTextEncoding textEncodingFromName(const QString& name)
{
    return name.compare(QLatin1String("Latin-1"), Qt::CaseInsensitive) == 0 ? TTextEncoding::Latin1
                                                                            : TTextEncoding::Utf8;
}

// Typed text as the bytes to send. Latin-1: characters above U+00FF become '?'.
inline std::string encodeText(const QString& text, TTextEncoding e)
{
    if (e == TTextEncoding::Utf8)
        return text.toStdString();
    std::string out(std::size_t(text.size()), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        out[std::size_t(i)] = c > 0xFF ? '?' : char(c);
    }
    return out;
}

} // namespace common

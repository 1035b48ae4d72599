// Byte strings shown as text: byte n is the character U+00nn and back.
#pragma once

#include <QString>
#include <string>

namespace common {

// Every byte becomes one character U+0000..U+00FF.
inline QString bytesToText(const std::string& bytes)
{
    return QString::fromLatin1(bytes.data(), qsizetype(bytes.size()));
}

// Every character becomes one byte; characters above U+00FF become '?'.
inline std::string textToBytes(const QString& text)
{
    std::string out;
    out.resize(size_t(text.size()));
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        out[size_t(i)] = c > 0xFF ? '?' : char(c);
    }
    return out;
}

} // namespace common

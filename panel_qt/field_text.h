#ifndef FIELD_TEXT_H
#define FIELD_TEXT_H

#include <QString>

#include <string>

// A field's text as the panel's logic reads it: Latin-1, a character
// outside it as '?'.
inline std::string Latin1(const QString &text)
{
    return text.toLatin1().toStdString();
}

#endif // FIELD_TEXT_H

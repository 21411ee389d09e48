// Text between our strings and Qt's, as UTF-8 both ways (lengths counted, so embedded zero bytes
// survive). Private to platform/qt/ (it includes Qt).
#pragma once

#include "foundation/CXString.h"

#include <QByteArray>
#include <QString>

inline QString ToQString(const CXString& text)
{
    return QString::fromUtf8(text.GetCString(), static_cast<qsizetype>(text.GetLength()));
}

inline CXString FromQString(const QString& text)
{
    const QByteArray bytes = text.toUtf8();
    return CXString(bytes.constData(), static_cast<unsigned long>(bytes.size()));
}

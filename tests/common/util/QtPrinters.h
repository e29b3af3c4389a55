#pragma once
// Readable Qt values in test failure messages.
#include <QPoint>
#include <QString>
#include <ostream>

inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}

inline void PrintTo(const QPoint& p, std::ostream* os)
{
    *os << p.x() << "x" << p.y();
}

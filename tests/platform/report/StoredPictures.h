#pragma once
// Pictures as template files keep them, made byte by byte: the graphic class name after its length
// byte, the image's 32-bit size for the classes that write one, then the image; in the property
// stream form the bytes 04 "Data" 0A and a 32-bit little-endian length come first.
#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QString>

inline QByteArray LittleEndian32Bytes(quint32 v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
}

// A solid image of that size and colour in the given format ("PNG", "BMP", "JPG").
inline QByteArray ImageBytes(int width, int height, const QColor& color, const char* format)
{
    QImage img(width, height, QImage::Format_RGB32);
    img.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    img.save(&buffer, format);
    return bytes;
}

// The graphic as a designer stores it behind its class name.
inline QByteArray GraphicBytes(const QByteArray& className, const QByteArray& image, bool withSize)
{
    QByteArray b;
    b.append(static_cast<char>(className.size()));
    b.append(className);
    if (withSize) b.append(LittleEndian32Bytes(static_cast<quint32>(image.size())));
    b.append(image);
    return b;
}

// The same inside a property stream, as the designer writes Picture.PropData.
inline QByteArray StreamBytes(const QByteArray& graphic)
{
    return QByteArray("\x04" "Data" "\x0A", 6) + LittleEndian32Bytes(static_cast<quint32>(graphic.size())) + graphic;
}

inline QByteArray PictureView(const QString& name, double left, double top, double width, double height, const QByteArray& stored)
{
    return QStringLiteral("<TfrxPictureView Name=\"%1\" Left=\"%2\" Top=\"%3\" Width=\"%4\" Height=\"%5\" KeepAspectRatio=\"False\" Picture.PropData=\"%6\"/>")
        .arg(name).arg(left).arg(top).arg(width).arg(height)
        .arg(QString::fromLatin1(stored.toHex().toUpper()))
        .toUtf8();
}

#pragma once
// Client data-set packets in the platform's binary format, the one its data sets write to files
// unless asked for XML (the stores' packet files are such files).
//
// The layout read and written here (all numbers little-endian):
//   header   u32 signature 0xBDE01996, u32 version (2), u16 field count, i32 record count,
//            u32 data-set property count, u16 header size (bytes before the first record)
//   field    u8 name length, name (UTF-8), u16 size, u16 type (code | 0x40 varying | 0x20 array),
//            u16 attributes (1 hidden, 2 read-only, 4 required, 8 link), u16 property count,
//            the properties
//   property u8 name length, name, u16 value length, u16 value type (a field type code), value
//   record   u8 row state (the XML packet's RowState bits), 2 bits per field (0 value, else no
//            value), the values of the fields that have one
// Type codes: 1 integer, 2 unsigned, 3 Boolean, 4 IEEE float, 5 BCD, 6 date, 7 time,
// 8 date-time, 9 text, 10 UTF-16 text, 11 bytes, 14 nested table, 16 SQL date-time, 17 FMT BCD.
// Varying values carry a length of the field's size in bytes (1, 2 or 4) first, the declared width
// is the property "WIDTH". Dates count days from 0001-01-01 (day 1), times milliseconds from
// midnight, date-times milliseconds from 0001-01-01 as a double; BCD values are the platform's
// 34-byte BCD records.
//
// The properties are those of the XML packet (SUBTYPE, WIDTH, DECIMALS, ORIGIN, PROVFLAGS,
// LCID, ...), so a binary packet reads as the XML packet with the same fields, rows and row states.
#include <QByteArray>

class TClientDataSet;

// The packet starts with the binary signature.
bool IsBinaryPacket(const QByteArray& packet);
// The XML packet (UTF-8) holding the same fields, properties and rows. Raises EDBClient "Invalid
// binary data packet: ..." for a packet that is cut short or malformed, and for nested tables.
QByteArray BinaryPacketToXml(const QByteArray& packet);
// The data set's fields and visible rows as a binary packet. Raises EDBClient for nested data sets.
QByteArray BinaryPacketFromDataSet(const TClientDataSet& dataSet);

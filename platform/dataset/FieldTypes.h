#pragma once
// Field types, kinds and flags of the in-memory data set. The ordinals of TFieldType are the
// platform's: they travel in messages, JSON and calls to the central server.
#include "platform/core/Exception.h"

#include <QFlags>
#include <QString>

enum TFieldType : int {
    ftUnknown = 0, ftString = 1, ftSmallint = 2, ftInteger = 3, ftWord = 4, ftBoolean = 5,
    ftFloat = 6, ftCurrency = 7, ftBCD = 8, ftDate = 9, ftTime = 10, ftDateTime = 11,
    ftBytes = 12, ftVarBytes = 13, ftAutoInc = 14, ftBlob = 15, ftMemo = 16, ftGraphic = 17,
    ftFmtMemo = 18, ftParadoxOle = 19, ftDBaseOle = 20, ftTypedBinary = 21, ftCursor = 22,
    ftFixedChar = 23, ftWideString = 24, ftLargeint = 25, ftADT = 26, ftArray = 27,
    ftReference = 28, ftDataSet = 29, ftOraBlob = 30, ftOraClob = 31, ftVariant = 32,
    ftInterface = 33, ftIDispatch = 34, ftGuid = 35, ftTimeStamp = 36, ftFMTBcd = 37,
    ftFixedWideChar = 38, ftWideMemo = 39, ftOraTimeStamp = 40, ftOraInterval = 41,
    ftLongWord = 42, ftShortint = 43, ftByte = 44, ftExtended = 45, ftConnection = 46,
    ftParams = 47, ftStream = 48, ftTimeStampOffset = 49, ftObject = 50, ftSingle = 51
};
constexpr int ftLastFieldType = ftSingle;

// "ftString", "ftBoolean", ...; "ftUnknown" for a number outside the list.
QString FieldTypeName(TFieldType type);
// The field class the platform makes for a type ("TStringField", "TIntegerField", ...).
QString FieldClassName(TFieldType type);

// Classes of types, as the rest of the program asks them.
bool IsStringType(TFieldType t);    // string, fixed char, wide string, fixed wide char, GUID
bool IsWideType(TFieldType t);      // wide string, fixed wide char, wide memo
bool IsIntegerType(TFieldType t);   // all integer types and auto-increment
bool IsFloatType(TFieldType t);     // float, currency, BCD, FMT BCD, extended, single
bool IsNumericType(TFieldType t);   // integer or float types
bool IsDateTimeType(TFieldType t);  // date, time, date-time, timestamp
bool IsBlobType(TFieldType t);      // BLOB, memo, graphic, formatted memo, OLE, typed binary, wide memo, ora blobs, stream
bool IsTextBlobType(TFieldType t);  // memo, formatted memo, wide memo, ora clob
bool IsBinaryType(TFieldType t);    // bytes, var bytes and the non-text BLOB types

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc, fkAggregate };

enum TProviderFlag { pfInUpdate = 0x1, pfInWhere = 0x2, pfInKey = 0x4, pfHidden = 0x8 };
Q_DECLARE_FLAGS(TProviderFlags, TProviderFlag)
Q_DECLARE_OPERATORS_FOR_FLAGS(TProviderFlags)

enum TDataSetState { dsInactive, dsBrowse, dsEdit, dsInsert };
enum TUpdateStatus { usUnmodified, usModified, usInserted, usDeleted };

enum TLocateOption { loCaseInsensitive = 0x1, loPartialKey = 0x2 };
Q_DECLARE_FLAGS(TLocateOptions, TLocateOption)
Q_DECLARE_OPERATORS_FOR_FLAGS(TLocateOptions)

// Packet formats of SaveToStream/SaveToFile. Both XML formats are written as UTF-8 with its
// declaration (what the platform reads in either case).
enum TDataPacketFormat { dfBinary, dfXML, dfXMLUTF8 };

// Database errors: missing fields, wrong states, values a field cannot take. The message carries
// "<data set name>: " in front when the data set has a name.
QTV_DECLARE_EXCEPTION(EDatabaseError, Exception);
// Errors of the client data set and its packets.
QTV_DECLARE_EXCEPTION(EDBClient, EDatabaseError);

/*
 * Translates field type ordinals into the platform's type and class names, and sorts types into
 * the groups the rest of the program asks about. The name table is indexed by the ordinal itself.
 * It therefore has to list every TFieldType in enum order, one entry for each value from 0 to
 * ftLastFieldType. The groups overlap: ftGuid counts as a string type, and ftWideMemo is a wide
 * type as well as a text BLOB.
 */
#include "platform/dataset/FieldTypes.h"

#include <array>

namespace {
// One entry per ordinal, 52 in all. For example, entry 29 is "ftDataSet", matching ftDataSet = 29.
// Inserting or reordering an entry shifts every name after it.
constexpr std::array<const char*, ftLastFieldType + 1> kTypeNames = {
    "ftUnknown", "ftString", "ftSmallint", "ftInteger", "ftWord", "ftBoolean", "ftFloat",
    "ftCurrency", "ftBCD", "ftDate", "ftTime", "ftDateTime", "ftBytes", "ftVarBytes",
    "ftAutoInc", "ftBlob", "ftMemo", "ftGraphic", "ftFmtMemo", "ftParadoxOle", "ftDBaseOle",
    "ftTypedBinary", "ftCursor", "ftFixedChar", "ftWideString", "ftLargeint", "ftADT",
    "ftArray", "ftReference", "ftDataSet", "ftOraBlob", "ftOraClob", "ftVariant",
    "ftInterface", "ftIDispatch", "ftGuid", "ftTimeStamp", "ftFMTBcd", "ftFixedWideChar",
    "ftWideMemo", "ftOraTimeStamp", "ftOraInterval", "ftLongWord", "ftShortint", "ftByte",
    "ftExtended", "ftConnection", "ftParams", "ftStream", "ftTimeStampOffset", "ftObject",
    "ftSingle"};
}  // namespace

QString FieldTypeName(TFieldType type)
{
    // Ordinals outside 0..ftLastFieldType, for example a number read from a message, give
    // "ftUnknown" instead of indexing past the table.
    if (type < 0 || type > ftLastFieldType)
        return QStringLiteral("ftUnknown");
    return QString::fromLatin1(kTypeNames[type]);
}

QString FieldClassName(TFieldType type)
{
    // Several types share one class, as with the BLOB-like and memo types. Types not listed here,
    // such as ftCursor, ftADT, ftArray or ftReference, get the plain "TField".
    switch (type) {
    case ftString: case ftFixedChar: return QStringLiteral("TStringField");
    case ftWideString: case ftFixedWideChar: return QStringLiteral("TWideStringField");
    case ftSmallint: return QStringLiteral("TSmallintField");
    case ftInteger: return QStringLiteral("TIntegerField");
    case ftWord: return QStringLiteral("TWordField");
    case ftAutoInc: return QStringLiteral("TAutoIncField");
    case ftLargeint: return QStringLiteral("TLargeintField");
    case ftShortint: return QStringLiteral("TShortintField");
    case ftByte: return QStringLiteral("TByteField");
    case ftLongWord: return QStringLiteral("TLongWordField");
    case ftBoolean: return QStringLiteral("TBooleanField");
    case ftFloat: return QStringLiteral("TFloatField");
    case ftCurrency: return QStringLiteral("TCurrencyField");
    case ftBCD: return QStringLiteral("TBCDField");
    case ftFMTBcd: return QStringLiteral("TFMTBCDField");
    case ftExtended: return QStringLiteral("TExtendedField");
    case ftSingle: return QStringLiteral("TSingleField");
    case ftDate: return QStringLiteral("TDateField");
    case ftTime: return QStringLiteral("TTimeField");
    case ftDateTime: return QStringLiteral("TDateTimeField");
    case ftTimeStamp: return QStringLiteral("TSQLTimeStampField");
    case ftBytes: return QStringLiteral("TBytesField");
    case ftVarBytes: return QStringLiteral("TVarBytesField");
    case ftBlob: case ftTypedBinary: case ftParadoxOle: case ftDBaseOle: case ftOraBlob: case ftStream:
        return QStringLiteral("TBlobField");
    case ftMemo: case ftOraClob: return QStringLiteral("TMemoField");
    case ftFmtMemo: return QStringLiteral("TMemoField");
    case ftWideMemo: return QStringLiteral("TWideMemoField");
    case ftGraphic: return QStringLiteral("TGraphicField");
    case ftDataSet: return QStringLiteral("TDataSetField");
    case ftGuid: return QStringLiteral("TGuidField");
    case ftVariant: return QStringLiteral("TVariantField");
    default: return QStringLiteral("TField");
    }
}

bool IsStringType(TFieldType t)
{
    // ftGuid counts as a string type because its value is held and compared as text.
    return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftGuid;
}

bool IsWideType(TFieldType t) { return t == ftWideString || t == ftFixedWideChar || t == ftWideMemo; }

bool IsIntegerType(TFieldType t)
{
    switch (t) {
    case ftSmallint: case ftInteger: case ftWord: case ftAutoInc: case ftLargeint:
    case ftLongWord: case ftShortint: case ftByte:
        return true;
    default:
        return false;
    }
}

bool IsFloatType(TFieldType t)
{
    return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd || t == ftExtended || t == ftSingle;
}

bool IsNumericType(TFieldType t) { return IsIntegerType(t) || IsFloatType(t); }

bool IsDateTimeType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }

bool IsBlobType(TFieldType t)
{
    switch (t) {
    case ftBlob: case ftMemo: case ftGraphic: case ftFmtMemo: case ftParadoxOle: case ftDBaseOle:
    case ftTypedBinary: case ftWideMemo: case ftOraBlob: case ftOraClob: case ftStream:
        return true;
    default:
        return false;
    }
}

// These are the BLOB types whose contents are text; IsBinaryType excludes them.
bool IsTextBlobType(TFieldType t) { return t == ftMemo || t == ftFmtMemo || t == ftWideMemo || t == ftOraClob; }

// Combines the fixed byte types with the BLOB types that are not text. For example, ftGraphic and
// ftStream are binary, while ftMemo and ftOraClob are not.
bool IsBinaryType(TFieldType t)
{
    return t == ftBytes || t == ftVarBytes || (IsBlobType(t) && !IsTextBlobType(t));
}

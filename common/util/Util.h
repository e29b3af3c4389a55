#pragma once
// The system's static utility class: SQL templating and literals, Variant conversions that never
// fail on empty values, text tools, display formats, JSON readers, ZIP packing, the program's
// identity and the identifier validators.
#include "platform/core/Types.h"
#include "platform/core/Variant.h"

#include <QByteArray>
#include <QIODevice>
#include <QList>
#include <QMap>
#include <QPair>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

class QBuffer;
class TClientDataSet;

// Number of decimals of the display formats (its absolute value is used).
extern int DisplayDecimals;

class TUtil {
public:
    TUtil() = delete;

    // ---- SQL text templating ----
    // Expands "{index}" and "{index:type}" placeholders with the values. Types: (none) value text
    // with apostrophes doubled, s quoted, sn quoted or NULL, su quoted upper-case, lk '%...%',
    // d t tz dt dtz date-time literals (dt/dtz NULL for no date), nN number with N decimals,
    // nfq as it stands, xml character references, json a JSON string. Raises Exception for a
    // malformed template or type, EConvertError for a bad index text, EArgumentOutOfRangeException
    // for an index outside the values.
    static QString FormatSQL(const QString& AFmt, const TVariantList& AValues);
    static QString FormatSQL(const QStringList& AFmt, const TVariantList& AValues);
    static QString ConcatLn(const QStringList& AValues);
    static QString Replace(const QString& AStr, const QString& AOldStr, const QString& ANewStr);
    static QString FixQuote(const QString& AText);
    static QString StrDbDate(TDateTime AValue);
    static QString StrDbDateTime(TDateTime AValue);
    static QString StrDbDateTimeMilliSeconds(TDateTime AValue);
    static QString StrDbTime(TDateTime AValue);
    static QString StrDbTimeMilliSeconds(TDateTime AValue);
    // Rounded half away from zero, "." as separator whatever the locale.
    static QString StrDBNumeric(Decimal AValue, int APrecition);

    // ---- Variant conversions: Null and Unassigned give the type's zero ----
    static int VarToInt(const Variant& AValue);
    static qint64 VarToInt64(const Variant& AValue);
    static Extended VarToExtended(const Variant& AValue);
    static TDateTime VarToDate(const Variant& AValue);
    static bool VarToBoolean(const Variant& AValue);
    static QString VarToString(const Variant& AValue);
    static Currency ToCurrency(const Variant& AValue);
    static QString BoolToStr(bool AVal);

    // ---- Texts ----
    // A Variant argument is taken as its value text (a QString converts implicitly).
    static QString LPad(const Variant& AText, int ALen, const QString& APad);
    static QString RPad(const Variant& AText, int ALen, const QString& APad);
    static QString Join(const QString& AValue, const QString& ASeparator);
    static QString ExtractString(const QString& ASeparator, QString& AValue);
    static QString DeleteNonDigits(const QString& AValue);
    static QString FormatCardHolder(const QString& ACardHolder);
    static bool StrEquals(const QString& AStr1, const QString& AStr2);
    static bool StrStartsWith(const QString& ANeedle, const QString& AHaystack);
    static bool ExistsInArray(const QString& AValue, const QStringList& AArray);
    static bool ExistsInIntegerArray(qint64 AValue, const QList<qint64>& AArray);
    static QString DecodeString(const QString& AText);
    static QString Unicode2UTF8(const QByteArray& ABytes);

    // ---- Numbers ----
    static Extended SecureDiv(Extended ADivisor, Extended ADividend);
    static Extended SimpleRound(Extended AToRound);
    static QString PrettyValue(qint64 AValue, const QString& ALabel, const QString& APlural, bool AIgnoreZeroValue);
    static QString PrettyTime(TDateTime ATime, bool AIgnoreZeroValue);
    static QString CantidadConLetra(Currency ACantidad, const QString& ADivisa, const QString& ALanguageCode);

    // ---- Display formats (FormatFloat patterns) ----
    static QString FormatIntegerDisplay();
    static QString FormatDecimalDisplay();
    static QString FormatNumericDisplay();
    static QString FormatPercentageDisplay();
    static QString FormatCurrencyDisplay();
    static QString FormatDateDisplay();
    static QString StrInteger(Extended AValue);
    static QString StrDecimal(Extended AValue);
    static QString StrNumeric(Extended AValue);
    static QString StrPercentage(Extended AValue);
    static QString StrMoney(Extended AValue);

    // ---- Dates and JSON ----
    static TDateTime GetDateYYYYMMDD(const QString& AValue);
    static TDateTime JSONToDateTime(const QString& AValue);
    static Decimal JsonToDecimal(const QString& AValue);
    // The value's text: a string's content, a number's digits, "true"/"false", "null", the JSON
    // text of an object or array; "" for no value (nullptr).
    static QString GetJSONStr(const nlohmann::json* AValue);
    static QString GetJSONStr(const nlohmann::ordered_json* AValue);
    // Fills the current record (in edit or insert state) from the object's pairs of the same names.
    static void JSONToDataSet(const nlohmann::json& AObj, TClientDataSet* ADataSet);
    static void JSONToDataSet(const nlohmann::ordered_json& AObj, TClientDataSet* ADataSet);
    // An array of {AKeyName: key, AValueName: value} objects in key order; no array for an empty map.
    static std::optional<nlohmann::ordered_json> DictionaryToJSONArray(const QString& AKeyName, const QString& AValueName,
                                                                       const QMap<QString, QString>& ADic);

    // ---- Program, system and identifiers ----
    static QString GetCurrentDir();
    static QString GetModuleFileName();
    static QString GetModuleName();
    // "major.minor.release.build" from the version note built into the program file; "" without one.
    static QString GetVersionFromFile(const QString& AFileName);
    static QString GetVersion();
    static QString GetMyInfo();
    static int GetMayorFromVersion(const QString& AVersion);
    static QString GetComputerName();
    // Resident set size in bytes; raises EOSError when it cannot be read.
    static qint64 GetMemoryUsed();
    static QString NewUUID();
    static void ShowServiceInfo(const QString& AClassName, int APort);
    static void ConsoleLog(const QString& AMessage);

    // ---- Bytes and streams ----
    // Raises EFOpenError when the file cannot be opened.
    static QByteArray GetBytesFromFile(const QString& AFileName);
    static QByteArray GetBytesFromStream(QIODevice* AStream);
    // A new open memory stream holding the bytes, positioned at 0.
    static std::unique_ptr<QBuffer> GetStreamFromBytes(const QByteArray& ABytes);
    static void ReverseBytes(const void* ASource, void* ADest, qint64 ASize);
    // One entry "file.zip", deflated. UnZip raises EZipException for bytes that are no archive.
    static QByteArray Zip(const QByteArray& AContent);
    // An archive of the entries (name, content), each deflated, in the given order.
    static QByteArray ZipEntries(const QList<QPair<QString, QByteArray>>& AEntries);
    // The first entry of an archive, whatever its name. Archives come from outside (a PAC's
    // answer): an entry that claims, or inflates to, more than AMaxSize bytes raises EZipException
    // before it is read past that size.
    static constexpr qint64 UnZipMaxSize = 64LL * 1024 * 1024;
    static QByteArray UnZip(const QByteArray& AZipContent, qint64 AMaxSize = UnZipMaxSize);

    // ---- Picture sizes (X width, Y height) ----
    static QPoint GetProportionalSize(QPoint ASize, QPoint ANewBounds);
    static QPoint GetProportionalSize2(QPoint ASize, QPoint ANewBounds);

    // ---- Address: two lines joined by CR LF ----
    static QString BuildAddress(const Variant& AStreet, const Variant& ANoExt, const Variant& ANoInt,
                                const Variant& ANeighborhood, const Variant& ACp, const Variant& ACity,
                                const Variant& AState, const Variant& ACountry);

    // ---- Validations ----
    static bool IsRfcOk(const QString& ARfc);
    static bool IsNitOk(const QString& ANit);
    static bool ValidateEAN13(const QString& ACode);
    static bool IsUUIDOk(const QString& AUUID);
    static bool HasOnlyDigits(const QString& AText);
};

// The module-level expanders most callers use, for SQL texts and user messages alike.
QString FormatParams(const QString& AFmt, const TVariantList& AValues);
QString FormatParamsLines(const QStringList& AFmt, const TVariantList& AValues);

// A read-write stream over memory that the caller owns: it never allocates, grows or frees it.
class TPointerStream : public QIODevice {
    Q_OBJECT
public:
    TPointerStream(void* P, qint64 Size, QObject* parent = nullptr);
    // Points the stream at other memory and rewinds it.
    void SetPointer(void* Ptr, qint64 Size);
    // Copies Count bytes at the position and moves past them; 0 for Count <= 0; raises
    // EStreamError when the bytes would pass the end of the memory.
    qint64 Write(const void* Buffer, qint64 Count);
    void* Memory() const { return FMemory; }

    bool isSequential() const override { return false; }
    qint64 size() const override { return FSize; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    char* FMemory = nullptr;
    qint64 FSize = 0;
};

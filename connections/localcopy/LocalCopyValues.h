#pragma once
// The local copy's values: the SQL literals the scripts write for each field, the texts of dates
// and times, and what a script's rows tell of their columns before the CREATE TABLE is written.
// Private to connections/localcopy.
#include "connections/registry/Connections.h"
#include "platform/core/Types.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/FieldDefs.h"

#include <QByteArray>
#include <QString>
#include <vector>

bool IsLocalCopyTextField(TFieldType type);
bool IsLocalCopyTemporal(TFieldType type);
// A date or date-time text of a real day (not the server's zero date).
bool IsServerDate(const QString& AText);

// "yyyy-mm-dd", "hh:nn:ss[.zzz]" or "yyyy-mm-dd hh:nn:ss[.zzz]" of a value, the milliseconds
// when it has them.
QByteArray DbDateText(TDateTime value, TFieldType type);
// A time or date-time as the server wrote it, without a fraction of zeros only ("12:00:00.000"
// gives "12:00:00", "12:00:00.120" stays).
QString TemporalText(const QString& AServerText);
// The digits of the second's fraction in a server's time or date-time text.
int FractionDigitsOf(const QString& AText);

// A floating value's literal: its shortest exact text. SQL Server holds no subnormal number
// (below 2.2250738585072014e-308): there those go as 0.
QString FloatLiteral(double value, TDriverOption driver);

// What the rows of one column told while a script's rows were written, for its CREATE TABLE.
struct TColumnStats {
    int FractionDigits = 0;  // longest second fraction of a time or date-time text
    bool BeyondDay = false;  // a time outside 00:00:00 to 23:59:59.9999999 (MySQL spans)
    int IntegerDigits = 0;   // of the widest decimal value
    int Decimals = 0;        // most digits after the point a decimal value has
    int TextLength = 0;      // longest value text (of a column that may become text)

    void Merge(const TColumnStats& other);
};

// How the script writes a column's values.
struct TColumnPlan {
    TFieldType Declared = ftUnknown;  // the column's type in the source's structure
    // A DECIMAL wider than the engine holds (SQL Server beyond 38 digits): values go as quoted
    // exact texts, which load into the DECIMAL(38,s) or VARCHAR that their widest value decides.
    bool WideDecimal = false;
};

// The MySQL script's database is utf8mb4, four bytes a character: a VARCHAR holds 16,383
// characters there, a row 65,535 bytes (its VARCHARs counted at their longest) and an index key
// 3,072 bytes. A source in a narrower character set (the install's utf8, three bytes) holds more.
// A VARCHAR too long for the copy, and then the widest ones until the row fits, become LONGTEXT:
// every value stays as it is.
void FitMySQLColumns(TFieldDefs& ADefs);
// The characters (bytes of a binary column) of each column of an index that the MySQL copy's
// index takes, 0 for the whole column, so that its key fits: a text or binary column always has
// a prefix (the source's, ASourcePrefixes, or what the key leaves it); when the columns as they
// are would pass the key's limit, the character columns share what the others leave. The copy's
// indexes are not unique, so a prefix changes no result.
QList<int> MySQLIndexPrefixes(const QStringList& AColumns, const QList<int>& ASourcePrefixes, const TFieldDefs& ADefs);

// The literal of a field's value followed by ",", as the scripts write it; AStats (when given)
// learns what the value tells of its column.
void AppendValue(QString& out, const TField& f, TDriverOption driver, const TColumnPlan* plan = nullptr,
                 TColumnStats* stats = nullptr);

/*
 * Records every statement the engine sends and answers queries from canned rules, without a
 * server. Execute first appends the text and the current transaction flag to Sent, then lets the
 * first matching rule that still has answers feed its columns and rows to the sink; with no such
 * rule it gives an empty one-column result. The connection hands the base class a recording driver
 * it owns and keeps a raw pointer to it for Rec() and Executed(). It also builds a real engine
 * object, chosen by driver name, only to borrow its statement texts and identifier length.
 */
#include "support/RecordingConnection.h"

#include "connections/engine/MySQLEngine.h"
#include "connections/engine/SQLiteEngine.h"
#include "connections/mssql/MSSQLEngine.h"

#include <QRegularExpression>

void TRecordingDbDriver::Answer(const QString& pattern, const TDbColumns& columns, const QList<QList<Variant>>& rows,
                                int times)
{
    // DotMatchesEverythingOption lets "." cross line breaks, so one pattern can span a multi-line
    // statement. Rules are tried in the order added, so an earlier unlimited rule hides any later
    // rule that matches the same text.
    FRules.append({QRegularExpression(pattern, QRegularExpression::DotMatchesEverythingOption), columns, rows, times});
}

void TRecordingDbDriver::AnswerExists(const QString& pattern, int times)
{
    TDbColumn c;
    c.Name = QStringLiteral("V");
    c.Type = TDbColumnType::Integer;
    // The answer is a single row holding the integer 1, in an integer column named V.
    Answer(pattern, {c}, {{Variant(1)}}, times);
}

void TRecordingDbDriver::Execute(const QString& sql, const TDbParams&, TDbRowSink* sink)
{
    // This is recorded before the sink check, so statements sent without a sink, and those no rule
    // answers, still appear in Sent.
    Sent.append(sql);
    SentInTransaction.append(FInTx);
    if (!sink)
        return;
    for (TRule& rule : FRules) {
        // A Times of 0 means the rule is spent. -1 never reaches 0 because only positive counts go
        // down. For example, with times 2 the first two matches are answered, and the third falls
        // through to later rules or to the empty result.
        if (rule.Times == 0 || !rule.Pattern.match(sql).hasMatch())
            continue;
        if (rule.Times > 0)
            --rule.Times;
        sink->BeginResult(rule.Columns);
        for (const QList<Variant>& row : rule.Rows) {
            QList<QByteArray> texts;
            QList<TDbCell> cells;
            for (const Variant& v : row) {
                TDbCell cell;
                // Null or empty values become null cells. Only integer-typed values keep their
                // number; every other value is passed as its UTF-8 string.
                if (v.IsNullOrEmpty()) {
                    cell.Kind = TDbCell::kNull;
                } else if (v.Type() == TVarType::Integer) {
                    cell.Kind = TDbCell::kInteger;
                    cell.Int = v.ToInt64();
                } else {
                    texts.append(v.ToString().toUtf8());
                    cell.Kind = TDbCell::kText;
                }
                cells.append(cell);
            }
            // Texts are pointed to once their storage stops moving.
            qsizetype t = 0;
            // The cells point into texts, so the pointers are set only after the row loop has
            // stopped appending, which could move the storage. Both lists end with this row, so
            // the pointers hold only while AddRow runs.
            for (TDbCell& cell : cells)
                if (cell.Kind == TDbCell::kText) {
                    cell.Data = texts[t].constData();
                    cell.Length = texts[t].size();
                    ++t;
                }
            sink->AddRow(cells.constData(), int(cells.size()));
        }
        sink->EndResult();
        return;
    }
    // No rule matched. The result has the same shape as AnswerExists but no row, so an existence
    // check reads "absent".
    TDbColumn c;
    c.Name = QStringLiteral("V");
    c.Type = TDbColumnType::Integer;
    sink->BeginResult({c});
    sink->EndResult();
}

// Every definition made here uses the database "ERP".
std::shared_ptr<TConnection> TRecordingConnection::Definition(const QString& driver, const QString& name)
{
    auto c = TConnection::Create();
    c->SetName(name);
    c->SetDriver(driver);
    c->SetDatabase(QStringLiteral("ERP"));
    return c;
}

TRecordingConnection::TRecordingConnection(const std::shared_ptr<TConnection>& definition)
    : TRecordingConnection(definition, new TRecordingDbDriver)
{
}

TRecordingConnection::TRecordingConnection(const QString& driver, const QString& name)
    : TRecordingConnection(Definition(driver, name), new TRecordingDbDriver)
{
}

// Both public constructors come here, so one driver object is owned by the base and also reached
// through FRec. Any driver name other than MSSQL or SQLite gets the MySQL engine.
TRecordingConnection::TRecordingConnection(const std::shared_ptr<TConnection>& definition, TRecordingDbDriver* driver)
    : TDataBaseConnectionNative(definition, std::unique_ptr<TDbDriver>(driver)), FRec(driver)
{
    if (Driver() == drMSSQL)
        FEngine = std::make_unique<TDataBaseConnectionMSSQL>(definition);
    else if (Driver() == drSQLite)
        FEngine = std::make_unique<TDataBaseConnectionSQLite>(definition);
    else
        FEngine = std::make_unique<TDataBaseConnectionMySQL>(definition);
    // Taken from the real engine, so identifier length limits match the server whose texts are
    // being checked.
    FIdentifierMaxLength = FEngine->IdentifierMaxLength();
}

TRecordingConnection::~TRecordingConnection() = default;

std::unique_ptr<TDataBaseQuery> TRecordingConnection::CreateDBQuery()
{
    return std::make_unique<TDataBaseQueryNative>(this);
}

std::unique_ptr<TDataBaseQuery> TRecordingConnection::CreateDBQuery(QObject* owner)
{
    return std::make_unique<TDataBaseQueryNative>(this, owner);
}

QStringList TRecordingConnection::Executed() const
{
    // The pattern is anchored at the start and case-insensitive, with a word boundary. " SELECT x"
    // is dropped from the list, but "SELECTED" is kept, and so is every other statement form.
    static const QRegularExpression query(QStringLiteral("^\\s*(select|show)\\b"), QRegularExpression::CaseInsensitiveOption);
    QStringList result;
    for (const QString& s : FRec->Sent)
        if (!query.match(s).hasMatch())
            result.append(s);
    return result;
}

TDbColumn RecordedColumn(const QString& name, TDbColumnType type, int size, bool required, bool autoIncrement,
                         const QString& table)
{
    TDbColumn c;
    c.Name = name;
    c.OriginName = name;
    c.Table = table;
    c.Type = type;
    c.Size = size;
    c.Required = required;
    c.AutoIncrement = autoIncrement;
    // Decimal columns always get precision 20 and scale 6. Size is stored as given for every type.
    if (type == TDbColumnType::Decimal) {
        c.Precision = 20;
        c.Scale = 6;
    }
    return c;
}

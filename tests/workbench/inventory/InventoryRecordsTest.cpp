// The rebuild's in-memory records: lookups that start at their last hit and wrap around, and the
// paged reader (statements per engine, page counts, every row once in key order on MariaDB).
#include "InventoryFixture.h"

#include "common/util/Util.h"
#include "platform/dataset/ClientDataSet.h"
#include "workbench/inventory/InventoryRebuild.h"
#include "workbench/inventory/InventoryRecords.h"
#include "workbench/inventory/ItemDetailForm.h"

#ifdef QTV_HAVE_RECORDING
#include "support/RecordingConnection.h"
#endif

#include <QRegularExpression>

namespace {

// Short way to write a TBcd from a literal: the text is read as Latin-1 and parsed, and every cost
// and quantity in these records tests is built through it.
TBcd B(const char* AText)
{
    return TBcd::Parse(QString::fromLatin1(AText));
}

// Serials in list order; each detail's ID is its position + 1.
void Fill(TInventoryOnHandDetails& AList, const QStringList& ASerials)
{
    // Each record also gets the matching UUID ("uuid-1", "uuid-2", …), empty batch and customs
    // texts, cost 10 and quantity 1. Only the serial tells the records apart, so the lookups below
    // depend on serials alone.
    for (const QString& s : ASerials)
        AList.Add(AList.Count() + 1, QStringLiteral("uuid-%1").arg(AList.Count() + 1), s, QString(), QString(), B("10"),
                  B("1"), TBcd(), TDateTime());
}

// Add returns the new record's position, 0 for the first record of an empty list. The three texts,
// each 130 characters long, are cut to 100.
TEST(InventoryRecordsTest, AddKeepsTheStoredValuesAndCutsTexts)
{
    TInventoryOnHandDetails details;
    // 130 characters is 30 more than the 100 a detail keeps, so a cut to 100 shows up in the size
    // checks below.
    const QString longText(130, u'x');
    EXPECT_EQ(details.Add(7, QStringLiteral("u"), longText, longText, longText, B("12.5"), B("3"), B("1"),
                          TDateTime(45300)),
              0);
    const TInventoryOnHandDetail& d = *details[0];
    EXPECT_EQ(d.Serial.size(), 100);
    EXPECT_EQ(d.Batch.size(), 100);
    EXPECT_EQ(d.CustomsInfo.size(), 100);
    // The recomputed values start at nothing; the stored ones are kept apart.
    EXPECT_TRUE(d.Quantity.IsZero());
    EXPECT_TRUE(d.QuantityReserved.IsZero());
    EXPECT_TRUE(d.FirstReceivedDate.IsZero());
    EXPECT_EQ(d.OriginalCost, B("12.5"));
    EXPECT_EQ(d.OriginalQuantity, B("3"));
    EXPECT_EQ(d.OriginalQuantityReserved, B("1"));
    EXPECT_EQ(d.OriginalFirstReceivedDate, TDateTime(45300));
    // A record holding texts and stored values is not empty, even while its recomputed quantity,
    // reservation and date are still zero.
    EXPECT_FALSE(d.IsEmpty());

    TInventoryActivities activities;
    // The last argument, 2, comes back as the activity's DocumentStatusID. A new activity starts
    // unchanged and has no creation date of its own.
    activities.Add(3, 1, 0, 0, 99, 4, QStringLiteral("S"), QString(), QString(), B("-1"), B("2"), B("5"), B("5"), 2);
    EXPECT_EQ(activities[0]->RecordState, rsUnchanged);
    EXPECT_TRUE(activities[0]->CreationDate.IsZero());
    EXPECT_EQ(activities[0]->DocumentStatusID, 2);
}

TEST(InventoryRecordsTest, SerialLookupsStartAtTheLastHitAndWrapAround)
{
    TInventoryOnHandDetails details;
    Fill(details, {QStringLiteral("D"), QStringLiteral("b"), QStringLiteral("A"), QStringLiteral("C"),
                   QStringLiteral("B")});
    // Sort orders the records by serial, so position and serial order agree from here on.
    details.Sort();
    // By character code: capitals before small letters.
    QStringList order;
    for (int i = 0; i < details.Count(); ++i)
        order << details[i]->Serial;
    EXPECT_EQ(order, (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("D"),
                                  QStringLiteral("b")}));

    // Ascending lookups of a sorted kardex cost a step or two each.
    for (const char* s : {"A", "B", "C", "D"}) {
        // Examined is a running count of records compared, so the difference across one call is
        // that lookup's cost.
        const qint64 before = details.Examined();
        PInventoryOnHandDetail d = details.GetBySerial(QLatin1String(s));
        ASSERT_TRUE(d);
        EXPECT_EQ(d->Serial, QLatin1String(s));
        // After "A" at position 0, "B" is the next record at position 1, so a search that starts
        // at the last hit finds it almost at once. The same holds for C and D.
        EXPECT_LE(details.Examined() - before, 2);
    }
    // The last hit is remembered as both a position and a serial, and the next lookup starts from
    // there.
    EXPECT_EQ(details.LastIndexFounded(), 3);
    EXPECT_EQ(details.LastSerialFounded(), QStringLiteral("D"));

    // A serial before the last one walks down first, then wraps to the top.
    EXPECT_EQ(details.GetBySerial(QStringLiteral("B"))->Serial, QStringLiteral("B"));
    // From position 3 ("D"), "B" is reached by going down to position 1 without wrapping.
    EXPECT_EQ(details.LastIndexFounded(), 1);
    // "b" sorts last, at position 4, so it is found after the previous hit at position 1. "A" then
    // needs the wrap back to position 0.
    EXPECT_EQ(details.GetBySerial(QStringLiteral("b"))->Serial, QStringLiteral("b"));
    EXPECT_EQ(details.GetBySerial(QStringLiteral("A"))->Serial, QStringLiteral("A"));

    // A miss looks at each record once and forgets nothing.
    const qint64 before = details.Examined();
    // Lowercase "a" is not "A" under the default exact comparison, so the lookup misses.
    EXPECT_EQ(details.GetBySerial(QStringLiteral("a")), nullptr);
    // Five records, five comparisons: the miss goes all the way round once.
    EXPECT_EQ(details.Examined() - before, details.Count());
    // The miss leaves the last hit alone: position 0 and serial "A", both from the lookup of "A"
    // above.
    EXPECT_EQ(details.LastIndexFounded(), 0);
    EXPECT_EQ(details.LastSerialFounded(), QStringLiteral("A"));

    // Found whatever the order: an unsorted list is searched as a whole as well.
    TInventoryOnHandDetails unsorted;
    // Serials Z, A, M in that order, never sorted. The lookups alternate in direction, yet each
    // one is still found.
    Fill(unsorted, {QStringLiteral("Z"), QStringLiteral("A"), QStringLiteral("M")});
    for (const char* s : {"M", "A", "Z", "A", "M"})
        EXPECT_EQ(unsorted.GetBySerial(QLatin1String(s))->Serial, QLatin1String(s)) << s;
    // A lookup in a list with no records returns null.
    EXPECT_EQ(TInventoryOnHandDetails().GetBySerial(QStringLiteral("A")), nullptr);
}

TEST(InventoryRecordsTest, BatchLookupTakesTheFirstMatchFromTheTop)
{
    TInventoryOnHandDetails details;
    // Detail 1 has batch L1 and customs P1, and no serial.
    details.Add(1, QStringLiteral("u1"), QString(), QStringLiteral("L1"), QStringLiteral("P1"), B("1"), B("1"), TBcd(),
                TDateTime());
    // Detail 2 has a serial and empty batch and customs texts, so an empty batch and customs pair
    // matches it.
    details.Add(2, QStringLiteral("u2"), QStringLiteral("SN-1"), QString(), QString(), B("1"), B("1"), TBcd(),
                TDateTime());
    // Detail 3 is empty in all three texts. It would also match the empty pair, but detail 2 comes
    // first from the top.
    details.Add(3, QStringLiteral("u3"), QString(), QString(), QString(), B("1"), B("1"), TBcd(), TDateTime());
    details.Add(4, QStringLiteral("u4"), QString(), QStringLiteral("L1"), QStringLiteral("P2"), B("1"), B("1"), TBcd(),
                TDateTime());
    // Detail 1 has batch L1 too, but its customs text P1 differs, so the search goes on to detail
    // 4.
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("L1"), QStringLiteral("P2"))->ID, 4);
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("L1"), QStringLiteral("P1"))->ID, 1);
    // A serial detail qualifies when its batch and customs declaration are empty.
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QString(), QString())->ID, 2);
    // No detail has batch L1 with empty customs: 1 and 4 both carry a customs text.
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("L1"), QString()), nullptr);
}

TEST(InventoryRecordsTest, TextsCompareAsEachServerComparesThem)
{
    struct TCase {
        const char* Name;
        QString A;
        QString B;
        bool Exact;            // SQLite
        bool CaseInsensitive;  // SQL Server
        bool Accents;          // MySQL
    };
    // Read across the rows, the table shows the rules. Exact compares character by character.
    // CaseInsensitive also ignores letter case and trailing spaces, but not a trailing tab or
    // leading spaces. CaseAndAccentInsensitive also folds accents, so É matches e and Ñ matches n.
    const QList<TCase> cases{
        {"the same text", QStringLiteral("L2024-01"), QStringLiteral("L2024-01"), true, true, true},
        {"letter case", QStringLiteral("L2024-01"), QStringLiteral("l2024-01"), false, true, true},
        {"trailing blanks", QStringLiteral("L2024-01"), QStringLiteral("L2024-01  "), false, true, true},
        {"leading blanks count", QStringLiteral("L2024-01"), QStringLiteral(" L2024-01"), false, false, false},
        {"a trailing tab counts", QStringLiteral("L2024-01"), QStringLiteral("L2024-01\t"), false, false, false},
        {"accents", QStringLiteral("CAFÉ-Ñ"), QStringLiteral("cafe-n"), false, false, true},
        {"accents, in either case", QStringLiteral("café-ñ "), QStringLiteral("CAFÉ-Ñ"), false, true, true},
        {"blanks alone are empty on a server", QStringLiteral("   "), QString(), false, true, true},
        {"another text", QStringLiteral("L2024-01"), QStringLiteral("L2024-02"), false, false, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        for (const auto& [match, expected] : {std::pair{TTextMatch::Exact, c.Exact},
                                              std::pair{TTextMatch::CaseInsensitive, c.CaseInsensitive},
                                              std::pair{TTextMatch::CaseAndAccentInsensitive, c.Accents}})
            EXPECT_EQ(TextMatchKey(c.A, match) == TextMatchKey(c.B, match), expected) << int(match);
    }
    // Each driver is tied to the comparison its server applies to texts, which the list can then
    // be set to.
    EXPECT_EQ(TextMatchOf(drMySQL), TTextMatch::CaseAndAccentInsensitive);
    EXPECT_EQ(TextMatchOf(drMSSQL), TTextMatch::CaseInsensitive);
    EXPECT_EQ(TextMatchOf(drSQLite), TTextMatch::Exact);
}

TEST(InventoryRecordsTest, LookupsUseTheListsComparison)
{
    TInventoryOnHandDetails details;
    details.Add(1, QStringLiteral("u1"), QString(), QStringLiteral("L2024-01"), QStringLiteral("P 1"), B("1"), B("1"),
                TBcd(), TDateTime());
    details.Add(2, QStringLiteral("u2"), QStringLiteral("SN-Á1"), QString(), QString(), B("1"), B("1"), TBcd(),
                TDateTime());
    // Two details under the default comparison: one with batch and customs, one with the accented
    // serial "SN-Á1".
    details.Sort();
    // Byte for byte until told otherwise.
    EXPECT_EQ(details.GetBySerial(QStringLiteral("sn-a1 ")), nullptr);
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("l2024-01"), QStringLiteral("p 1")), nullptr);
    // The keys of the records already added follow the new comparison.
    details.SetTextMatch(TTextMatch::CaseAndAccentInsensitive);
    ASSERT_TRUE(details.GetBySerial(QStringLiteral("sn-a1 ")));
    EXPECT_EQ(details.GetBySerial(QStringLiteral("sn-a1 "))->ID, 2);
    // Trailing spaces on both the batch and the customs text are ignored once accents and case are
    // folded.
    ASSERT_TRUE(details.GetByBatchAndCustomsInfo(QStringLiteral("l2024-01 "), QStringLiteral("p 1  ")));
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("l2024-01 "), QStringLiteral("p 1  "))->ID, 1);
    // Detail 1's customs text "P 1" is not empty, so an empty customs argument misses it.
    EXPECT_EQ(details.GetByBatchAndCustomsInfo(QStringLiteral("l2024-01"), QString()), nullptr);
    // A movement names a detail by its serial when it has one, else by batch and customs.
    EXPECT_TRUE(details.Names(*details.GetByID(2), QStringLiteral("SN-A1"), QStringLiteral("x"), QStringLiteral("y")));
    EXPECT_FALSE(details.Names(*details.GetByID(2), QStringLiteral("SN-A2"), QString(), QString()));
    // Detail 1 has no serial, so the blank serial passed does not stop the match. Its batch and
    // customs decide.
    EXPECT_TRUE(details.Names(*details.GetByID(1), QStringLiteral(" "), QStringLiteral("L2024-01"), QStringLiteral("P 1")));
    // An ID that no record has gives null. After Clear, an ID that was present does too.
    EXPECT_EQ(details.GetByID(3), nullptr);
    details.Clear();
    EXPECT_EQ(details.GetByID(1), nullptr);
}

TEST(InventoryRecordsTest, UnitLookupsNeedBothIDs)
{
    TInventoryOnHandUnitDetails units;
    // The arguments are the unit detail's ID, its UUID, the on-hand detail ID, the unit ID, and
    // two values. A lookup needs both the detail ID and the unit ID.
    units.Add(10, QStringLiteral("u10"), 5, 1, B("1"), B("1"));
    units.Add(11, QStringLiteral("u11"), 0, 1, B("9"), B("9"));
    units.Add(12, QStringLiteral("u12"), 3, 2, B("1"), B("12"));
    units.Add(13, QStringLiteral("u13"), 3, 1, B("1"), B("1"));
    units.Sort();
    QList<int> ids;
    for (int i = 0; i < units.Count(); ++i)
        ids << units[i]->ID;
    // By detail ID; the two of detail 3 keep their order.
    EXPECT_EQ(ids, (QList<int>{11, 12, 13, 10}));
    // Sorting moved the records, so the remembered position is reset before the searches that
    // start from it.
    units.ResetLastFound();

    struct TCase {
        int DetailID;
        int UnitID;
        int Expected;  // 0: none
    };
    // The table holds five hits and two misses: detail 5 has no unit 2, and detail 7 does not
    // exist. The last case repeats the first after those misses.
    const TCase cases[] = {{3, 1, 13}, {5, 1, 10}, {0, 1, 11}, {3, 2, 12}, {5, 2, 0}, {7, 1, 0}, {3, 1, 13}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << c.DetailID << "/" << c.UnitID);
        const int lastIndex = units.LastIndexFounded();
        PInventoryOnHandUnitDetail u = units.GetByInventoryOnHandDetailIDAndUnitID(c.DetailID, c.UnitID);
        if (c.Expected == 0) {
            EXPECT_EQ(u, nullptr);
            // A miss leaves the last found position as it was.
            EXPECT_EQ(units.LastIndexFounded(), lastIndex);
        } else {
            ASSERT_TRUE(u);
            EXPECT_EQ(u->ID, c.Expected);
            // A hit records the on-hand detail ID it was found under.
            EXPECT_EQ(units.LastIOHDIdFound(), c.DetailID);
        }
    }
}

TEST(InventoryRecordsTest, APagedStatementGetsItsPlaceholders)
{
    const QString key = QStringLiteral("ID");
    // The three placeholders go in three places. {0} goes after the SELECT keyword, for a leading
    // row limit. {1} goes after the ORDER BY, for a trailing one. {2} takes the last key already
    // read, and the condition and ordering use the key given.
    EXPECT_EQ(SelectPagedTemplate(QStringLiteral("SELECT ID FROM T WHERE A=1"), key),
              QStringLiteral("SELECT {0} ID FROM T WHERE A=1 AND ID>{2} ORDER BY ID {1}"));
    // Any letter case, any white space after the keyword, which stays as it was.
    EXPECT_EQ(SelectPagedTemplate(QStringLiteral("select\r\n  IA.ID\r\nFROM T IA WHERE IA.A=1"), QStringLiteral("IA.ID")),
              QStringLiteral("select {0}\r\n  IA.ID\r\nFROM T IA WHERE IA.A=1 AND IA.ID>{2} ORDER BY IA.ID {1}"));
    // "Selection" is a name, not the keyword, so it is left as it is. A tab after the keyword is
    // kept after {0}.
    EXPECT_EQ(SelectPagedTemplate(QStringLiteral("Select\tID FROM Selection WHERE A=1"), key),
              QStringLiteral("Select {0}\tID FROM Selection WHERE A=1 AND ID>{2} ORDER BY ID {1}"));
    // A value with a brace would become a placeholder of the page's template.
    EXPECT_THROW(SelectPagedTemplate(QStringLiteral("SELECT ID FROM T WHERE Serial='A{1}'"), key), Exception);
    // Only a statement that starts with SELECT can be paged.
    EXPECT_THROW(SelectPagedTemplate(QStringLiteral("UPDATE T SET A=1 WHERE ID=1"), key), Exception);
    // "SELECTED" only begins with the keyword, so it is not taken for a SELECT.
    EXPECT_THROW(SelectPagedTemplate(QStringLiteral("SELECTED FROM T WHERE A=1"), key), Exception);
}

TEST(InventoryRecordsTest, APagedStatementItCannotPageIsRefusedBeforeItRuns)
{
    struct TCase {
        const char* Name;
        const char* SQL;
        const char* Expected;  // the template, or a part of the refusal's message
        bool Refused;
    };
    // The table lists conditions that can be bracketed and statements that cannot be paged. An OR
    // at the top level is bracketed so that the added "AND key>{2}" applies to every alternative.
    // Clauses and comments that would clash with the added ORDER BY and row limit, or hide what
    // the statement does, are refused.
    const TCase cases[] = {
        {"OR at the top of the condition is bracketed", "SELECT ID FROM T WHERE A=1 OR B=2",
         "SELECT {0} ID FROM T WHERE ( A=1 OR B=2) AND ID>{2} ORDER BY ID {1}", false},
        {"|| and XOR count as OR", "SELECT ID FROM T WHERE A=1 || B=2",
         "SELECT {0} ID FROM T WHERE ( A=1 || B=2) AND ID>{2} ORDER BY ID {1}", false},
        {"XOR", "SELECT ID FROM T WHERE A=1 xor B=2",
         "SELECT {0} ID FROM T WHERE ( A=1 xor B=2) AND ID>{2} ORDER BY ID {1}", false},
        {"OR in parentheses, in a text or a name stays", "SELECT ID, [OR] FROM T WHERE (A=1 OR B=2) AND C='x OR y'",
         "SELECT {0} ID, [OR] FROM T WHERE (A=1 OR B=2) AND C='x OR y' AND ID>{2} ORDER BY ID {1}", false},
        {"a subquery's clauses are its own",
         "SELECT ID FROM T WHERE A IN (SELECT A FROM U WHERE B=1 OR B=2 ORDER BY A LIMIT 3)",
         "SELECT {0} ID FROM T WHERE A IN (SELECT A FROM U WHERE B=1 OR B=2 ORDER BY A LIMIT 3) AND ID>{2} ORDER BY ID "
         "{1}",
         false},
        {"a quote doubled in a text", "SELECT ID FROM T WHERE S='it''s -- not a comment'",
         "SELECT {0} ID FROM T WHERE S='it''s -- not a comment' AND ID>{2} ORDER BY ID {1}", false},
        {"an ORDER BY of its own", "SELECT ID FROM T WHERE A=1 ORDER BY ID", "ORDER clause", true},
        {"a LIMIT of its own", "SELECT ID FROM T WHERE A=1 LIMIT 5", "LIMIT clause", true},
        {"GROUP BY", "SELECT ID FROM T WHERE A=1 GROUP BY ID", "GROUP clause", true},
        {"a UNION", "SELECT ID FROM T WHERE A=1 UNION SELECT ID FROM U WHERE B=1", "UNION clause", true},
        {"no WHERE", "SELECT ID FROM T", "needs a WHERE clause", true},
        {"WHERE only in a subquery", "SELECT ID FROM T JOIN (SELECT ID FROM U WHERE A=1) X ON X.ID=T.ID",
         "needs a WHERE clause", true},
        {"a comment holding SELECT before the SELECT", "/* SELECT */ UPDATE T SET A=1 WHERE ID=1", "comments", true},
        {"a line comment at the end", "SELECT ID FROM T WHERE A=1 -- last", "comments", true},
        {"a MySQL comment", "SELECT ID FROM T WHERE A=1 # last", "comments", true},
        {"two statements", "SELECT ID FROM T WHERE A=1; DELETE FROM T WHERE A=1", "one statement", true},
        {"a text that is not closed", "SELECT ID FROM T WHERE S='open", "not closed", true},
        {"a parenthesis that is not closed", "SELECT ID FROM T WHERE (A=1", "without its", true},
        {"not a SELECT first", "WITH X AS (SELECT ID FROM T WHERE A=1) SELECT ID FROM X WHERE B=1", "must be a SELECT",
         true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        if (c.Refused) {
            try {
                SelectPagedTemplate(QString::fromUtf8(c.SQL), QStringLiteral("ID"));
                ADD_FAILURE() << "not refused";
            } catch (const Exception& e) {
                // Only part of the refusal's message is checked, so the rest of its wording can
                // change.
                EXPECT_TRUE(e.Message().contains(QLatin1String(c.Expected))) << e.Message().toStdString();
            }
        } else {
            EXPECT_EQ(SelectPagedTemplate(QString::fromUtf8(c.SQL), QStringLiteral("ID")), QString::fromUtf8(c.Expected));
        }
    }
}

#ifdef QTV_HAVE_RECORDING

TEST(InventoryRecordsTest, PagesPerEngine)
{
    // The statement of a page after the given key, as each engine receives it.
    struct TEngine {
        const char* Driver;
        const char* Statement;
    };
    // SQL Server gets "TOP 10000" where {0} stands and nothing where {1} stands, which leaves a
    // trailing blank. MySQL and SQLite get nothing for {0}, which leaves a double space, and
    // "LIMIT 10000" for {1}.
    const TEngine engines[] = {
        {"MSSQL", "SELECT TOP 10000 ID, Serial FROM InventoryOnHandDetail WHERE InventoryOnHandID=6 AND ID>%1 ORDER BY ID "},
        {"MySQL", "SELECT  ID, Serial FROM InventoryOnHandDetail WHERE InventoryOnHandID=6 AND ID>%1 ORDER BY ID LIMIT 10000"},
        {"SQLite", "SELECT  ID, Serial FROM InventoryOnHandDetail WHERE InventoryOnHandID=6 AND ID>%1 ORDER BY ID LIMIT 10000"},
    };
    struct TCase {
        int Rows;
        QList<int> Starts;  // the key after which each page starts
    };
    // Reading goes on until a page comes back empty. Each next page starts after the last key
    // read. So 10000 rows take two statements, the second one empty. 25000 rows take four: two
    // full pages, one of 5000 rows, and an empty one after key 25000.
    const TCase cases[] = {
        {0, {0}},
        {1, {0, 1}},
        {10000, {0, 10000}},
        {10001, {0, 10000, 10001}},
        {25000, {0, 10000, 20000, 25000}},
    };
    for (const TEngine& e : engines) {
        for (const TCase& c : cases) {
            SCOPED_TRACE(testing::Message() << e.Driver << ", " << c.Rows << " rows");
            TRecordingConnection cnn(QLatin1String(e.Driver), QStringLiteral("Paging"));
            // The server's answer: rows with IDs 1 to c.Rows, at most 10,000 after the key asked for.
            const TDbColumns columns{RecordedColumn(QStringLiteral("ID"), TDbColumnType::Integer),
                                     RecordedColumn(QStringLiteral("Serial"), TDbColumnType::String, 100)};
            for (int start : c.Starts) {
                QList<QList<Variant>> rows;
                // The page after key start answers IDs start+1 up to the smaller of the row count
                // and start+10000, as a server would.
                for (int id = start + 1; id <= std::min(c.Rows, start + 10000); ++id)
                    rows.append({Variant(id), Variant(QStringLiteral("S%1").arg(id))});
                // Each answer is matched to the statement whose text holds ">start ORDER BY", so
                // every page gets the rows after its own key.
                cnn.Rec().Answer(QRegularExpression::escape(QStringLiteral(">%1 ORDER BY").arg(start)), columns, rows, 1);
            }
            QList<int> seen;
            // SelectPaged calls the callback once for each row of each page and returns the number
            // of statements it sent.
            const int pages = SelectPaged(
                cnn, QStringLiteral("SELECT ID, Serial FROM InventoryOnHandDetail WHERE InventoryOnHandID=6"),
                QStringLiteral("ID"), [&seen](TClientDataSet& ds) {
                    seen.append(ds.FieldByName(QStringLiteral("ID"))->AsInteger());
                    EXPECT_EQ(ds.FieldByName(QStringLiteral("Serial"))->AsString(), QStringLiteral("S%1").arg(seen.last()));
                });
            EXPECT_EQ(pages, c.Starts.size());
            QStringList expected;
            for (int start : c.Starts)
                expected << QString::fromLatin1(e.Statement).arg(start);
            // The statements sent must match each engine's text exactly, one for each start key in
            // order.
            EXPECT_EQ(cnn.Rec().Sent, expected);
            // Every row is seen once, and in key order 1, 2, 3, ….
            ASSERT_EQ(seen.size(), c.Rows);
            for (int i = 0; i < seen.size(); ++i)
                ASSERT_EQ(seen[i], i + 1);
        }
    }
}

TEST(InventoryRecordsTest, TheLedgerStatementOnSqlServer)
{
    // The rebuild's statement of ledger rows, as SQL Server receives its first page.
    TRecordingConnection cnn(QStringLiteral("MSSQL"), QStringLiteral("Paging"));
    // Warehouse 1, item 3 and combination 0 fill the statement's placeholders. The key is the
    // aliased IA.ID, and it reaches the added condition and ordering.
    SelectPaged(cnn, TUtil::FormatSQL(InventoryRebuildSql::Activities(), {1, 3, 0}), QStringLiteral("IA.ID"),
                [](TClientDataSet&) {});
    // Only one statement is expected: no answer is recorded for it, and reading ends after that
    // page.
    EXPECT_EQ(cnn.Rec().Sent,
              QStringList{QStringLiteral("SELECT TOP 10000\r\n"
                                         "  IA.ID,\r\n"
                                         "  IA.InventoryDocumentID,\r\n"
                                         "  IA.PurchaseDocumentID,\r\n"
                                         "  IA.SaleDocumentID,\r\n"
                                         "  IA.ItemCombinationID,\r\n"
                                         "  IA.InventoryOnHandDetailID,\r\n"
                                         "  IA.Serial,\r\n"
                                         "  IA.Batch,\r\n"
                                         "  IA.CustomsInfo,\r\n"
                                         "  IA.Quantity,\r\n"
                                         "  IA.QuantityOnHand,\r\n"
                                         "  IA.LastCost,\r\n"
                                         "  IA.AverageCost,\r\n"
                                         "  SD.DocumentStatusID\r\n"
                                         "FROM InventoryActivity IA\r\n"
                                         "LEFT JOIN SaleDocument SD ON SD.ID=IA.SaleDocumentID\r\n"
                                         "WHERE IA.WarehouseID=1 AND IA.ItemID=3 AND COALESCE(IA.ItemCombinationID,0)=0 "
                                         "AND IA.ID>0 ORDER BY IA.ID ")});
}

#endif

class SelectPagedLiveTest : public InventoryFixture {};

TEST_F(SelectPagedLiveTest, EveryRowOnceInKeyOrder)
{
    // 25,000 ledger rows of one item, inserted in shuffled ID order among rows of another item.
    Exec(QStringLiteral("INSERT INTO InventoryActivity (ID, UUID, WarehouseID, ItemID, SaleDocumentID, Quantity) "
                        "SELECT 1000 + (seq * 7919) % 50000, CONCAT('page-', seq), 1, IF(seq % 2 = 0, 6, 2), "
                        "IF(seq % 5 = 0, 2, NULL), seq FROM seq_1_to_50000"));
    // The connection comes from the fixture's database definition, through the item window's own
    // connection factory.
    const std::shared_ptr<TDataBaseConnection> cnn = TFormItemDetail::CreateConnection(*Definition);
    QList<int> ids;
    int cancelled = 0;
    // Warehouse 1, item 6, combination 0: the 25000 rows of item 6.
    const int pages =
        SelectPaged(*cnn, TUtil::FormatSQL(InventoryRebuildSql::Activities(), {1, 6, 0}), QStringLiteral("IA.ID"),
                    [&](TClientDataSet& ds) {
                        ids.append(ds.FieldByName(QStringLiteral("ID"))->AsInteger());
                        // DocumentStatusID comes from the LEFT JOIN to SaleDocument, so rows
                        // without a sale document read as having no status.
                        if (ds.FieldByName(QStringLiteral("DocumentStatusID"))->AsInteger() == 2)
                            ++cancelled;
                    });
    // 25000 rows take pages after 0, one more after the last key of each full page, and an empty
    // last page: 10000 + 10000 + 5000 + 0, four statements.
    EXPECT_EQ(pages, 4);
    ASSERT_EQ(ids.size(), 25000);
    // Strictly rising IDs mean no row came twice and none came out of key order, although the rows
    // were inserted shuffled.
    for (int i = 1; i < ids.size(); ++i)
        ASSERT_LT(ids[i - 1], ids[i]) << "at " << i;
    // Each row tied to sale document 2 reads status 2 through the join, and no other row does.
    EXPECT_EQ(Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryActivity WHERE ItemID=6 AND SaleDocumentID=2")),
              QString::number(cancelled));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MIN(ID) FROM InventoryActivity WHERE ItemID=6")), QString::number(ids.first()));
    EXPECT_EQ(Scalar(QStringLiteral("SELECT MAX(ID) FROM InventoryActivity WHERE ItemID=6")), QString::number(ids.last()));

    // A condition of two alternatives: every row of both once, in key order, over several pages.
    QList<int> either;
    // The top-level OR is bracketed before "AND ID>{2}" is added. Without the brackets, rows of
    // item 2 would come back on every page.
    const int pagesOfEither =
        SelectPaged(*cnn, QStringLiteral("SELECT ID FROM InventoryActivity WHERE ItemID=6 OR ItemID=2"),
                    QStringLiteral("ID"),
                    [&either](TClientDataSet& ds) { either.append(ds.FieldByName(QStringLiteral("ID"))->AsInteger()); });
    // At least 50000 rows at 10000 a page fill five pages, and the empty closing page makes six or
    // more.
    EXPECT_GE(pagesOfEither, 6);
    EXPECT_EQ(QString::number(either.size()),
              Scalar(QStringLiteral("SELECT COUNT(*) FROM InventoryActivity WHERE ItemID=6 OR ItemID=2")));
    for (int i = 1; i < either.size(); ++i)
        ASSERT_LT(either[i - 1], either[i]) << "at " << i;
}

}  // namespace

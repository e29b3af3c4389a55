#include "workbench/inventory/InventoryRecords.h"

#include "common/util/Util.h"
#include "connections/engine/DataBaseConnection.h"
#include "platform/core/Exception.h"
#include "platform/dataset/ClientDataSet.h"


namespace {

QString Cut(const QString& AText, int ALength)
{
    return AText.size() > ALength ? AText.left(ALength) : AText;
}

// Consecutive lookups of a sorted list ask for neighbouring keys: start at the last hit and walk
// towards the key (backwards when it sorts before the last one found), then wrap around. The
// index of the first item `hit` takes, or -1.
template <typename THit>
int WalkFromLastHit(int AStart, int ACount, bool ABackwards, THit&& hit)
{
    if (ABackwards) {
        for (int i = AStart; i >= 0; --i)
            if (hit(i))
                return i;
        for (int i = ACount - 1; i > AStart; --i)
            if (hit(i))
                return i;
    } else {
        for (int i = AStart; i < ACount; ++i)
            if (hit(i))
                return i;
        for (int i = 0; i < AStart; ++i)
            if (hit(i))
                return i;
    }
    return -1;
}

// What MySQL's utf8_unicode_ci weighs as nothing, wherever it stands: combining marks of every
// kind, format characters (zero-width spaces, direction marks, the byte-order mark; the soft hyphen
// has a weight) and the control characters other than the white-space ones (a scanner's GS1 group
// separator among them).
bool PassedOverByCollation(QChar AChar)
{
    const char16_t u = AChar.unicode();
    switch (AChar.category()) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing: return true;
    case QChar::Other_Format: return u != 0x00AD;
    case QChar::Other_Control: return !(u >= 0x09 && u <= 0x0D) && u != 0x85;
    default: return false;
    }
}

}  // namespace

TTextMatch TextMatchOf(TDriverOption ADriver)
{
    switch (ADriver) {
    case drMySQL: return TTextMatch::CaseAndAccentInsensitive;
    case drMSSQL: return TTextMatch::CaseInsensitive;
    default: return TTextMatch::Exact;
    }
}

QString TextMatchKey(const QString& AText, TTextMatch AMatch)
{
    if (AMatch == TTextMatch::Exact)
        return AText;
    QString key = AText;
    if (AMatch == TTextMatch::CaseAndAccentInsensitive) {
        // "é" compares as "e", "ﬁ" as "fi", a no-break or ideographic space as a blank: the
        // compatibility forms of the letters, without what the collation passes over.
        const QString decomposed = AText.normalized(QString::NormalizationForm_KD);
        key.clear();
        key.reserve(decomposed.size());
        for (const QChar c : decomposed)
            if (!PassedOverByCollation(c))
                key += c;
    }
    // Both server collations pad with spaces: trailing blanks do not count.
    qsizetype end = key.size();
    while (end > 0 && key[end - 1] == u' ')
        --end;
    key.truncate(end);
    key = key.toCaseFolded();
    // The collation's full folding: "ß" is "ss" (Qt folds one character to one).
    if (AMatch == TTextMatch::CaseAndAccentInsensitive)
        key.replace(QChar(0x00DF), QStringLiteral("ss"));
    return key;
}

int CompareDetailsBySerial(const TInventoryOnHandDetail* A, const TInventoryOnHandDetail* B)
{
    return A->Serial.compare(B->Serial, Qt::CaseSensitive);
}

int CompareUnitDetailsByDetailID(const TInventoryOnHandUnitDetail* A, const TInventoryOnHandUnitDetail* B)
{
    return A->InventoryOnHandDetailID < B->InventoryOnHandDetailID   ? -1
           : A->InventoryOnHandDetailID > B->InventoryOnHandDetailID ? 1
                                                                     : 0;
}

// ---- details ----------------------------------------------------------------------------------

int TInventoryOnHandDetails::Add(int AID, const QString& AUUID, const QString& ASerial, const QString& ABatch,
                                 const QString& ACustomsInfo, const TBcd& ACost, const TBcd& AQuantity,
                                 const TBcd& AQuantityItemUnit, TDateTime AFirstReceivedDate)
{
    auto r = std::make_unique<TInventoryOnHandDetail>();
    r->ID = AID;
    r->UUID = Cut(AUUID, InventoryRecordSizes::UUID);
    r->Serial = Cut(ASerial, InventoryRecordSizes::Text);
    r->Batch = Cut(ABatch, InventoryRecordSizes::Text);
    r->CustomsInfo = Cut(ACustomsInfo, InventoryRecordSizes::Text);
    r->OriginalCost = ACost;
    r->OriginalQuantity = AQuantity;
    r->OriginalQuantityReserved = AQuantityItemUnit;
    r->OriginalFirstReceivedDate = AFirstReceivedDate;
    SetKeys(*r);
    FByID.insert(r->ID, r.get());
    return Append(std::move(r));
}

void TInventoryOnHandDetails::SetKeys(TInventoryOnHandDetail& ADetail) const
{
    ADetail.SerialKey = TextMatchKey(ADetail.Serial, FTextMatch);
    ADetail.BatchKey = TextMatchKey(ADetail.Batch, FTextMatch);
    ADetail.CustomsInfoKey = TextMatchKey(ADetail.CustomsInfo, FTextMatch);
}

void TInventoryOnHandDetails::SetTextMatch(TTextMatch AMatch)
{
    FTextMatch = AMatch;
    for (TInventoryOnHandDetail* d : FItems)
        SetKeys(*d);
}

PInventoryOnHandDetail TInventoryOnHandDetails::GetByID(int AID)
{
    return FByID.value(AID, nullptr);
}

bool TInventoryOnHandDetails::Names(const TInventoryOnHandDetail& ADetail, const QString& ASerial,
                                    const QString& ABatch, const QString& ACustomsInfo) const
{
    const QString serial = TextMatchKey(Cut(ASerial, InventoryRecordSizes::Text), FTextMatch);
    if (!serial.isEmpty())
        return ADetail.SerialKey == serial;
    return ADetail.BatchKey == TextMatchKey(Cut(ABatch, InventoryRecordSizes::Text), FTextMatch) &&
           ADetail.CustomsInfoKey == TextMatchKey(Cut(ACustomsInfo, InventoryRecordSizes::Text), FTextMatch);
}

PInventoryOnHandDetail TInventoryOnHandDetails::GetBySerial(const QString& ASerial)
{
    const int n = Count();
    if (n == 0)
        return nullptr;
    const QString serial = Cut(ASerial, InventoryRecordSizes::Text);
    const QString key = TextMatchKey(serial, FTextMatch);
    const int start = std::clamp(FLastIndexFounded, 0, n - 1);
    auto hit = [&](int i) {
        ++FExamined;
        if (FItems[size_t(i)]->SerialKey != key)
            return false;
        FLastIndexFounded = i;
        FLastSerialFounded = FItems[size_t(i)]->Serial;
        return true;
    };
    // A sorted kardex asks for neighbouring serials.
    const int i = WalkFromLastHit(start, n, serial.compare(FLastSerialFounded, Qt::CaseSensitive) < 0, hit);
    return i < 0 ? nullptr : FItems[size_t(i)];
}

PInventoryOnHandDetail TInventoryOnHandDetails::GetByBatchAndCustomsInfo(const QString& ABatch,
                                                                         const QString& ACustomsInfo) const
{
    const QString batch = TextMatchKey(Cut(ABatch, InventoryRecordSizes::Text), FTextMatch);
    const QString customs = TextMatchKey(Cut(ACustomsInfo, InventoryRecordSizes::Text), FTextMatch);
    for (TInventoryOnHandDetail* d : FItems)
        if (d->BatchKey == batch && d->CustomsInfoKey == customs)
            return d;
    return nullptr;
}

void TInventoryOnHandDetails::ResetLastFound()
{
    FLastIndexFounded = 0;
    FLastSerialFounded.clear();
}

// ---- unit details -----------------------------------------------------------------------------

int TInventoryOnHandUnitDetails::Add(int AID, const QString& AUUID, int AInventoryOnHandDetailID, int AUnitID,
                                     const TBcd& AQuantity, const TBcd& AQuantityItemUnit)
{
    auto r = std::make_unique<TInventoryOnHandUnitDetail>();
    r->ID = AID;
    r->UUID = Cut(AUUID, InventoryRecordSizes::UUID);
    r->InventoryOnHandDetailID = AInventoryOnHandDetailID;
    r->UnitID = AUnitID;
    r->OriginalQuantity = AQuantity;
    r->OriginalQuantityItemUnit = AQuantityItemUnit;
    return Append(std::move(r));
}

PInventoryOnHandUnitDetail TInventoryOnHandUnitDetails::GetByInventoryOnHandDetailIDAndUnitID(
    int AInventoryOnHandDetailID, int AUnitID)
{
    const int n = Count();
    if (n == 0)
        return nullptr;
    const int start = std::clamp(FLastIndexFounded, 0, n - 1);
    auto hit = [&](int i) {
        const TInventoryOnHandUnitDetail* u = FItems[size_t(i)];
        if (u->InventoryOnHandDetailID != AInventoryOnHandDetailID || u->UnitID != AUnitID)
            return false;
        FLastIndexFounded = i;
        FLastIOHDIdFound = u->InventoryOnHandDetailID;
        return true;
    };
    const int i = WalkFromLastHit(start, n, AInventoryOnHandDetailID < FLastIOHDIdFound, hit);
    return i < 0 ? nullptr : FItems[size_t(i)];
}

void TInventoryOnHandUnitDetails::ResetLastFound()
{
    FLastIndexFounded = 0;
    FLastIOHDIdFound = 0;
}

// ---- activities -------------------------------------------------------------------------------

int TInventoryActivities::Add(int AID, int ASaleDocumentID, int AInventoryDocumentID, int APurchaseDocumentID,
                              int /*AItemCombinationID*/, int AInventoryOnHandDetailID, const QString& ASerial,
                              const QString& ABatch, const QString& ACustomsInfo, const TBcd& AQuantity,
                              const TBcd& AQuantityOnHand, const TBcd& ALastCost, const TBcd& AAverageCost,
                              int ADocumentStatusID)
{
    auto r = std::make_unique<TInventoryActivity>();
    r->ID = AID;
    r->SaleDocumentID = ASaleDocumentID;
    r->InventoryDocumentID = AInventoryDocumentID;
    r->PurchaseDocumentID = APurchaseDocumentID;
    r->InventoryOnHandDetailID = AInventoryOnHandDetailID;
    r->Serial = Cut(ASerial, InventoryRecordSizes::Text);
    r->Batch = Cut(ABatch, InventoryRecordSizes::Text);
    r->CustomsInfo = Cut(ACustomsInfo, InventoryRecordSizes::Text);
    r->Quantity = AQuantity;
    r->QuantityOnHand = AQuantityOnHand;
    r->LastCost = ALastCost;
    r->AverageCost = AAverageCost;
    r->DocumentStatusID = ADocumentStatusID;
    return Append(std::move(r));
}

// ---- the paged reader -------------------------------------------------------------------------

namespace {

// A word of the statement outside quotes, names and parentheses.
struct TTopWord {
    QString Upper;
    qsizetype Start = 0;
    qsizetype End = 0;
};

[[noreturn]] void RefusePaged(const QString& AWhy, const QString& ASQL)
{
    throw Exception(QStringLiteral("A paged statement %1: %2").arg(AWhy, ASQL));
}

// The words at the statement's top level, in order ("||" as OR). Texts ('...'), quoted and bracketed names
// ("...", `...`, [...]) and parenthesised parts are passed over; comments and statement separators
// are refused, since the page's own clauses go after the text.
QList<TTopWord> TopLevelWords(const QString& ASQL)
{
    QList<TTopWord> words;
    int depth = 0;
    const qsizetype n = ASQL.size();
    qsizetype i = 0;
    auto skipQuoted = [&](QChar close) {
        // From the opening character to just past its closing one; a doubled closing character is
        // part of the text.
        for (++i; i < n; ++i) {
            if (ASQL[i] != close)
                continue;
            if (i + 1 < n && ASQL[i + 1] == close && close != u']') {
                ++i;
                continue;
            }
            ++i;
            return;
        }
        RefusePaged(QStringLiteral("has a text or name that is not closed"), ASQL);
    };
    while (i < n) {
        const QChar c = ASQL[i];
        if (c == u'\'' || c == u'"' || c == u'`') {
            skipQuoted(c);
        } else if (c == u'[') {
            skipQuoted(u']');
        } else if ((c == u'-' && i + 1 < n && ASQL[i + 1] == u'-') || (c == u'/' && i + 1 < n && ASQL[i + 1] == u'*') ||
                   c == u'#') {
            RefusePaged(QStringLiteral("cannot hold comments"), ASQL);
        } else if (c == u';') {
            RefusePaged(QStringLiteral("must be one statement, without \";\""), ASQL);
        } else if (c == u'(') {
            ++depth;
            ++i;
        } else if (c == u')') {
            if (--depth < 0)
                RefusePaged(QStringLiteral("has a \")\" without its \"(\""), ASQL);
            ++i;
        } else if (c == u'|' && i + 1 < n && ASQL[i + 1] == u'|') {
            // Or, on engines that read it so: taken as one, which at worst brackets a condition.
            if (depth == 0)
                words.append({QStringLiteral("OR"), i, i + 2});
            i += 2;
        } else if (c.isLetter() || c == u'_' || c == u'@' || c == u'$' || c.isDigit()) {
            const qsizetype start = i;
            while (i < n && (ASQL[i].isLetterOrNumber() || ASQL[i] == u'_' || ASQL[i] == u'@' || ASQL[i] == u'$'))
                ++i;
            if (depth == 0)
                words.append({ASQL.mid(start, i - start).toUpper(), start, i});
        } else {
            ++i;
        }
    }
    if (depth != 0)
        RefusePaged(QStringLiteral("has a \"(\" without its \")\""), ASQL);
    return words;
}

}  // namespace

QString SelectPagedTemplate(const QString& ASQL, const QString& AKeyField)
{
    // The statement is a template once more: a value holding a brace would turn into a
    // placeholder, or break the expansion.
    if (ASQL.contains(u'{'))
        throw Exception(QStringLiteral("A paged statement cannot hold \"{\": %1").arg(ASQL));
    const QList<TTopWord> words = TopLevelWords(ASQL);
    if (words.isEmpty() || words.first().Upper != QLatin1String("SELECT"))
        throw Exception(QStringLiteral("A paged statement must be a SELECT: %1").arg(ASQL));
    // The page's condition, order and limit go at the end: the statement must end in its own
    // condition, with no clause after it that would come before them.
    static const QStringList clausesAfter{
        QStringLiteral("GROUP"),  QStringLiteral("HAVING"),    QStringLiteral("ORDER"),     QStringLiteral("LIMIT"),
        QStringLiteral("OFFSET"), QStringLiteral("FETCH"),     QStringLiteral("UNION"),     QStringLiteral("INTERSECT"),
        QStringLiteral("EXCEPT"), QStringLiteral("WINDOW"),    QStringLiteral("FOR"),       QStringLiteral("INTO"),
        QStringLiteral("LOCK"),   QStringLiteral("PROCEDURE"), QStringLiteral("OPTION"),
    };
    qsizetype where = -1;
    for (const TTopWord& w : words) {
        if (clausesAfter.contains(w.Upper))
            throw Exception(QStringLiteral("A paged statement cannot have its own %1 clause, the pages are ordered and "
                                           "limited by %2: %3")
                                .arg(w.Upper, AKeyField, ASQL));
        if (w.Upper == QLatin1String("WHERE")) {
            if (where >= 0)
                throw Exception(QStringLiteral("A paged statement must have one WHERE clause: %1").arg(ASQL));
            where = w.End;
        }
    }
    if (where < 0)
        throw Exception(QStringLiteral("A paged statement needs a WHERE clause: %1").arg(ASQL));
    bool orInCondition = false;
    for (const TTopWord& w : words)
        if (w.Start >= where && (w.Upper == QLatin1String("OR") || w.Upper == QLatin1String("XOR")))
            orInCondition = true;

    QString result = ASQL;
    // The page's key condition must hold for the whole condition, not for its last alternative.
    if (orInCondition) {
        result.append(u')');
        result.insert(where, QStringLiteral(" ("));
    }
    result.insert(words.first().End, QStringLiteral(" {0}"));
    result += QStringLiteral(" AND ") + AKeyField + QStringLiteral(">{2} ORDER BY ") + AKeyField + QStringLiteral(" {1}");
    return result;
}

int SelectPaged(TDataBaseConnection& AConnection, const QString& ASQL, const QString& AKeyField,
                const std::function<void(TClientDataSet&)>& ARowProc)
{
    const QString sql = SelectPagedTemplate(ASQL, AKeyField);
    const TDriverOption driver = AConnection.Driver();
    const QString size = QString::number(SelectPagedSettings::PageSize);
    const QString top = driver == drMSSQL ? QStringLiteral("TOP ") + size : QString();
    const QString limit = driver == drMySQL || driver == drSQLite ? QStringLiteral("LIMIT ") + size : QString();
    qint64 last = 0;
    int pages = 0;
    TClientDataSet page;
    for (;;) {
        AConnection.SelectInto(page, TUtil::FormatSQL(sql, {top, limit, last}));
        ++pages;
        if (page.IsEmpty())
            break;
        for (page.First(); !page.Eof(); page.Next())
            ARowProc(page);
        page.Last();
        const qint64 next = page.FieldByName(QStringLiteral("ID"))->AsLargeInt();
        // A key that does not grow would read the same page for ever.
        if (next <= last)
            throw Exception(QStringLiteral("The paged read of %1 does not advance: its last \"ID\" is %2 after %3")
                                .arg(AKeyField)
                                .arg(next)
                                .arg(last));
        last = next;
    }
    return pages;
}

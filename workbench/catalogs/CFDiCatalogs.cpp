#include "workbench/catalogs/CFDiCatalogs.h"

#include "common/datasets/DataSets.h"
#include "common/util/Util.h"
#include "common/xml/LibXml2Object.h"
#include "platform/core/DateUtils.h"
#include "platform/core/Format.h"
#include "platform/core/Guard.h"
#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsReader.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QLockFile>
#include <QSaveFile>

#include <cmath>

namespace {

// Line breaks are written as CR LF; in the document they are plain line feeds (the parser turns
// every CR LF into one), so the texts put between elements hold "\n" and the output is converted.
const QString SheetIndent = QStringLiteral("\n  ");
const QString RowsIndent = QStringLiteral("\n    ");
const QString RowIndent = QStringLiteral("\n      ");

// Seed texts never depend on the locale.
const TFormatSettings& Invariant()
{
    static const TFormatSettings settings = TFormatSettings::Invariant();
    return settings;
}

int DigitsAt(const QString& AText, int AFrom, int ACount)
{
    const QString piece = AText.mid(AFrom, ACount);
    bool ok = piece.size() == ACount;
    for (const QChar c : piece)
        ok = ok && c >= u'0' && c <= u'9';
    if (!ok)
        throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(piece));
    return piece.toInt();
}

// "yyyy-mm-dd hh:nn:ss" by character positions, as the seed files carry date-times.
TDateTime ParseDateTime(const QString& AText)
{
    const qsizetype blank = AText.indexOf(u' ');
    const QString date = blank < 0 ? AText : AText.left(blank);
    const QString time = blank < 0 ? QString() : AText.mid(blank + 1);
    TDateTime value = EncodeDate(DigitsAt(date, 0, 4), DigitsAt(date, 5, 2), DigitsAt(date, 8, 2));
    if (!time.isEmpty())
        value = TDateTime(value.Val + EncodeTime(DigitsAt(time, 0, 2), DigitsAt(time, 3, 2), DigitsAt(time, 6, 2), 0).Val);
    return value;
}

TDateTime ParseTime(const QString& AText)
{
    TDateTime value;
    if (!TryStrToTime(AText.trimmed(), value, Invariant()))
        throw EConvertError(QStringLiteral("'%1' is not a valid time").arg(AText));
    return value;
}

// A field's value as the seed file writes it; empty for no value.
QString SeedText(const TField* AField)
{
    if (AField->IsNull())
        return QString();
    switch (AField->DataType()) {
    case ftDateTime:
    case ftTimeStamp: return FormatDateTime(QStringLiteral("yyyy-mm-dd hh:nn:ss"), AField->AsDateTime(), Invariant());
    case ftTime: return FormatDateTime(QStringLiteral("hh:nn:ss"), AField->AsDateTime(), Invariant());
    case ftDate: return FormatDateTime(QStringLiteral("yyyy-mm-dd"), AField->AsDateTime(), Invariant());
    case ftFloat:
    case ftExtended:
    case ftSingle: return FloatToStr(AField->AsExtended(), Invariant());
    default: return AField->AsString();
    }
}

// A field's value from the seed file's text.
void SetFromSeedText(TField* AField, const QString& AText)
{
    switch (AField->DataType()) {
    case ftDateTime:
    case ftTimeStamp: AField->SetAsDateTime(ParseDateTime(AText)); break;
    case ftTime: AField->SetAsDateTime(ParseTime(AText)); break;
    case ftInteger:
    case ftSmallint:
    case ftLargeint: AField->SetAsLargeInt(StrToInt64(AText)); break;
    case ftFloat:
    case ftExtended:
    case ftSingle: AField->SetAsExtended(StrToFloat(AText.trimmed(), Invariant())); break;
    default: AField->SetAsString(AText); break;
    }
}

// The whitespace text that closes an element's content (before its end tag), if it has one.
TXmlNode ClosingWhitespace(const TXmlNode& AParent)
{
    TXmlNodeList last;
    AParent.SelectNodes(QStringLiteral("node()[last()][self::text()]"), &last);
    if (last.Length > 0 && last.Item.first().GetContent().trimmed().isEmpty())
        return last.Item.first();
    return TXmlNode();
}

// Puts the node at the end of the parent's content, after a line break with the indentation and
// before the parent's closing white space, so that the end tag keeps its own line.
TXmlNode AppendIndented(TXmlObject& AXml, const TXmlNode& AParent, const TXmlNode& ANode, const QString& AIndent,
                        const TXmlNode& AClosing)
{
    if (AClosing.PtrNode) {
        const TXmlNode added = AParent.AddPrev(ANode, AClosing);
        AParent.AddPrev(AXml.NewTextNode(AIndent), added);
        return added;
    }
    AParent.Add(AXml.NewTextNode(AIndent));
    return AParent.Add(ANode);
}

// A new element with its "rows" child, laid out as the file's other catalogs.
TXmlNode NewCatalogElement(TXmlObject& AXml, const TXmlNode& AData, const QString& AName)
{
    const TXmlNode catalog = AppendIndented(AXml, AData, AXml.NewNodeElement(AName), SheetIndent, ClosingWhitespace(AData));
    catalog.Add(AXml.NewTextNode(RowsIndent));
    const TXmlNode rows = catalog.Add(AXml.NewNodeElement(QStringLiteral("rows")));
    catalog.Add(AXml.NewTextNode(SheetIndent));
    rows.Add(AXml.NewTextNode(RowsIndent));
    return catalog;
}

TXmlNode DataElement(TXmlObject& AXml)
{
    const TXmlNodeList data = AXml.SelectNodes(QStringLiteral("//data"));
    if (data.Length == 0)
        throw Exception(QStringLiteral("The catalogs file has no \"data\" element"));
    return data.Item.first();
}

bool IsNumberCell(const TSheetCell& ACell)
{
    return ACell.Kind == TCellKind::Number || ACell.Kind == TCellKind::Integer || ACell.Kind == TCellKind::Date;
}

}  // namespace

// ---- progress ----------------------------------------------------------------------------------

bool TProgressThrottle::Due() const
{
    return FLastMs < 0 || QDateTime::currentMSecsSinceEpoch() - FLastMs >= 1000;
}

void TProgressThrottle::Send(const QString& AText, int APosition, int AMax, bool AAlways)
{
    if (!FNotify || (!AAlways && !Due()))
        return;
    FLastMs = QDateTime::currentMSecsSinceEpoch();
    FNotify(AText, APosition, AMax);
}

// ---- the base catalog --------------------------------------------------------------------------

TCFDiCatalog::TCFDiCatalog(TXmlObject* AXmlFile, const TWorkbook* AXlsFile, TProgressNotify AProgressNotify)
    : FXmlFile(AXmlFile), FXlsFile(AXlsFile), FProgress(std::move(AProgressNotify)), FDataSet(NewClientDataSet())
{
}

TCFDiCatalog::~TCFDiCatalog() = default;

void TCFDiCatalog::DefineFields()
{
    TClientDataSet* ds = FDataSet.get();
    AddFieldDef(ds, QStringLiteral("tableName"), ftString, 150);
    AddFieldDef(ds, QStringLiteral("ID"), ftInteger, 0);
    AddFieldDef(ds, QStringLiteral("UUID"), ftString, 36);
    AddFieldDef(ds, QStringLiteral("CreationDate"), ftDateTime, 0);
    AddFieldDef(ds, QStringLiteral("CreationUserID"), ftInteger, 0);
    AddFieldDef(ds, QStringLiteral("LastUpdate"), ftDateTime, 0);
    AddFieldDef(ds, QStringLiteral("LastUpdateUserID"), ftInteger, 0);
}

void TCFDiCatalog::BeforeImport()
{
    // Codes are looked up in a set: the product and postal-code catalogs hold tens of thousands.
    TField* code = FDataSet->FieldByName(QStringLiteral("Code"));
    FCodes.reserve(FDataSet->RecordCount());
    for (int i = 0; i < FDataSet->RecordCount(); ++i)
        FCodes.insert(FDataSet->RecordValue(i, code->Index()).ToString().trimmed());
}

void TCFDiCatalog::CreateIndex()
{
    FDataSet->SetIndexFieldNames(QStringLiteral("ID"));
}

QString TCFDiCatalog::CellText(int ARow, int ACol) const
{
    const TSheetCell& cell = FWorkSheet->Cell(ARow, ACol);
    switch (cell.Kind) {
    case TCellKind::Empty:
    case TCellKind::Blank: return QString();
    case TCellKind::Text:
    case TCellKind::Error: return cell.Text;
    case TCellKind::Integer: return QString::number(cell.Integer);
    case TCellKind::Number: {
        const Variant v = cell.Value();
        return v.Type() == TVarType::Integer ? v.ToString() : FloatToStr(cell.Number, Invariant());
    }
    default: return FWorkSheet->DisplayText(ARow, ACol);
    }
}

QString TCFDiCatalog::CellFormattedText(int ARow, int ACol) const
{
    return FWorkSheet->DisplayText(ARow, ACol);
}

Variant TCFDiCatalog::CellNumber(int ARow, int ACol) const
{
    const TSheetCell& cell = FWorkSheet->Cell(ARow, ACol);
    switch (cell.Kind) {
    case TCellKind::Integer: return Variant(double(cell.Integer));
    case TCellKind::Number: return Variant(cell.Number);
    case TCellKind::Date: return Variant(DateTimeToSheetSerial(TDateTime(cell.Number), FXlsFile->Date1904));
    case TCellKind::Boolean: return Variant(cell.Boolean ? 1.0 : 0.0);
    case TCellKind::Text: {
        // The SAT keeps some numbers as texts.
        const QString text = cell.Text.trimmed();
        if (text.isEmpty())
            return Variant();
        long double value = 0;
        if (TryStrToFloat(text, value, Invariant()) || TryStrToFloat(text, value))
            return Variant(double(value));
        throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(cell.Text));
    }
    case TCellKind::Error: throw EConvertError(QStringLiteral("'%1' is not a valid floating point value").arg(cell.Text));
    default: return Variant();
    }
}

TDateTime TCFDiCatalog::CellTime(int ARow, int ACol) const
{
    const TSheetCell& cell = FWorkSheet->Cell(ARow, ACol);
    if (IsNumberCell(cell)) {
        // A time kept as a number is a fraction of a day; its displayed text may show anything.
        const double days = cell.Kind == TCellKind::Integer ? double(cell.Integer) : cell.Number;
        return TDateTime(std::fabs(days - std::trunc(days)));
    }
    // The system's time format first; the SAT writes "02:00" whatever the system's separator.
    const QString text = CellText(ARow, ACol).trimmed();
    TDateTime value;
    if (TryStrToTime(text, value) || TryStrToTime(text, value, Invariant()))
        return value;
    return TDateTime(0);
}

int TCFDiCatalog::CellYesNo(int ARow, int ACol) const
{
    return CellText(ARow, ACol) == QLatin1String("No") ? 0 : 1;
}

void TCFDiCatalog::SetText(const char* AFieldName, const QString& AValue)
{
    TField* field = FDataSet->FieldByName(QLatin1String(AFieldName));
    // An empty text is no value: the row gets no attribute for it.
    if (AValue.isEmpty())
        field->Clear();
    else
        field->SetAsString(AValue);
}

const TSheet* TCFDiCatalog::FindWorkSheet() const
{
    const QString name = GetWorkSheetName();
    const int exact = FXlsFile->IndexOfSheet(name);
    if (exact >= 0)
        return &FXlsFile->Sheets[exact];
    // Some editions name a sheet with a blank at its end.
    for (const TSheet& sheet : FXlsFile->Sheets)
        if (sheet.Name().trimmed() == name)
            return &sheet;
    return nullptr;
}

int TCFDiCatalog::FirstDataRow() const
{
    // The rows above the data move between editions: the data start after the heading of the
    // code column, at the first row with a code (rows of sub-headings have none).
    const QString heading = GetHeadingText();
    const int limit = std::min(FWorkSheet->RowCount(), GetFirstRow() + 50);
    for (int row = 0; row < limit; ++row) {
        if (CellText(row, 0).trimmed().compare(heading, Qt::CaseInsensitive) != 0)
            continue;
        for (int data = row + 1; data < FWorkSheet->RowCount(); ++data)
            if (!CellText(data, 0).trimmed().isEmpty())
                return data;
        return FWorkSheet->RowCount();
    }
    return GetFirstRow();
}

TXmlNode TCFDiCatalog::CatalogElement()
{
    const TXmlNodeList found = FXmlFile->SelectNodes(QStringLiteral("//data/") + GetWorkSheetName());
    if (found.Length > 0)
        return found.Item.first();
    return NewCatalogElement(*FXmlFile, DataElement(*FXmlFile), GetWorkSheetName());
}

void TCFDiCatalog::LoadRows(const TXmlNode& ACatalog)
{
    TXmlNodeList rows;
    ACatalog.SelectNodes(FQueryStringLoadRows.isEmpty() ? QStringLiteral(".//rows/row") : FQueryStringLoadRows, &rows);
    const int count = rows.Length;
    // Attribute names are matched with the fields once each.
    QHash<QString, TField*> fields;
    {
        FDataSet->DisableControls();
        const auto enable = Finally([this] { FDataSet->EnableControls(); });
        for (int i = 0; i < count; ++i) {
            if (FProgress.Due())
                FProgress.Send(QStringLiteral("Load xml data, row %1 of %2").arg(i + 1).arg(count), i + 1, count);
            FDataSet->Append();
            for (const TXmlAttribute& attribute : rows.Item[i].GetAttributes()) {
                auto it = fields.constFind(attribute.Name);
                if (it == fields.constEnd())
                    it = fields.insert(attribute.Name, FindFieldEx(FDataSet.get(), attribute.Name));
                if (*it) {
                    try {
                        SetFromSeedText(*it, attribute.Value);
                    } catch (const Exception& e) {
                        throw Exception(QStringLiteral("The catalogs file holds a row of %1 that cannot be read (%2=\"%3\"): %4")
                                            .arg(GetWorkSheetName(), attribute.Name, attribute.Value, e.Message()));
                    }
                }
            }
            FDataSet->Post();
        }
    }
    FProgress.Send(QStringLiteral("Load xml data, row %1 of %1").arg(count), count, count, true);
}

void TCFDiCatalog::ImportRow(int ARow)
{
    // Blanks around a code are no part of it ("G01 " is G01): the database compares codes without
    // trailing blanks, and a second row would stand for the same code.
    const QString code = ReadCode(ARow).trimmed();
    if (code.isEmpty() || FCodes.contains(code))
        return;
    const TDateTime now = Now();
    FDataSet->Append();
    FDataSet->FieldByName(QStringLiteral("tableName"))->SetAsString(GetTableName());
    FDataSet->FieldByName(QStringLiteral("ID"))->SetAsInteger(FNewID);
    FDataSet->FieldByName(QStringLiteral("UUID"))->SetAsString(TUtil::NewUUID());
    FDataSet->FieldByName(QStringLiteral("CreationDate"))->SetAsDateTime(now);
    FDataSet->FieldByName(QStringLiteral("CreationUserID"))->SetAsInteger(0);
    FDataSet->FieldByName(QStringLiteral("LastUpdate"))->SetAsDateTime(now);
    FDataSet->FieldByName(QStringLiteral("LastUpdateUserID"))->SetAsInteger(0);
    FDataSet->FieldByName(QStringLiteral("Code"))->SetAsString(code);
    {
        // A row that cannot be read is not added.
        auto cancel = Finally([this] { FDataSet->Cancel(); });
        ReadFields(ARow);
        cancel.Dismiss();
    }
    FDataSet->FieldByName(QStringLiteral("RecordStatusID"))->SetAsInteger(1);
    FDataSet->Post();
    // A code repeated further down the sheet is not added again.
    FCodes.insert(code);
    ++FNewID;
}

void TCFDiCatalog::ImportRows()
{
    const QString sheet = GetWorkSheetName();
    const int last = FWorkSheet->RowCount() - 1;
    {
        FDataSet->DisableControls();
        const auto enable = Finally([this] { FDataSet->EnableControls(); });
        for (int row = FirstDataRow(); row <= last; ++row) {
            if (FProgress.Due())
                FProgress.Send(QStringLiteral("Process %1 row: %2 of %3").arg(sheet).arg(row).arg(last), row, last);
            if (CellText(row, 0).isEmpty() || CellText(row, 1).isEmpty())
                break;
            try {
                ImportRow(row);
            } catch (const Exception& e) {
                throw Exception(QStringLiteral("Row: %1\r\n%2").arg(row).arg(e.Message()));
            }
        }
    }
    FProgress.Send(QStringLiteral("Process %1 row: %2 of %2").arg(sheet).arg(std::max(last, 0)), std::max(last, 0),
                   std::max(last, 0), true);
}

void TCFDiCatalog::WriteRows(const TXmlNode& ACatalog)
{
    TXmlNodeList found;
    ACatalog.SelectNodes(QStringLiteral(".//rows"), &found);
    TXmlNode rows;
    if (found.Length > 0) {
        rows = found.Item.first();
    } else {
        rows = AppendIndented(*FXmlFile, ACatalog, FXmlFile->NewNodeElement(QStringLiteral("rows")), RowsIndent,
                              ClosingWhitespace(ACatalog));
        rows.Add(FXmlFile->NewTextNode(RowsIndent));
    }
    const TXmlNode closing = ClosingWhitespace(rows);
    const int count = FDataSet->RecordCount();
    QList<TField*> fields = FDataSet->FieldList();
    {
        FDataSet->DisableControls();
        const auto enable = Finally([this] { FDataSet->EnableControls(); });
        int position = 0;
        for (FDataSet->First(); !FDataSet->Eof(); FDataSet->Next()) {
            ++position;
            if (FProgress.Due())
                FProgress.Send(QStringLiteral("Add row: %1 of %2").arg(position).arg(count), position, count);
            if (FDataSet->UpdateStatus() != usInserted)
                continue;
            const TXmlNode row = AppendIndented(*FXmlFile, rows, FXmlFile->NewNodeElement(QStringLiteral("row")), RowIndent,
                                                closing);
            for (const TField* field : fields) {
                const QString text = SeedText(field);
                if (!text.isEmpty())
                    row.SetAttribute(field->FieldName(), text);
            }
        }
    }
    FProgress.Send(QStringLiteral("Add row: %1 of %1").arg(count), count, count, true);
}

void TCFDiCatalog::Process()
{
    DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("RecordStatusID"), ftInteger, 0);

    FWorkSheet = FindWorkSheet();
    if (!FWorkSheet)
        throw Exception(QStringLiteral("WorkSheet not found: ") + GetWorkSheetName());

    const TXmlNode catalog = CatalogElement();
    LoadRows(catalog);
    FDataSet->MergeChangeLog();

    // New IDs go on from the largest ID of the file, wherever it stands.
    int largest = 0;
    const int idIndex = FDataSet->FieldByName(QStringLiteral("ID"))->Index();
    for (int i = 0; i < FDataSet->RecordCount(); ++i)
        if (!FDataSet->RecordIsNull(i, idIndex))
            largest = std::max(largest, FDataSet->RecordValue(i, idIndex).ToInt());
    FNewID = largest + 1;

    BeforeImport();
    ImportRows();
    AfterImport();

    FDataSet->SetFiltered(false);
    FDataSet->SetFilter(QString());
    FDataSet->SetIndexFieldNames(QString());
    CreateIndex();
    FDataSet->First();
    WriteRows(catalog);
}

// ---- the catalogs ------------------------------------------------------------------------------

void TCFDiConcept::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 10);
    AddFieldDef(FDataSet.get(), QStringLiteral("Name"), ftWideString, 100);
    AddFieldDef(FDataSet.get(), QStringLiteral("IsPerson"), ftInteger, 0);
    AddFieldDef(FDataSet.get(), QStringLiteral("IsCompany"), ftInteger, 0);
}

void TCFDiConcept::ReadFields(int ARow)
{
    SetText("Name", CellText(ARow, 1));
    FDataSet->FieldByName(QStringLiteral("IsPerson"))->SetAsInteger(CellYesNo(ARow, 2));
    FDataSet->FieldByName(QStringLiteral("IsCompany"))->SetAsInteger(CellYesNo(ARow, 3));
}

void TCFDiCurrency::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 10);
    AddFieldDef(FDataSet.get(), QStringLiteral("Name"), ftWideString, 100);
    AddFieldDef(FDataSet.get(), QStringLiteral("Decimals"), ftInteger, 0);
    AddFieldDef(FDataSet.get(), QStringLiteral("VariationPercentage"), ftFloat, 0);
}

void TCFDiCurrency::ReadFields(int ARow)
{
    SetText("Name", CellText(ARow, 1));
    const Variant decimals = CellNumber(ARow, 2);
    if (!decimals.IsEmpty())
        FDataSet->FieldByName(QStringLiteral("Decimals"))->SetAsLargeInt(RoundBankers(decimals.ToDouble()));
    const Variant variation = CellNumber(ARow, 3);
    if (!variation.IsEmpty())
        FDataSet->FieldByName(QStringLiteral("VariationPercentage"))->SetAsFloat(variation.ToDouble());
}

void TCFDiItem::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 16);
    AddFieldDef(FDataSet.get(), QStringLiteral("Description"), ftWideString, 512);
    AddFieldDef(FDataSet.get(), QStringLiteral("ParentID"), ftInteger, 0);
}

void TCFDiItem::ReadFields(int ARow)
{
    SetText("Description", CellText(ARow, 1));
}

void TCFDiItem::AfterImport()
{
    // A code ending in two, four or six zeros stands for the group of codes that share its first
    // six, four or two characters. Level by level, every new code gets the group above it as
    // parent, a later level replacing an earlier one; among several group codes of one prefix the
    // last in the data set counts. Looked up by prefix, so the run stays linear.
    struct TRecordInfo {
        int Row;
        int ID;
        QString Code;
        bool Inserted;
    };
    const int count = FDataSet->RecordCount();
    QList<TRecordInfo> records;
    records.reserve(count);
    for (FDataSet->First(); !FDataSet->Eof(); FDataSet->Next())
        records.append({FDataSet->RecNo(), FDataSet->FieldByName(QStringLiteral("ID"))->AsInteger(),
                        FDataSet->FieldByName(QStringLiteral("Code"))->AsString(), FDataSet->UpdateStatus() == usInserted});

    QHash<int, int> parents;  // position in records -> parent ID
    for (int level = 1; level <= 3; ++level) {
        const QString zeros(2 * level, u'0');
        const int prefixLength = 8 - 2 * level;
        // Prefix -> the group codes' (position, ID), in data-set order.
        QHash<QString, QList<std::pair<int, int>>> groups;
        QSet<int> lengths;
        for (int i = 0; i < records.size(); ++i) {
            const TRecordInfo& p = records[i];
            if (!p.Code.endsWith(zeros))
                continue;
            const QString prefix = p.Code.left(prefixLength);
            groups[prefix].append({i, p.ID});
            lengths.insert(int(prefix.size()));
            if (FProgress.Due())
                FProgress.Send(QStringLiteral("Update parentID level %1, record: %2 of %3").arg(level).arg(i + 1).arg(records.size()),
                               i + 1, int(records.size()));
        }
        if (groups.isEmpty())
            continue;
        for (int i = 0; i < records.size(); ++i) {
            const TRecordInfo& r = records[i];
            if (!r.Inserted)
                continue;
            int best = -1;
            int parent = 0;
            for (const int length : lengths) {
                if (r.Code.size() < length)
                    continue;
                const auto it = groups.constFind(r.Code.left(length));
                if (it == groups.constEnd())
                    continue;
                for (const auto& [position, id] : *it)
                    if (id != r.ID && position > best) {
                        best = position;
                        parent = id;
                    }
            }
            if (best >= 0)
                parents.insert(i, parent);
        }
    }
    FProgress.Send(QStringLiteral("Update parentID level 3, record: %1 of %1").arg(records.size()), int(records.size()),
                   int(records.size()), true);

    TField* parentField = FDataSet->FieldByName(QStringLiteral("ParentID"));
    FDataSet->DisableControls();
    const auto enable = Finally([this] { FDataSet->EnableControls(); });
    for (auto it = parents.constBegin(); it != parents.constEnd(); ++it) {
        FDataSet->SetRecNo(records[it.key()].Row);
        FDataSet->Edit();
        parentField->SetAsInteger(it.value());
        FDataSet->Post();
    }
}

void TCFDiUnit::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 16);
    AddFieldDef(FDataSet.get(), QStringLiteral("Name"), ftWideString, 512);
    AddFieldDef(FDataSet.get(), QStringLiteral("Description"), ftWideString, 512);
    AddFieldDef(FDataSet.get(), QStringLiteral("Symbol"), ftWideString, 512);
}

void TCFDiUnit::ReadFields(int ARow)
{
    SetText("Name", CellText(ARow, 1));
    SetText("Description", CellText(ARow, 2));
    SetText("Symbol", CellText(ARow, 6));
}

void TCFDiTax::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 10);
    AddFieldDef(FDataSet.get(), QStringLiteral("Name"), ftWideString, 100);
}

void TCFDiTax::ReadFields(int ARow)
{
    SetText("Name", CellText(ARow, 1));
}

void TCFDiTaxRegime::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 10);
    AddFieldDef(FDataSet.get(), QStringLiteral("Name"), ftWideString, 100);
    AddFieldDef(FDataSet.get(), QStringLiteral("IsPerson"), ftInteger, 0);
    AddFieldDef(FDataSet.get(), QStringLiteral("IsCompany"), ftInteger, 0);
}

void TCFDiTaxRegime::ReadFields(int ARow)
{
    SetText("Name", CellText(ARow, 1));
    FDataSet->FieldByName(QStringLiteral("IsPerson"))->SetAsInteger(CellYesNo(ARow, 2));
    FDataSet->FieldByName(QStringLiteral("IsCompany"))->SetAsInteger(CellYesNo(ARow, 3));
}

namespace {
const char* const TenderTypeFields[] = {"Description", "BankControled", "OperationNumber", "E_RFC", "E_Account", "E_Pattern",
                                        "R_RFC", "R_Account", "R_Pattern", "PaymentStringType", "BankName"};
}

void TCFDiTenderType::DefineFields()
{
    TCFDiCatalog::DefineFields();
    AddFieldDef(FDataSet.get(), QStringLiteral("Code"), ftWideString, 16);
    AddFieldDef(FDataSet.get(), QStringLiteral("Description"), ftWideString, 512);
    for (int i = 1; i < 10; ++i)
        AddFieldDef(FDataSet.get(), QLatin1String(TenderTypeFields[i]), ftWideString, 100);
    AddFieldDef(FDataSet.get(), QStringLiteral("BankName"), ftWideString, 200);
}

void TCFDiTenderType::ReadFields(int ARow)
{
    for (int i = 0; i < 11; ++i)
        SetText(TenderTypeFields[i], CellText(ARow, i + 1));
}

TCFDiZipcode::TCFDiZipcode(const QString& AWorkSheetName, TXmlObject* AXmlFile, const TWorkbook* AXlsFile,
                           TProgressNotify AProgressNotify)
    : TCFDiCatalog(AXmlFile, AXlsFile, std::move(AProgressNotify)), FWorkSheetName(AWorkSheetName)
{
    // Absolute: each instance sees the rows of both sheets.
    FQueryStringLoadRows = QStringLiteral("//rows/row[@tableName=\"%1\"]").arg(GetTableName());
}

void TCFDiZipcode::DefineFields()
{
    TCFDiCatalog::DefineFields();
    TClientDataSet* ds = FDataSet.get();
    AddFieldDef(ds, QStringLiteral("Code"), ftString, 48);
    AddFieldDef(ds, QStringLiteral("IsBorderTax"), ftInteger, 0);
    AddFieldDef(ds, QStringLiteral("TimeZone"), ftString, 128);
    AddFieldDef(ds, QStringLiteral("DstStartMonth"), ftString, 48);
    AddFieldDef(ds, QStringLiteral("DstStartDay"), ftString, 128);
    AddFieldDef(ds, QStringLiteral("DstStartTime"), ftTime, 0);
    AddFieldDef(ds, QStringLiteral("DstStartAdjustment"), ftInteger, 0);
    AddFieldDef(ds, QStringLiteral("DstEndMonth"), ftString, 48);
    AddFieldDef(ds, QStringLiteral("DstEndDay"), ftString, 128);
    AddFieldDef(ds, QStringLiteral("DstEndTime"), ftTime, 0);
    AddFieldDef(ds, QStringLiteral("DstEndAdjustment"), ftInteger, 0);
}

void TCFDiZipcode::ReadFields(int ARow)
{
    TClientDataSet* ds = FDataSet.get();
    ds->FieldByName(QStringLiteral("IsBorderTax"))->SetAsInteger(StrToInt(CellText(ARow, 4)));
    SetText("TimeZone", CellText(ARow, 7));
    SetText("DstStartMonth", CellText(ARow, 8));
    SetText("DstStartDay", CellText(ARow, 9));
    ds->FieldByName(QStringLiteral("DstStartTime"))->SetAsDateTime(CellTime(ARow, 10));
    ds->FieldByName(QStringLiteral("DstStartAdjustment"))->SetAsInteger(StrToInt(CellText(ARow, 11)));
    SetText("DstEndMonth", CellText(ARow, 12));
    SetText("DstEndDay", CellText(ARow, 13));
    ds->FieldByName(QStringLiteral("DstEndTime"))->SetAsDateTime(CellTime(ARow, 14));
    ds->FieldByName(QStringLiteral("DstEndAdjustment"))->SetAsInteger(StrToInt(CellText(ARow, 15)));
}

// ---- the update --------------------------------------------------------------------------------

QStringList CFDiCatalogSheetNames()
{
    return {QStringLiteral("c_UsoCFDI"),       QStringLiteral("c_Moneda"),          QStringLiteral("c_ClaveProdServ"),
            QStringLiteral("c_ClaveUnidad"),   QStringLiteral("c_Impuesto"),        QStringLiteral("c_RegimenFiscal"),
            QStringLiteral("c_FormaPago"),     QStringLiteral("c_CodigoPostal_Parte_1"), QStringLiteral("c_CodigoPostal_Parte_2")};
}

void UpdateCFDiCatalogs(const QString& ASourceFile, const QString& ATargetFile, const TProgressNotify& AProgress)
{
    // One run at a time on a file, in this program and in others: a second run would read the file
    // before the first saves it, and the later save would drop what the other added.
    QLockFile lock(ATargetFile + QStringLiteral(".lock"));
    lock.setStaleLockTime(0);
    if (!lock.tryLock(0) && lock.error() == QLockFile::LockFailedError)
        throw Exception(QStringLiteral("The catalogs file \"%1\" is being updated by another run (in this window, another one "
                                       "or another copy of the program): nothing was changed. Try again once that run has "
                                       "ended.")
                            .arg(ATargetFile));
    TLibXml2Object xml;
    if (AProgress)
        AProgress(QStringLiteral("Open CFDi catalog file..."), 0, 2);
    if (QFileInfo::exists(ATargetFile)) {
        QFile file(ATargetFile);
        if (!file.open(QIODevice::ReadOnly))
            throw Exception(QStringLiteral("Cannot read the catalogs file \"%1\": %2").arg(ATargetFile, file.errorString()));
        const QByteArray bytes = file.readAll();
        try {
            xml.Load(bytes);
        } catch (const Exception& e) {
            throw Exception(QStringLiteral("The catalogs file \"%1\" is not well-formed XML: %2")
                                .arg(ATargetFile, e.Message().trimmed()));
        }
    } else {
        // Written only when the whole run succeeds.
        xml.Load(TUtil::ConcatLn({QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-8\"?>"), QStringLiteral("<data>"),
                                  QStringLiteral("</data>")}));
    }
    xml.XPathInit();
    try {
        DataElement(xml);
    } catch (const Exception&) {
        throw Exception(QStringLiteral("The catalogs file \"%1\" has no \"data\" element").arg(ATargetFile));
    }

    const TWorkbook workbook = ReadWorkbook(ASourceFile);

    std::vector<std::unique_ptr<TCFDiCatalog>> catalogs;
    catalogs.push_back(std::make_unique<TCFDiConcept>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiCurrency>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiItem>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiUnit>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiTax>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiTaxRegime>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiTenderType>(&xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiZipcode>(QStringLiteral("c_CodigoPostal_Parte_1"), &xml, &workbook, AProgress));
    catalogs.push_back(std::make_unique<TCFDiZipcode>(QStringLiteral("c_CodigoPostal_Parte_2"), &xml, &workbook, AProgress));
    for (const auto& catalog : catalogs)
        catalog->Process();

    if (AProgress)
        AProgress(QStringLiteral("Save xml files..."), 0, 2);
    QByteArray bytes = xml.GetBytesAsIs();
    bytes.replace("\n", "\r\n");
    // A temporary file beside the target, renamed over it: a failure never leaves it half written.
    QSaveFile file(ATargetFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot write the catalogs file \"%1\": %2").arg(ATargetFile, file.errorString()));
}

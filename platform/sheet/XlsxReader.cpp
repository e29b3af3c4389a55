#include "platform/sheet/XlsxReader.h"

#include "platform/core/DateUtils.h"
#include "platform/sheet/NumberFormat.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <libxml/xmlreader.h>
#include <zip.h>

#include <memory>

namespace {

// Parts larger than this are refused rather than unpacked into memory (a damaged or hostile
// archive can claim any size).
constexpr zip_uint64_t MaxPartSize = zip_uint64_t(1) << 30;

const char* const RelationshipNamespaces[] = {
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships",
    "http://purl.oclc.org/ooxml/officeDocument/relationships",
};

// ---- the archive -------------------------------------------------------------------------------

class TZipArchive {
public:
    TZipArchive(const QByteArray& bytes, const QString& fileName) : FFileName(fileName), FBytes(bytes)
    {
        // An empty file would open as an empty archive.
        if (FBytes.isEmpty())
            throw ESheetError(QStringLiteral("The file \"%1\" is not an .xlsx workbook (not a zip archive)").arg(FFileName));
        zip_error_t error;
        zip_error_init(&error);
        zip_source_t* source = zip_source_buffer_create(FBytes.constData(), zip_uint64_t(FBytes.size()), 0, &error);
        if (source)
            FZip = zip_open_from_source(source, ZIP_RDONLY, &error);
        if (!FZip) {
            const int code = zip_error_code_zip(&error);
            if (source)
                zip_source_free(source);
            zip_error_fini(&error);
            if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
                throw ESheetError(QStringLiteral("The file \"%1\" is not an .xlsx workbook (not a zip archive)").arg(FFileName));
            throw ESheetError(QStringLiteral("The workbook \"%1\" cannot be read: %2")
                                  .arg(FFileName, QString::fromLocal8Bit(zip_error_strerror(&error))));
        }
        zip_error_fini(&error);
    }
    ~TZipArchive()
    {
        if (FZip)
            zip_discard(FZip);
    }
    TZipArchive(const TZipArchive&) = delete;
    TZipArchive& operator=(const TZipArchive&) = delete;

    bool Has(const QString& part) const { return Locate(part) >= 0; }

    QByteArray Read(const QString& part) const
    {
        const zip_int64_t index = Locate(part);
        if (index < 0)
            throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged: the part \"%2\" is missing").arg(FFileName, part));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(FZip, zip_uint64_t(index), 0, &st) != 0 || !(st.valid & ZIP_STAT_SIZE))
            throw Damaged(part, QString::fromLocal8Bit(zip_strerror(FZip)));
        if (st.size > MaxPartSize)
            throw ESheetError(QStringLiteral("The workbook \"%1\" cannot be read: the part \"%2\" is too large").arg(FFileName, part));
        zip_file_t* file = zip_fopen_index(FZip, zip_uint64_t(index), 0);
        if (!file)
            throw Damaged(part, QString::fromLocal8Bit(zip_strerror(FZip)));
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_uint64_t done = 0;
        while (done < st.size) {
            const zip_int64_t n = zip_fread(file, data.data() + done, st.size - done);
            if (n <= 0) {
                const QString why = QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(file)));
                zip_fclose(file);
                throw Damaged(part, n < 0 ? why : QStringLiteral("the part ends early"));
            }
            done += zip_uint64_t(n);
        }
        // Closing checks the part's checksum.
        char extra;
        const zip_int64_t more = zip_fread(file, &extra, 1);
        const QString why = QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(file)));
        const int closed = zip_fclose(file);
        if (more != 0 || closed != 0)
            throw Damaged(part, why);
        return data;
    }

    ESheetError Damaged(const QString& part, const QString& why) const
    {
        return ESheetError(QStringLiteral("The workbook \"%1\" is damaged (%2): %3").arg(FFileName, part, why));
    }
    const QString& FileName() const { return FFileName; }

private:
    zip_int64_t Locate(const QString& part) const
    {
        // Part names are compared without regard to case.
        return zip_name_locate(FZip, part.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    QString FFileName;
    QByteArray FBytes;
    zip_t* FZip = nullptr;
};

// ---- XML parts ---------------------------------------------------------------------------------

class TPartReader {
public:
    TPartReader(const TZipArchive& zip, const QString& part) : FZip(zip), FPart(part), FData(zip.Read(part))
    {
        FReader = xmlReaderForMemory(FData.constData(), int(FData.size()), nullptr, nullptr,
                                     XML_PARSE_NONET | XML_PARSE_COMPACT | XML_PARSE_HUGE);
        if (!FReader)
            throw FZip.Damaged(FPart, QStringLiteral("not XML"));
        xmlTextReaderSetStructuredErrorHandler(FReader, &TPartReader::OnError, this);
    }
    ~TPartReader() { xmlFreeTextReader(FReader); }
    TPartReader(const TPartReader&) = delete;
    TPartReader& operator=(const TPartReader&) = delete;

    // The next node; false at the end of the part.
    bool Next()
    {
        const int r = xmlTextReaderRead(FReader);
        if (r < 0 || !FError.isEmpty())
            throw FZip.Damaged(FPart, FError.isEmpty() ? QStringLiteral("malformed XML") : FError);
        return r == 1;
    }
    int Type() const { return xmlTextReaderNodeType(FReader); }
    bool IsStart() const { return Type() == XML_READER_TYPE_ELEMENT; }
    bool IsEnd() const { return Type() == XML_READER_TYPE_END_ELEMENT; }
    bool IsEmptyElement() const { return xmlTextReaderIsEmptyElement(FReader) == 1; }
    int Depth() const { return xmlTextReaderDepth(FReader); }
    bool Is(const char* localName) const
    {
        const xmlChar* name = xmlTextReaderConstLocalName(FReader);
        return name && xmlStrEqual(name, reinterpret_cast<const xmlChar*>(localName));
    }
    bool IsText() const
    {
        const int t = Type();
        return t == XML_READER_TYPE_TEXT || t == XML_READER_TYPE_CDATA || t == XML_READER_TYPE_SIGNIFICANT_WHITESPACE ||
               t == XML_READER_TYPE_WHITESPACE;
    }
    QString Value() const
    {
        const xmlChar* v = xmlTextReaderConstValue(FReader);
        return v ? QString::fromUtf8(reinterpret_cast<const char*>(v)) : QString();
    }
    // The attribute without a namespace; a null text when missing.
    QString Attr(const char* name) const
    {
        xmlChar* v = xmlTextReaderGetAttribute(FReader, reinterpret_cast<const xmlChar*>(name));
        if (!v)
            return QString();
        QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
        xmlFree(v);
        return s;
    }
    QString RelationshipId() const
    {
        for (const char* ns : RelationshipNamespaces) {
            xmlChar* v = xmlTextReaderGetAttributeNs(FReader, reinterpret_cast<const xmlChar*>("id"),
                                                     reinterpret_cast<const xmlChar*>(ns));
            if (v) {
                QString s = QString::fromUtf8(reinterpret_cast<const char*>(v));
                xmlFree(v);
                return s;
            }
        }
        return QString();
    }
    // The text of the current element up to its end; the reader stands on its end afterwards.
    // Phonetic runs (rPh) are left out.
    QString ElementText()
    {
        if (IsEmptyElement())
            return QString();
        const int depth = Depth();
        QString text;
        int skipDepth = -1;
        while (Next()) {
            if (IsEnd() && Depth() == depth)
                break;
            if (IsStart() && Is("rPh") && !IsEmptyElement() && skipDepth < 0)
                skipDepth = Depth();
            else if (IsEnd() && Depth() == skipDepth)
                skipDepth = -1;
            else if (IsText() && skipDepth < 0)
                text += Value();
        }
        return text;
    }
    const QString& Part() const { return FPart; }
    ESheetError Damaged(const QString& why) const { return FZip.Damaged(FPart, why); }

private:
#if LIBXML_VERSION >= 21200
    static void OnError(void* context, const xmlError* error)
#else
    static void OnError(void* context, xmlErrorPtr error)
#endif
    {
        auto* self = static_cast<TPartReader*>(context);
        if (error && error->level >= XML_ERR_ERROR && self->FError.isEmpty())
            self->FError = QString::fromUtf8(error->message ? error->message : "malformed XML").trimmed() +
                           QStringLiteral(" (line %1)").arg(error->line);
    }

    const TZipArchive& FZip;
    QString FPart;
    QByteArray FData;
    xmlTextReaderPtr FReader = nullptr;
    QString FError;
};

// Text escapes of the format: "_xHHHH_" stands for the character HHHH.
QString DecodeEscapes(const QString& text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'_' && i + 6 < text.size() && text.at(i + 1) == u'x' && text.at(i + 6) == u'_') {
            bool ok = false;
            const ushort code = text.mid(i + 2, 4).toUShort(&ok, 16);
            if (ok) {
                out += QChar(code);
                i += 6;
                continue;
            }
        }
        out += text.at(i);
    }
    return out;
}

// ---- relationships -----------------------------------------------------------------------------

struct TRelationship {
    QString Type;
    QString Target;  // the part's name in the archive
};

QString FolderOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

QString ResolveTarget(const QString& sourcePart, const QString& target)
{
    QString path = target.startsWith(u'/') ? target.mid(1) : FolderOf(sourcePart) + target;
    path = QDir::cleanPath(path);
    while (path.startsWith(QLatin1String("../")))
        path = path.mid(3);
    return path;
}

QHash<QString, TRelationship> ReadRelationships(const TZipArchive& zip, const QString& sourcePart)
{
    QHash<QString, TRelationship> rels;
    const QString relsPart = FolderOf(sourcePart) + QStringLiteral("_rels/") + sourcePart.mid(FolderOf(sourcePart).size()) +
                             QStringLiteral(".rels");
    if (!zip.Has(relsPart))
        return rels;
    TPartReader r(zip, relsPart);
    while (r.Next()) {
        if (r.IsStart() && r.Is("Relationship")) {
            if (r.Attr("TargetMode") == QLatin1String("External"))
                continue;
            rels.insert(r.Attr("Id"), {r.Attr("Type"), ResolveTarget(sourcePart, r.Attr("Target"))});
        }
    }
    return rels;
}

QString FindByType(const QHash<QString, TRelationship>& rels, const char* typeEnd)
{
    for (const TRelationship& rel : rels)
        if (rel.Type.endsWith(QLatin1String(typeEnd)))
            return rel.Target;
    return QString();
}

// ---- workbook parts ----------------------------------------------------------------------------

struct TSheetEntry {
    QString Name;
    QString RelationshipId;
};

struct TCellStyles {
    QList<quint16> Format;  // per cell format (xf): index in the workbook's formats
    QList<bool> IsDate;
};

TCellStyles ReadStyles(const TZipArchive& zip, const QString& part, TNumberFormats& formats)
{
    TCellStyles styles;
    if (part.isEmpty() || !zip.Has(part))
        return styles;
    QHash<int, QString> custom;
    TPartReader r(zip, part);
    bool inCellXfs = false;
    while (r.Next()) {
        if (r.IsStart() && r.Is("numFmt")) {
            custom.insert(r.Attr("numFmtId").toInt(), r.Attr("formatCode"));
        } else if (r.Is("cellXfs")) {
            inCellXfs = r.IsStart() && !r.IsEmptyElement();
        } else if (inCellXfs && r.IsStart() && r.Is("xf")) {
            const int id = r.Attr("numFmtId").toInt();
            QString code = custom.value(id);
            if (code.isEmpty())
                code = BuiltInNumberFormat(id);
            if (code.isEmpty())
                code = QStringLiteral("General");
            styles.Format.append(formats.Add(code));
            styles.IsDate.append(IsDateFormat(code));
        }
    }
    return styles;
}

QStringList ReadSharedStrings(const TZipArchive& zip, const QString& part)
{
    QStringList strings;
    if (part.isEmpty() || !zip.Has(part))
        return strings;
    TPartReader r(zip, part);
    while (r.Next()) {
        if (r.IsStart() && r.Is("si"))
            strings.append(DecodeEscapes(r.ElementText()));
    }
    return strings;
}

// "B12" to row 11, column 1; false for anything else.
bool ParseReference(const QString& ref, int& row, int& col)
{
    qsizetype i = 0;
    qint64 c = 0;
    while (i < ref.size() && ref.at(i).isLetter() && ref.at(i).unicode() < 128) {
        c = c * 26 + (ref.at(i).toUpper().unicode() - u'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > 1048576)
        return false;
    row = r - 1;
    col = int(c - 1);
    return true;
}

bool IsIntegerText(const QString& text)
{
    // Up to 19 digits (the 64-bit range's own length), after a minus sign when there is one.
    const qsizetype digits = text.startsWith(u'-') ? text.size() - 1 : text.size();
    if (text.isEmpty() || digits > 19)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && c == u'-' && text.size() > 1))
            return false;
    }
    return true;
}

TDateTime IsoToDateTime(const QString& text, bool& ok)
{
    QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!dt.isValid()) {
        const QDate d = QDate::fromString(text, Qt::ISODate);
        if (d.isValid())
            dt = QDateTime(d, QTime(0, 0));
        else {
            const QTime t = QTime::fromString(text, Qt::ISODateWithMs);
            ok = t.isValid();
            return ok ? TDateTime(t.msecsSinceStartOfDay() / 86400000.0) : TDateTime();
        }
    }
    TDateTime result;
    ok = TryEncodeDate(dt.date().year(), dt.date().month(), dt.date().day(), result);
    if (ok)
        result = TDateTime(result.Val + dt.time().msecsSinceStartOfDay() / 86400000.0);
    return result;
}

void ReadSheet(const TZipArchive& zip, const QString& part, TSheet& sheet, const TCellStyles& styles,
               const QStringList& sharedStrings, bool date1904)
{
    TPartReader r(zip, part);
    int row = -1;
    int col = -1;
    bool inData = false;
    while (r.Next()) {
        if (r.Is("sheetData")) {
            inData = r.IsStart() && !r.IsEmptyElement();
            continue;
        }
        if (!inData || !r.IsStart())
            continue;
        if (r.Is("row")) {
            const QString ref = r.Attr("r");
            bool ok = true;
            const int number = ref.isNull() ? row + 2 : ref.toInt(&ok);
            if (!ok || number < 1 || number > 1048576)
                throw r.Damaged(QStringLiteral("row number \"%1\"").arg(ref));
            row = number - 1;
            col = -1;
            continue;
        }
        if (!r.Is("c"))
            continue;
        const QString ref = r.Attr("r");
        if (!ref.isNull()) {
            if (!ParseReference(ref, row, col))
                throw r.Damaged(QStringLiteral("cell reference \"%1\"").arg(ref));
        } else {
            if (row < 0)
                row = 0;
            ++col;
        }
        const QString styleText = r.Attr("s");
        const int style = styleText.isNull() ? 0 : styleText.toInt();
        const quint16 format = style >= 0 && style < styles.Format.size() ? styles.Format.at(style) : 0;
        const bool isDate = style >= 0 && style < styles.IsDate.size() && styles.IsDate.at(style);
        const QString type = r.Attr("t");

        QString value;
        bool hasValue = false;
        QString inlineText;
        bool hasInline = false;
        if (!r.IsEmptyElement()) {
            const int depth = r.Depth();
            while (r.Next()) {
                if (r.IsEnd() && r.Depth() == depth)
                    break;
                if (!r.IsStart())
                    continue;
                if (r.Is("v")) {
                    value = r.ElementText();
                    hasValue = true;
                } else if (r.Is("is")) {
                    inlineText = DecodeEscapes(r.ElementText());
                    hasInline = true;
                }
            }
        }

        TSheetCell cell;
        if (type == QLatin1String("inlineStr")) {
            cell = hasInline ? TSheetCell::FromText(inlineText, format) : TSheetCell();
        } else if (!hasValue) {
            cell = TSheetCell();
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            if (!ok || index < 0 || index >= sharedStrings.size())
                throw r.Damaged(QStringLiteral("cell %1 names shared string \"%2\", which does not exist")
                                    .arg(CellReference(row, col), value));
            cell = TSheetCell::FromText(sharedStrings.at(index), format);
        } else if (type == QLatin1String("str")) {
            cell = TSheetCell::FromText(DecodeEscapes(value), format);
        } else if (type == QLatin1String("b")) {
            const QString v = value.trimmed();
            cell = TSheetCell::FromBoolean(v == u"1" || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0, format);
        } else if (type == QLatin1String("e")) {
            cell = TSheetCell::FromError(value.trimmed(), format);
        } else if (type == QLatin1String("d")) {
            bool ok = false;
            const TDateTime dt = IsoToDateTime(value.trimmed(), ok);
            if (!ok)
                throw r.Damaged(QStringLiteral("cell %1 holds the date \"%2\"").arg(CellReference(row, col), value));
            cell = TSheetCell::FromDate(dt, format);
        } else {
            const QString v = value.trimmed();
            if (v.isEmpty()) {
                cell = TSheetCell();
            } else if (IsIntegerText(v) && !isDate) {
                bool ok = false;
                const qint64 whole = v.toLongLong(&ok);
                cell = ok ? TSheetCell::FromInteger(whole, format) : TSheetCell::FromNumber(v.toDouble(), format);
            } else {
                bool ok = false;
                const double number = v.toDouble(&ok);
                if (!ok)
                    throw r.Damaged(QStringLiteral("cell %1 holds the number \"%2\"").arg(CellReference(row, col), value));
                if (isDate && !IsSheetDateInRange(number, date1904))
                    throw r.Damaged(QStringLiteral("cell %1 holds the date serial %2, beyond the year 9999").arg(CellReference(row, col), v));
                cell = isDate ? TSheetCell::FromDate(SheetSerialToDateTime(number, date1904), format)
                              : TSheetCell::FromNumber(number, format);
            }
        }
        if (cell.Kind == TCellKind::Empty) {
            // A cell without a value still takes its place (formatting only).
            cell.Kind = TCellKind::Blank;
            cell.Format = format;
        }
        sheet.SetCell(row, col, cell);
    }
}

}  // namespace

TWorkbook ReadXlsxWorkbook(const QByteArray& bytes, const QString& fileName)
{
    const TZipArchive zip(bytes, fileName);
    // The main part, as the package's relationships name it.
    QString workbookPart = FindByType(ReadRelationships(zip, QString()), "/officeDocument");
    if (workbookPart.isEmpty())
        workbookPart = QStringLiteral("xl/workbook.xml");
    if (!zip.Has(workbookPart))
        throw ESheetError(QStringLiteral("The file \"%1\" is not an .xlsx workbook (it holds no workbook part)").arg(fileName));

    TWorkbook workbook;
    QList<TSheetEntry> entries;
    {
        TPartReader r(zip, workbookPart);
        while (r.Next()) {
            if (!r.IsStart())
                continue;
            if (r.Is("workbookPr")) {
                const QString v = r.Attr("date1904");
                workbook.Date1904 = v == u"1" || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (r.Is("sheet")) {
                entries.append({r.Attr("name"), r.RelationshipId()});
            }
        }
    }
    const QHash<QString, TRelationship> rels = ReadRelationships(zip, workbookPart);
    const TCellStyles styles = ReadStyles(zip, FindByType(rels, "/styles"), *workbook.Formats);
    const QStringList sharedStrings = ReadSharedStrings(zip, FindByType(rels, "/sharedStrings"));
    for (const TSheetEntry& entry : entries) {
        const auto rel = rels.constFind(entry.RelationshipId);
        if (rel == rels.constEnd())
            throw zip.Damaged(workbookPart, QStringLiteral("the sheet \"%1\" has no part").arg(entry.Name));
        TSheet& sheet = workbook.AddSheet(entry.Name);
        ReadSheet(zip, rel->Target, sheet, styles, sharedStrings, workbook.Date1904);
    }
    return workbook;
}

TWorkbook ReadXlsxWorkbook(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESheetError(QStringLiteral("Cannot open the workbook \"%1\": %2").arg(fileName, file.errorString()));
    return ReadXlsxWorkbook(file.readAll(), fileName);
}

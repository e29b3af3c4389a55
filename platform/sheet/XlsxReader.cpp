/*
 * Reads an .xlsx workbook held in memory into a TWorkbook. TZipArchive opens the bytes with libzip
 * and keeps one inflation budget for every part, and TPartReader streams a single part through the
 * libxml2 text reader, pulling inflated bytes through callbacks that only record failures; Check
 * turns those failures into ESheetError after each read. ReadXlsxWorkbook finds the workbook part
 * through the package relationships and reads its sheet list and date system. It then reads the
 * workbook's relationships, styles and shared strings, and only after that each sheet in order,
 * because ReadSheet builds cells from the styles and shared strings. A single cell budget runs
 * across all sheets.
 */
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

#include <cctype>
#include <memory>

namespace {

// What the parts of one workbook may inflate to, all together: several times a sheet of ten
// million cells. A part is parsed as it is inflated, never held whole, so this bounds the time a
// compressed file can ask for, and the cell budget (Sheet.h) the memory.
constexpr qint64 MaxInflatedBytes = qint64(512) << 20;
// Cell formats (Excel keeps at most 64,000) and sheets, for the same reason.
constexpr int MaxCellFormats = 65536;
constexpr int MaxSheets = 4096;

// The two namespaces an r:id attribute may come in; RelationshipId tries them in this order and
// takes the first one found.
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
        // The buffer source is made with freep 0, so libzip reads straight from FBytes without
        // owning it; FBytes must therefore live as long as FZip, which is why the archive keeps
        // its own copy.
        zip_source_t* source = zip_source_buffer_create(FBytes.constData(), zip_uint64_t(FBytes.size()), 0, &error);
        if (source)
            FZip = zip_open_from_source(source, ZIP_RDONLY, &error);
        // When zip_open_from_source fails, the source still belongs to the caller and is freed
        // here; on success the archive owns it, and zip_discard in the destructor releases both.
        if (!FZip) {
            // The code and the message are both taken before zip_error_fini clears the error.
            const int code = zip_error_code_zip(&error);
            if (source)
                zip_source_free(source);
            const QString why = QString::fromLocal8Bit(zip_error_strerror(&error));
            zip_error_fini(&error);
            // Only these two codes mean the bytes are not a zip archive; any other failure carries
            // libzip's own text.
            if (code == ZIP_ER_NOZIP || code == ZIP_ER_INCONS)
                throw ESheetError(QStringLiteral("The file \"%1\" is not an .xlsx workbook (not a zip archive)").arg(FFileName));
            throw ESheetError(QStringLiteral("The workbook \"%1\" cannot be read: %2").arg(FFileName, why));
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

    // Locate gives -1 for a missing part, so Has is a plain lookup and opens nothing.
    bool Has(const QString& part) const { return Locate(part) >= 0; }

    // Opens the part for reading; the caller closes it with zip_fclose.
    zip_file_t* Open(const QString& part) const
    {
        // The size test only works when the directory records the part's size; what a part really
        // inflates to is still counted by Spend as it is read. For example, with 500 MiB already
        // spent, a part that declares 20 MiB is refused because only 12 MiB remain.
        const zip_int64_t index = Locate(part);
        if (index < 0)
            throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged: the part \"%2\" is missing").arg(FFileName, part));
        zip_stat_t st;
        zip_stat_init(&st);
        if (zip_stat_index(FZip, zip_uint64_t(index), 0, &st) != 0)
            throw Damaged(part, QString::fromLocal8Bit(zip_strerror(FZip)));
        // A part that says it is larger than what is left is refused before it is inflated.
        if ((st.valid & ZIP_STAT_SIZE) && st.size > zip_uint64_t(MaxInflatedBytes - FInflated))
            throw TooLarge(part);
        zip_file_t* file = zip_fopen_index(FZip, zip_uint64_t(index), 0);
        if (!file)
            throw Damaged(part, QString::fromLocal8Bit(zip_strerror(FZip)));
        return file;
    }

    // Counts inflated bytes against the workbook's budget; false once it is spent.
    bool Spend(qint64 bytes) const
    {
        // FInflated keeps growing past the limit, so every call after the first overrun also
        // returns false; mutable lets each const archive reference shared by TPartReaders charge
        // the one budget.
        FInflated += bytes;
        return FInflated <= MaxInflatedBytes;
    }

    ESheetError Damaged(const QString& part, const QString& why) const
    {
        return ESheetError(QStringLiteral("The workbook \"%1\" is damaged (%2): %3").arg(FFileName, part, why));
    }
    // The limit is shown in MiB: 512 << 20 shifted back by 20 gives 512.
    ESheetError TooLarge(const QString& part) const
    {
        return ESheetError(QStringLiteral("The workbook \"%1\" cannot be read: its parts inflate to more than %2 MiB (at the "
                                          "part \"%3\"), more than any workbook this program reads")
                               .arg(FFileName)
                               .arg(MaxInflatedBytes >> 20)
                               .arg(part));
    }
    const QString& FileName() const { return FFileName; }

private:
    // Part names go to libzip as UTF-8, and the result is -1 when no entry matches.
    zip_int64_t Locate(const QString& part) const
    {
        // Part names are compared without regard to case.
        return zip_name_locate(FZip, part.toUtf8().constData(), ZIP_FL_NOCASE | ZIP_FL_ENC_GUESS);
    }

    QString FFileName;
    QByteArray FBytes;
    zip_t* FZip = nullptr;
    // Shared by all parts of the workbook, so the budget holds for their sum and not for each part
    // on its own.
    mutable qint64 FInflated = 0;
};

// Spaces, tabs and line breaks at either end of the text (the XML's white space).
QString TrimXmlSpace(const QString& text)
{
    // Only these four characters count as space, unlike QString::trimmed. For example, "  ab\n"
    // gives "ab", an all-space text gives an empty one, and a text with nothing to trim comes back
    // unchanged.
    auto isSpace = [](QChar c) { return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r'; };
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && isSpace(text.at(from)))
        ++from;
    while (to > from && isSpace(text.at(to - 1)))
        --to;
    return from == 0 && to == text.size() ? text : text.mid(from, to - from);
}

// Declared here because StringItemText uses it before its definition below.
QString DecodeEscapes(const QString& text);

// ---- XML parts ---------------------------------------------------------------------------------

class TPartReader {
public:
    // FFile is opened in the initializer list, so a missing or oversized part throws before any
    // parser exists. The parser pulls bytes through OnRead with this reader as context, and
    // OnClose leaves FFile to the destructor.
    TPartReader(const TZipArchive& zip, const QString& part) : FZip(zip), FPart(part), FFile(zip.Open(part))
    {
        // The part is parsed as it is inflated: no part is ever held whole. The parser's own
        // limits stay on (no XML_PARSE_HUGE): it holds a text node whole before handing it over,
        // and past 10 MB one is no cell's text (a cell holds 32,767 characters) but a way to make
        // it hold the whole inflation budget when the archive's directory understates a part.
        FReader = xmlReaderForIO(&TPartReader::OnRead, &TPartReader::OnClose, this, nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_COMPACT);
        // A constructor that throws runs no destructor, so the file opened above is closed here by
        // hand.
        if (!FReader) {
            zip_fclose(FFile);
            throw FZip.Damaged(FPart, QStringLiteral("not XML"));
        }
        // Errors go to OnError on this object, which keeps them instead of printing them.
        xmlTextReaderSetStructuredErrorHandler(FReader, &TPartReader::OnError, this);
    }
    ~TPartReader()
    {
        // The reader, whose callbacks read from FFile, is freed before that file is closed.
        xmlFreeTextReader(FReader);
        zip_fclose(FFile);
    }
    TPartReader(const TPartReader&) = delete;
    TPartReader& operator=(const TPartReader&) = delete;

    // The next node; false at the end of the part.
    bool Next()
    {
        // xmlTextReaderRead gives 1 for a node, 0 at the end and -1 on error. Check runs on every
        // result, so a failure recorded by a callback throws even when the parser still returned a
        // node.
        const int r = xmlTextReaderRead(FReader);
        Check(r);
        if (r == 0)
            Finish();
        return r == 1;
    }
    int Type() const { return xmlTextReaderNodeType(FReader); }
    bool IsStart() const { return Type() == XML_READER_TYPE_ELEMENT; }
    bool IsEnd() const { return Type() == XML_READER_TYPE_END_ELEMENT; }
    // True only for a self-closing tag such as <v/>, which produces no end node; callers test it
    // before they wait for one.
    bool IsEmptyElement() const { return xmlTextReaderIsEmptyElement(FReader) == 1; }
    int Depth() const { return xmlTextReaderDepth(FReader); }
    // Compares the local name only, so a prefixed tag such as x:row matches "row" in either
    // namespace.
    bool Is(const char* localName) const
    {
        const xmlChar* name = xmlTextReaderConstLocalName(FReader);
        return name && xmlStrEqual(name, reinterpret_cast<const xmlChar*>(localName));
    }
    bool IsText() const
    {
        // White-space node types count as text, so spaces between or inside text runs reach
        // ElementText and are trimmed, or not, by the caller.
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
    bool PreservesSpace() const
    {
        // xml:space is looked up in the XML namespace itself, and xmlFree accepts the null
        // returned when it is absent.
        xmlChar* v = xmlTextReaderGetAttributeNs(FReader, reinterpret_cast<const xmlChar*>("space"), XML_XML_NAMESPACE);
        const bool preserve = v && xmlStrEqual(v, reinterpret_cast<const xmlChar*>("preserve"));
        xmlFree(v);
        return preserve;
    }
    QString RelationshipId() const
    {
        // An id in neither namespace gives a null text, which later finds no relationship, so the
        // sheet is reported as having no part.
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
    // The character data of the current element up to its end; the reader stands on its end
    // afterwards.
    QString ElementText()
    {
        // Text in nested elements is collected as well, because every text node above the end at
        // the start tag's depth is appended.
        if (IsEmptyElement())
            return QString();
        const int depth = Depth();
        QString text;
        while (Next()) {
            if (IsEnd() && Depth() == depth)
                break;
            if (IsText())
                text += Value();
        }
        return text;
    }
    // The text of a string item (<si>, <is>): the character data of its <t> elements, plain or in
    // rich runs, without the phonetic runs (rPh). The layout between the elements (a writer's
    // indentation) is no text, nor are spaces at either end of a <t> unless it says
    // xml:space="preserve"; escapes (_xHHHH_) are decoded last, so an escaped space stays.
    QString StringItemText()
    {
        // An empty <si/> or <is/> still yields a text, an empty one, so it keeps its place in the
        // shared-string list.
        if (IsEmptyElement())
            return QString();
        const int depth = Depth();
        QString text;
        // skipDepth is the depth of an open rPh element, and -1 means nothing is being skipped.
        // For example, <si><t>A</t><rPh><t>x</t></rPh><r><t xml:space="preserve"> b</t></r></si>
        // gives "A b".
        int skipDepth = -1;
        while (Next()) {
            if (IsEnd() && Depth() == depth)
                break;
            if (skipDepth >= 0) {
                if (IsEnd() && Depth() == skipDepth)
                    skipDepth = -1;
                continue;
            }
            if (!IsStart())
                continue;
            if (Is("rPh")) {
                // A self-closing <rPh/> has no end node to wait for, so skipping starts only for
                // one with content.
                if (!IsEmptyElement())
                    skipDepth = Depth();
            } else if (Is("t")) {
                const bool preserve = PreservesSpace();
                // ElementText leaves the reader on the end of <t>, so the loop goes on with the
                // node that follows it.
                const QString t = ElementText();
                text += DecodeEscapes(preserve ? t : TrimXmlSpace(t));
            }
        }
        return text;
    }
    const QString& Part() const { return FPart; }
    ESheetError Damaged(const QString& why) const { return FZip.Damaged(FPart, why); }

private:
    void Check(int result)
    {
        // Callback failures are tested before XML errors: a callback that returns -1 also makes
        // the parser fail, and this way the message names the cause and not the parse error it led
        // to.
        if (FTooLarge)
            throw FZip.TooLarge(FPart);
        if (FReadFailed)
            throw FZip.Damaged(FPart, FReadError.isEmpty() ? QStringLiteral("the part cannot be inflated") : FReadError);
        if (result < 0 || !FError.isEmpty())
            throw FZip.Damaged(FPart, FError.isEmpty() ? QStringLiteral("malformed XML") : FError);
    }
    // Reads what the parser left, so that the part's checksum is checked at its end.
    void Finish()
    {
        // Bytes drained here are charged to the budget like any others, and a read error or
        // overrun during the drain is raised by Check(0).
        char buffer[16384];
        int n;
        while ((n = OnRead(this, buffer, int(sizeof buffer))) > 0) {
        }
        Check(0);
    }

    // libxml2 calls these: they record what goes wrong and never throw.
    static int OnRead(void* context, char* buffer, int length)
    {
        auto* self = static_cast<TPartReader*>(context);
        // Once the end has been seen, further calls return 0 without touching libzip again.
        if (self->FAtEnd)
            return 0;
        // After a failure every later call fails too, so the parser cannot resume on a broken
        // stream.
        if (self->FTooLarge || self->FReadFailed)
            return -1;
        const zip_int64_t n = zip_fread(self->FFile, buffer, zip_uint64_t(length));
        if (n < 0) {
            self->FReadFailed = true;
            // Exceptions must not pass through libxml2's C frames, so building the message is
            // guarded and a failure only loses the text.
            try {
                self->FReadError = QString::fromLocal8Bit(zip_error_strerror(zip_file_get_error(self->FFile)));
            } catch (...) {
            }
            return -1;
        }
        if (n == 0)
            self->FAtEnd = true;
        // A read of zero bytes spends nothing, so reaching the end never trips the budget.
        if (!self->FZip.Spend(n)) {
            self->FTooLarge = true;
            return -1;
        }
        return int(n);
    }
    static int OnClose(void*) { return 0; }
#if LIBXML_VERSION >= 21200
    static void OnError(void* context, const xmlError* error)
#else
    static void OnError(void* context, xmlErrorPtr error)
#endif
    {
        auto* self = static_cast<TPartReader*>(context);
        try {
            if (error && error->level >= XML_ERR_ERROR && self->FError.isEmpty())
                self->FError = QString::fromUtf8(error->message ? error->message : "malformed XML").trimmed() +
                               QStringLiteral(" (line %1)").arg(error->line);
        } catch (...) {
        }
    }

    // A reference, so the archive must outlive every reader on it; FFile is owned here and closed
    // by the destructor.
    const TZipArchive& FZip;
    QString FPart;
    zip_file_t* FFile;
    xmlTextReaderPtr FReader = nullptr;
    QString FError;
    QString FReadError;
    bool FReadFailed = false;
    bool FTooLarge = false;
    bool FAtEnd = false;
};

// Text escapes of the format: "_xHHHH_" stands for the character HHHH.
QString DecodeEscapes(const QString& text)
{
    // For example, "_x0041_B" gives "AB", while "_x00G1_" and a trailing "_x41" are copied as they
    // stand. "a_x005F_x0041_" gives "a_x0041_", because decoding resumes after the seven
    // characters it replaced.
    if (!text.contains(QLatin1String("_x")))
        return text;
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'_' && i + 6 < text.size() && text.at(i + 1) == u'x' && text.at(i + 6) == u'_') {
            bool ok = true;
            for (qsizetype h = i + 2; h < i + 6; ++h)
                ok = ok && isxdigit(text.at(h).unicode() < 128 ? int(text.at(h).unicode()) : 0);
            // The four digits are read as hexadecimal; "_x0000_" decodes to the null character.
            const ushort code = ok ? text.mid(i + 2, 4).toUShort(&ok, 16) : 0;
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

// Keeps the trailing slash: "xl/workbook.xml" gives "xl/", and a name without a slash, or the
// empty package source, gives an empty folder.
QString FolderOf(const QString& part)
{
    const qsizetype slash = part.lastIndexOf(u'/');
    return slash < 0 ? QString() : part.left(slash + 1);
}

QString ResolveTarget(const QString& sourcePart, const QString& target)
{
    // A leading slash makes the target relative to the archive root. For example,
    // "worksheets/sheet1.xml" from "xl/workbook.xml" gives "xl/worksheets/sheet1.xml", and
    // "/xl/styles.xml" gives "xl/styles.xml".
    QString path = target.startsWith(u'/') ? target.mid(1) : FolderOf(sourcePart) + target;
    path = QDir::cleanPath(path);
    // cleanPath leaves leading "../" in place, and they are dropped so no name points above the
    // archive root: "../../a.xml" from "xl/workbook.xml" becomes "a.xml".
    while (path.startsWith(QLatin1String("../")))
        path = path.mid(3);
    return path;
}

QHash<QString, TRelationship> ReadRelationships(const TZipArchive& zip, const QString& sourcePart)
{
    QHash<QString, TRelationship> rels;
    // "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels", and the empty source gives
    // "_rels/.rels", the package's own relationships.
    const QString relsPart = FolderOf(sourcePart) + QStringLiteral("_rels/") + sourcePart.mid(FolderOf(sourcePart).size()) +
                             QStringLiteral(".rels");
    // A part without a relationships part simply has no relationships.
    if (!zip.Has(relsPart))
        return rels;
    TPartReader r(zip, relsPart);
    while (r.Next()) {
        if (r.IsStart() && r.Is("Relationship")) {
            // External targets name no part in the archive and are left out.
            if (r.Attr("TargetMode") == QLatin1String("External"))
                continue;
            if (rels.size() >= MaxCellFormats)
                throw r.Damaged(QStringLiteral("more than %1 relationships").arg(MaxCellFormats));
            // Ids are the keys, so a repeated Id replaces the earlier entry.
            rels.insert(r.Attr("Id"), {r.Attr("Type"), ResolveTarget(sourcePart, r.Attr("Target"))});
        }
    }
    return rels;
}

// Matches on the end of the type, so the same relationship type in either namespace is found. When
// several match, the one returned follows QHash's iteration order.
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
    // Both lists are indexed by a cell's s attribute, which is the position of its xf inside
    // cellXfs.
    QList<quint16> Format;  // per cell format (xf): index in the workbook's formats
    QList<bool> IsDate;
};

TCellStyles ReadStyles(const TZipArchive& zip, const QString& part, TNumberFormats& formats)
{
    TCellStyles styles;
    // A workbook without a styles part gets empty lists, and every cell then falls back to format
    // 0 and not a date.
    if (part.isEmpty() || !zip.Has(part))
        return styles;
    QHash<int, QString> custom;
    TPartReader r(zip, part);
    bool inCellXfs = false;
    while (r.Next()) {
        // Custom formats are gathered wherever they occur, but an xf only finds one declared
        // before it in the part.
        if (r.IsStart() && r.Is("numFmt")) {
            if (custom.size() >= MaxCellFormats)
                throw r.Damaged(QStringLiteral("more than %1 number formats").arg(MaxCellFormats));
            custom.insert(r.Attr("numFmtId").toInt(), r.Attr("formatCode"));
        } else if (r.Is("cellXfs")) {
            // The same branch sees both tags: the start of a non-empty cellXfs opens the range and
            // its end closes it, so xf elements of cellStyleXfs or elsewhere are ignored.
            inCellXfs = r.IsStart() && !r.IsEmptyElement();
        } else if (inCellXfs && r.IsStart() && r.Is("xf")) {
            if (styles.Format.size() >= MaxCellFormats)
                throw r.Damaged(QStringLiteral("more than %1 cell formats").arg(MaxCellFormats));
            // A missing numFmtId reads as 0. The code is looked up first among the custom formats,
            // then among the built-in ones, and then becomes "General".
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
    // Each item is charged against its own budget, separate from the workbook's cell budget.
    TCellBudget budget(zip.FileName(), QStringLiteral("shared texts"));
    TPartReader r(zip, part);
    while (r.Next()) {
        if (r.IsStart() && r.Is("si")) {
            budget.Take([&] { return QStringLiteral("the shared text %1").arg(strings.size()); });
            // A string's index in the list is the number that cells of type "s" give in their
            // value.
            strings.append(r.StringItemText());
        }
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
        // The bound is tested after each letter, so a long run of letters cannot overflow c.
        if (c > kSheetMaxColumns)
            return false;
        ++i;
    }
    if (i == 0 || i == ref.size())
        return false;
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (!ok || r < 1 || r > kSheetMaxRows)
        return false;
    row = r - 1;
    col = int(c - 1);
    return true;
}

bool IsIntegerText(const QString& text)
{
    // Up to 19 digits (the 64-bit range's own length), after a minus sign when there is one.
    const qsizetype digits = text.startsWith(u'-') ? text.size() - 1 : text.size();
    // "-" on its own has one character but no digit, and the loop below refuses it. A 19-digit
    // text above the 64-bit range passes this test, and ReadSheet then falls back to a double when
    // toLongLong fails.
    if (text.isEmpty() || digits > 19)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (!(c.isDigit() && c.unicode() < 128) && !(i == 0 && c == u'-' && text.size() > 1))
            return false;
    }
    return true;
}

// Tries a full date and time, then a date alone at midnight, then a time alone as a fraction of a
// day with no date part; "18:00:00" gives 0.75.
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
    // ok ends false when TryEncodeDate cannot place the date, and the time of day is added only to
    // a date that it could place.
    ok = TryEncodeDate(dt.date().year(), dt.date().month(), dt.date().day(), result);
    if (ok)
        result = TDateTime(result.Val + dt.time().msecsSinceStartOfDay() / 86400000.0);
    return result;
}

void ReadSheet(const TZipArchive& zip, const QString& part, TSheet& sheet, const TCellStyles& styles,
               const QStringList& sharedStrings, bool date1904, TCellBudget& budget)
{
    TPartReader r(zip, part);
    // row and col hold the last cell's position, so cells and rows without references continue
    // from it; -1 means none yet.
    int row = -1;
    int col = -1;
    bool inData = false;
    while (r.Next()) {
        if (r.Is("sheetData")) {
            // Only children of a non-empty sheetData are read; the end tag turns reading off
            // again.
            inData = r.IsStart() && !r.IsEmptyElement();
            continue;
        }
        if (!inData || !r.IsStart())
            continue;
        if (r.Is("row")) {
            const QString ref = r.Attr("r");
            if (ref.isNull()) {
                // A row without its number follows the one before it.
                if (row + 1 >= kSheetMaxRows)
                    throw r.Damaged(QStringLiteral("the row after row %1 lies past row %1, the format's last").arg(kSheetMaxRows));
                ++row;
            } else {
                bool ok = true;
                // The upper bound is tested before the malformed case, so an oversized number is
                // reported as lying past the last row.
                const qint64 number = ref.toLongLong(&ok);
                if (ok && number > kSheetMaxRows)
                    throw r.Damaged(QStringLiteral("the row %1 lies past row %2, the format's last").arg(number).arg(kSheetMaxRows));
                if (!ok || number < 1)
                    throw r.Damaged(QStringLiteral("row number \"%1\"").arg(ref));
                row = int(number - 1);
            }
            // Resetting col puts the first unreferenced cell of the row in column A (-1 + 1 = 0).
            col = -1;
            continue;
        }
        if (!r.Is("c"))
            continue;
        const QString ref = r.Attr("r");
        if (!ref.isNull()) {
            // An explicit reference moves both the row and the column, even away from the
            // enclosing row's number.
            if (!ParseReference(ref, row, col))
                throw r.Damaged(QStringLiteral("the cell reference \"%1\" names no cell of the format (columns A to %2, "
                                               "rows 1 to %3)")
                                    .arg(ref, ColumnLetters(kSheetMaxColumns - 1))
                                    .arg(kSheetMaxRows));
        } else {
            // A cell without its reference follows the one before it, within the format's columns.
            if (row < 0)
                row = 0;
            if (col + 1 >= kSheetMaxColumns)
                throw r.Damaged(QStringLiteral("the cell at row %1, column %2 lies past column %3, the last of the format's %4 "
                                               "columns")
                                    .arg(row + 1)
                                    .arg(col + 2)
                                    .arg(ColumnLetters(kSheetMaxColumns - 1))
                                    .arg(kSheetMaxColumns));
            ++col;
        }
        // The one budget passed in from ReadXlsxWorkbook is charged once for every cell element,
        // empty ones included, across all sheets.
        budget.Take([&] { return QStringLiteral("cell %1 of the sheet \"%2\"").arg(CellReference(row, col), sheet.Name()); });
        const QString styleText = r.Attr("s");
        // A missing s means style 0, and an index outside the xf list gives format 0 and no date.
        const int style = styleText.isNull() ? 0 : styleText.toInt();
        const quint16 format = style >= 0 && style < styles.Format.size() ? styles.Format.at(style) : 0;
        const bool isDate = style >= 0 && style < styles.IsDate.size() && styles.IsDate.at(style);
        const QString type = r.Attr("t");

        QString value;
        bool hasValue = false;
        QString inlineText;
        bool hasInline = false;
        bool hasFormula = false;
        // Walks the cell's children up to its end: f only marks a formula, v gives the cached
        // value and is gives inline text. Afterwards the reader stands on the cell's end.
        if (!r.IsEmptyElement()) {
            const int depth = r.Depth();
            while (r.Next()) {
                if (r.IsEnd() && r.Depth() == depth)
                    break;
                if (!r.IsStart())
                    continue;
                if (r.Is("f")) {
                    hasFormula = true;
                } else if (r.Is("v")) {
                    value = r.ElementText();
                    hasValue = true;
                } else if (r.Is("is")) {
                    inlineText = r.StringItemText();
                    hasInline = true;
                }
            }
        }

        TSheetCell cell;
        if (type == QLatin1String("inlineStr")) {
            // An inline string takes its text from is and ignores any v.
            cell = hasInline ? TSheetCell::FromText(inlineText, format) : TSheetCell();
        } else if (!hasValue) {
            cell = TSheetCell();
        } else if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.trimmed().toInt(&ok);
            // The index must name an existing item of the shared-string list, which
            // ReadSharedStrings has read in full beforehand.
            if (!ok || index < 0 || index >= sharedStrings.size())
                throw r.Damaged(QStringLiteral("cell %1 names shared string \"%2\", which does not exist")
                                    .arg(CellReference(row, col), value));
            cell = TSheetCell::FromText(sharedStrings.at(index), format);
        } else if (type == QLatin1String("str")) {
            // A formula's text result is decoded here, because ElementText returns raw character
            // data.
            cell = TSheetCell::FromText(DecodeEscapes(value), format);
        } else if (type == QLatin1String("b")) {
            const QString v = value.trimmed();
            // The value counts as true when it is "1" or "true" in any case, and as false
            // otherwise.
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
            // The numeric case covers type "n", a missing type and any type not handled above.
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
                // A serial past the calendar under a date format is still a number: spreadsheet
                // programs open the file and show it as "####".
                cell = isDate && IsSheetDateInRange(number, date1904)
                           ? TSheetCell::FromDate(SheetSerialToDateTime(number, date1904), format)
                           : TSheetCell::FromNumber(number, format);
            }
        }
        // Cells that end up without a value still keep their position and style.
        if (cell.Kind == TCellKind::Empty) {
            // A cell without a value still takes its place (formatting only, or a formula that
            // its writer never computed).
            cell.Kind = TCellKind::Blank;
            cell.Format = format;
            cell.FormulaWithoutValue = hasFormula;
        }
        sheet.SetCell(row, col, cell);
    }
    // Runs once, after every cell of the sheet has been set.
    sheet.Pack();
}

}  // namespace

TWorkbook ReadXlsxWorkbook(const QByteArray& bytes, const QString& fileName)
{
    // Each part below is opened and parsed one after another through this archive, sharing its
    // inflation budget.
    const TZipArchive zip(bytes, fileName);
    // The main part, as the package's relationships name it.
    QString workbookPart = FindByType(ReadRelationships(zip, QString()), "/officeDocument");
    // When the package relationships do not name the main part, the usual location is tried.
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
                // Only "1" or "true" in any case selects the 1904 date system; anything else, or
                // no attribute, means 1900.
                workbook.Date1904 = v == u"1" || v.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
            } else if (r.Is("sheet")) {
                if (entries.size() >= MaxSheets)
                    throw r.Damaged(QStringLiteral("more than %1 sheets").arg(MaxSheets));
                entries.append({r.Attr("name"), r.RelationshipId()});
            }
        }
    }
    const QHash<QString, TRelationship> rels = ReadRelationships(zip, workbookPart);
    // Styles and shared strings are read before any sheet, because ReadSheet resolves each cell's
    // style and string index through them.
    const TCellStyles styles = ReadStyles(zip, FindByType(rels, "/styles"), *workbook.Formats);
    const QStringList sharedStrings = ReadSharedStrings(zip, FindByType(rels, "/sharedStrings"));
    TCellBudget budget(fileName, QStringLiteral("cells"));
    for (const TSheetEntry& entry : entries) {
        // A sheet whose id is missing from the workbook's relationships stops the whole read.
        const auto rel = rels.constFind(entry.RelationshipId);
        if (rel == rels.constEnd())
            throw zip.Damaged(workbookPart, QStringLiteral("the sheet \"%1\" has no part").arg(entry.Name));
        // The sheet is added under its name before its cells are read, so the sheets keep the
        // workbook's order.
        TSheet& sheet = workbook.AddSheet(entry.Name);
        ReadSheet(zip, rel->Target, sheet, styles, sharedStrings, workbook.Date1904, budget);
    }
    return workbook;
}

TWorkbook ReadXlsxWorkbook(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESheetError(QStringLiteral("Cannot open the workbook \"%1\": %2").arg(fileName, file.errorString()));
    // The whole file is read into memory, and the byte overload does the parsing.
    return ReadXlsxWorkbook(file.readAll(), fileName);
}

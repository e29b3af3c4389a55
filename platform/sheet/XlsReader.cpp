/*
 * Decodes BIFF8 .xls workbooks into a TWorkbook. ReadXlsWorkbook checks the compound-file
 * signature, ReadWorkbookStream pulls the workbook stream out with libgsf, and TBiffStream walks
 * that stream as records, each with a 4-byte header. ReadGlobals reads the globals substream
 * first: shared texts, cell formats, the sheet list and the date system. Its TGlobals must exist
 * before any TSheetReader runs, because cells look up their texts and formats in it. Each
 * worksheet is then read by seeking to its offset, and TRecordReader joins a record with its
 * CONTINUE records where texts may be split. ReadWorkbook picks this reader or the .xlsx reader by
 * the file's first bytes.
 */
#include "platform/sheet/XlsReader.h"

#include "platform/sheet/NumberFormat.h"
#include "platform/sheet/XlsxReader.h"

#include <QFile>
#include <QHash>
#include <QtEndian>

#include <gsf/gsf-infile-msole.h>
#include <gsf/gsf-infile.h>
#include <gsf/gsf-input-memory.h>
#include <gsf/gsf-input.h>
#include <gsf/gsf-utils.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// Record types of the workbook stream.
enum : quint16 {
    // These values are the 16-bit type fields of record headers. rtBof2, rtBof3 and rtBof4 serve
    // only to recognise pre-BIFF8 formats in CheckBof and to count nesting in TSheetReader::Read.
    rtFormula = 0x0006,
    rtBof2 = 0x0009,
    rtEof = 0x000A,
    rtDateMode = 0x0022,
    rtFilePass = 0x002F,
    rtContinue = 0x003C,
    rtBoundSheet = 0x0085,
    rtMulRk = 0x00BD,
    rtMulBlank = 0x00BE,
    rtRString = 0x00D6,
    rtXf = 0x00E0,
    rtSst = 0x00FC,
    rtLabelSst = 0x00FD,
    rtBlank = 0x0201,
    rtNumber = 0x0203,
    rtLabel = 0x0204,
    rtBoolErr = 0x0205,
    rtString = 0x0207,
    rtBof3 = 0x0209,
    rtRk = 0x027E,
    rtBof4 = 0x0409,
    rtFormat = 0x041E,
    rtBof = 0x0809,
};

// This is the lowest version field accepted in a BOF record. CheckBof rejects a BOF with a lower
// version as an older format.
constexpr quint16 BiffVersion8 = 0x0600;
// This substream type, in the second field of a BOF record, marks the workbook globals.
// ReadGlobals requires it of the first record.
constexpr quint16 BofGlobals = 0x0005;
// Larger streams are refused rather than read into memory (a damaged file can claim any size).
constexpr gsf_off_t MaxStreamSize = gsf_off_t(1) << 30;

// IsCompoundFile compares this against the first eight bytes of the input.
const uchar CompoundSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

// These are little-endian readers over raw bytes. The caller must already have checked that enough
// bytes remain, as Need and TBiffStream::Next do.
quint16 U16(const uchar* p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 U32(const uchar* p)
{
    return qFromLittleEndian<quint32>(p);
}

// The eight little-endian bytes are reinterpreted as an IEEE double through memcpy rather than a
// pointer cast, which keeps the alignment and aliasing rules.
double F64(const uchar* p)
{
    const quint64 bits = qFromLittleEndian<quint64>(p);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// An RK value: a 30-bit integer or the top 30 bits of a double, possibly hundredths.
double RkValue(quint32 rk, bool& isInteger)
{
    double value;
    // Bit 1 selects a signed integer held in the top 30 bits, and the arithmetic shift keeps its
    // sign. Example: rk 0x0000000A gives 10 >> 2 = 2.
    if (rk & 0x02) {
        value = double(qint32(rk) >> 2);
    } else {
        // Otherwise the top 30 bits become the high half of a double whose remaining bits are
        // zero.
        const quint64 bits = quint64(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    // Only a plain integer counts as one, because with bit 0 set the value is divided by 100.
    // Example: rk 0x0000000B gives 2 / 100 = 0.02, with isInteger false.
    isInteger = (rk & 0x03) == 0x02;
    if (rk & 0x01)
        value /= 100.0;
    return value;
}

// Maps the error codes of BOOLERR records and formula results to their displayed text. Any other
// code is shown in decimal, so 0x30 gives "#ERR48!".
QString ErrorText(quint8 code)
{
    switch (code) {
    case 0x00: return QStringLiteral("#NULL!");
    case 0x07: return QStringLiteral("#DIV/0!");
    case 0x0F: return QStringLiteral("#VALUE!");
    case 0x17: return QStringLiteral("#REF!");
    case 0x1D: return QStringLiteral("#NAME?");
    case 0x24: return QStringLiteral("#NUM!");
    case 0x2A: return QStringLiteral("#N/A");
    case 0x2B: return QStringLiteral("#GETTING_DATA");
    default: return QStringLiteral("#ERR%1!").arg(code);
    }
}

// ---- the compound file -------------------------------------------------------------------------

struct TGObjectUnref {
    // Deleter for TGObjectPtr. Each libgsf object is unreferenced once when its holder leaves
    // scope, including when an ESheetError is thrown.
    void operator()(void* object) const
    {
        if (object)
            g_object_unref(object);
    }
};
template <class T>
using TGObjectPtr = std::unique_ptr<T, TGObjectUnref>;

// Turns a GError into a message, using the fallback text when there is no error or no message. It
// then clears the error so nothing is left to free.
QString TakeError(GError*& error, const char* fallback)
{
    QString message = QString::fromUtf8(error && error->message ? error->message : fallback);
    g_clear_error(&error);
    return message;
}

// The workbook stream of the compound file.
QByteArray ReadWorkbookStream(const QByteArray& bytes, const QString& fileName)
{
    // gsf_init runs once per process, even when several threads read workbooks at the same time.
    static std::once_flag initialised;
    std::call_once(initialised, [] { gsf_init(); });

    // FALSE tells libgsf not to free the buffer, so the bytes remain owned by the caller. They
    // outlive input, since input is released before this call returns.
    TGObjectPtr<GsfInput> input(
        gsf_input_memory_new(reinterpret_cast<const guint8*>(bytes.constData()), gsf_off_t(bytes.size()), FALSE));
    if (!input)
        throw ESheetError(QStringLiteral("The workbook \"%1\" cannot be read").arg(fileName));
    GError* error = nullptr;
    TGObjectPtr<GsfInfile> ole(gsf_infile_msole_new(input.get(), &error));
    if (!ole)
        throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged (its compound file cannot be opened: %2)")
                              .arg(fileName, TakeError(error, "unknown error")));
    // Any error left set is cleared on success as well.
    g_clear_error(&error);

    // Stream names are compared without regard to case, as the format wants.
    int workbookIndex = -1;
    // A "Book" stream with no "Workbook" stream marks an Excel 5.0/95 file. When both exist, the
    // Workbook stream is read, and if several names match, the last one wins.
    bool oldBook = false;
    const int count = gsf_infile_num_children(ole.get());
    for (int i = 0; i < count; ++i) {
        const char* name = gsf_infile_name_by_index(ole.get(), i);
        if (!name)
            continue;
        const QString n = QString::fromUtf8(name);
        if (n.compare(QLatin1String("Workbook"), Qt::CaseInsensitive) == 0)
            workbookIndex = i;
        else if (n.compare(QLatin1String("Book"), Qt::CaseInsensitive) == 0)
            oldBook = true;
    }
    if (workbookIndex < 0) {
        if (oldBook)
            throw ESheetError(QStringLiteral("The workbook \"%1\" is in the Excel 5.0/95 format, which cannot be read; "
                                             "save it as an Excel 97-2003 (.xls) or .xlsx workbook")
                                  .arg(fileName));
        throw ESheetError(QStringLiteral("The file \"%1\" is not an .xls workbook (its compound file holds no workbook)")
                              .arg(fileName));
    }
    TGObjectPtr<GsfInput> stream(gsf_infile_child_by_index(ole.get(), workbookIndex));
    if (!stream)
        throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged (its workbook stream cannot be opened)").arg(fileName));
    // A negative size, or one above MaxStreamSize, is refused before any buffer is allocated.
    const gsf_off_t size = gsf_input_size(stream.get());
    if (size < 0 || size > MaxStreamSize)
        throw ESheetError(QStringLiteral("The workbook \"%1\" cannot be read: its workbook stream is too large").arg(fileName));
    // The uninitialised buffer is enough: gsf_input_read either fills all size bytes or fails, and
    // a failure throws. An empty stream gives an empty array, which ReadGlobals then rejects.
    QByteArray data(qsizetype(size), Qt::Uninitialized);
    if (size > 0 && !gsf_input_read(stream.get(), size_t(size), reinterpret_cast<guint8*>(data.data())))
        throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged (its workbook stream is cut short)").arg(fileName));
    return data;
}

// ---- records -----------------------------------------------------------------------------------

struct TRecord {
    // A view into the stream buffer. Data points at the Size bytes after the 4-byte header and is
    // valid only while the QByteArray given to TBiffStream lives.
    quint16 Type = 0;
    quint32 Offset = 0;  // of the record's header in the stream
    const uchar* Data = nullptr;
    quint32 Size = 0;
};

// A cursor over the records of the workbook stream. Every move keeps FPos at or below FSize, so
// the unsigned difference FSize - FPos never wraps.
class TBiffStream {
public:
    TBiffStream(const QByteArray& data, const QString& fileName)
        : FData(reinterpret_cast<const uchar*>(data.constData())), FSize(quint32(data.size())), FFileName(fileName)
    {
    }

    bool AtEnd() const { return FPos >= FSize; }
    quint32 Pos() const { return FPos; }
    // Used to jump to a sheet's BOF record. An offset at or past the end is rejected here; a bad
    // offset inside the stream only shows when the record there is read.
    void Seek(quint32 offset)
    {
        if (offset >= FSize)
            throw Damaged(QStringLiteral("a sheet starts at offset %1, past the end of the workbook stream").arg(offset));
        FPos = offset;
    }

    // Reads the 4-byte header (type, then size) and returns the data in place, without copying.
    // Example: at position 100, a header with size 10 gives Data at 104 and moves the cursor to
    // 114.
    TRecord Next()
    {
        if (FSize - FPos < 4)
            throw Damaged(QStringLiteral("the workbook stream ends inside a record at offset %1").arg(FPos));
        TRecord r;
        r.Offset = FPos;
        r.Type = U16(FData + FPos);
        r.Size = U16(FData + FPos + 2);
        // Writing the check as a subtraction means a large Size cannot overflow a sum.
        if (FSize - FPos - 4 < r.Size)
            throw Damaged(QStringLiteral("the record at offset %1 runs past the end of the workbook stream").arg(FPos));
        r.Data = FData + FPos + 4;
        FPos += 4 + r.Size;
        return r;
    }

    // Peeks at the next record's type without moving. With fewer than 4 bytes left, nothing
    // matches.
    bool NextIs(quint16 type) const { return FSize - FPos >= 4 && U16(FData + FPos) == type; }

    // Returns the exception rather than throwing it, so call sites read "throw s.Damaged(...)".
    ESheetError Damaged(const QString& why) const
    {
        return ESheetError(QStringLiteral("The workbook \"%1\" is damaged: %2").arg(FFileName, why));
    }

private:
    const uchar* FData;
    quint32 FSize;
    quint32 FPos = 0;
    QString FFileName;
};

// The data of a record and of the CONTINUE records after it, read as one, with the format's rule
// for texts split between them: the characters go on after a new flags byte.
class TRecordReader {
public:
    // The record's own data starts as the only segment. CONTINUE records join only through
    // TakeContinues; a reader that never calls it leaves them to the stream's next Next call.
    TRecordReader(TBiffStream& stream, const TRecord& record) : FStream(stream), FOffset(record.Offset)
    {
        FSegments.push_back({record.Data, record.Size});
    }
    // Takes the CONTINUE records that follow.
    void TakeContinues()
    {
        while (FStream.NextIs(rtContinue)) {
            const TRecord c = FStream.Next();
            FSegments.push_back({c.Data, c.Size});
        }
    }

    // Every multi-byte read goes byte by byte through U8, so a value may straddle two segments.
    quint8 U8()
    {
        EnsureByte();
        return Cur()[FPos++];
    }
    quint16 U16()
    {
        const quint8 lo = U8();
        return quint16(lo | (quint16(U8()) << 8));
    }
    quint32 U32()
    {
        const quint16 lo = U16();
        return lo | (quint32(U16()) << 16);
    }
    // Skips across segments as needed. Running out of segments throws through NextSegment.
    void Skip(quint32 count)
    {
        while (count > 0) {
            EnsureByte();
            const quint32 n = std::min(count, Left());
            FPos += n;
            count -= n;
        }
    }

    // A text with a 16-bit (or 8-bit) character count, a flags byte, and optional rich-text runs
    // and phonetic data, which are skipped.
    QString Text(bool shortCount = false)
    {
        // shortCount serves sheet names in BOUNDSHEET records, whose character count is a single
        // byte.
        const quint32 count = shortCount ? U8() : U16();
        // The flag bits are: 0x01 for two-byte characters, 0x08 when a 16-bit count of rich-text
        // runs follows, and 0x04 when a 32-bit size of phonetic data follows.
        quint8 flags = U8();
        const quint32 runs = (flags & 0x08) ? U16() : 0;
        const quint32 phonetic = (flags & 0x04) ? U32() : 0;
        QString text(qsizetype(count), Qt::Uninitialized);
        char16_t* out = reinterpret_cast<char16_t*>(text.data());
        quint32 done = 0;
        while (done < count) {
            // A text that runs into the next segment finds a new flags byte at that segment's
            // start, so the character width may change midway. The run and phonetic counts keep
            // the values read at the start.
            if (Left() == 0) {
                NextSegment();
                flags = Cur()[FPos++];
            }
            const bool wide = flags & 0x01;
            // With one byte left in a wide text, avail is 0 and a character would be split.
            const quint32 avail = wide ? Left() / 2 : Left();
            if (avail == 0)
                throw Damaged(QStringLiteral("a text is split inside a character"));
            const quint32 n = std::min(count - done, avail);
            const uchar* p = Cur() + FPos;
            if (wide) {
                for (quint32 i = 0; i < n; ++i)
                    out[done + i] = char16_t(::U16(p + 2 * i));
                FPos += 2 * n;
            } else {
                for (quint32 i = 0; i < n; ++i)
                    out[done + i] = char16_t(p[i]);
                FPos += n;
            }
            done += n;
        }
        // Each run entry takes 4 bytes. Runs and phonetic data are skipped after the characters,
        // where they lie.
        Skip(runs * 4 + phonetic);
        return text;
    }

    // Adds the record's offset to the message so the damage can be located.
    ESheetError Damaged(const QString& why) const
    {
        return FStream.Damaged(QStringLiteral("%1 (record at offset %2)").arg(why).arg(FOffset));
    }

private:
    struct TSegment {
        const uchar* Data;
        quint32 Size;
    };
    // FPos counts within the current segment FIndex, not within the stream.
    const uchar* Cur() const { return FSegments[FIndex].Data; }
    quint32 Left() const { return FSegments[FIndex].Size - FPos; }
    // Throws once the record and its continuations are used up, which is how any read past the
    // data gets reported.
    void NextSegment()
    {
        if (FIndex + 1 >= FSegments.size())
            throw Damaged(QStringLiteral("the record ends before its data"));
        ++FIndex;
        FPos = 0;
    }
    // Moves on to the next piece when the current one is used up.
    void EnsureByte()
    {
        while (Left() == 0)
            NextSegment();
    }

    TBiffStream& FStream;
    quint32 FOffset;
    std::vector<TSegment> FSegments;
    size_t FIndex = 0;
    quint32 FPos = 0;
};

// ---- the workbook ------------------------------------------------------------------------------

struct TSheetEntry {
    QString Name;
    // The stream offset of the sheet's BOF record, as given by BOUNDSHEET. Seek checks it before
    // the sheet is read.
    quint32 Offset = 0;
    quint8 Type = 0;  // 0 worksheet, 1 macro sheet, 2 chart, 6 module
};

// Filled by ReadGlobals and only read while sheets are read. XfFormat and XfIsDate run in
// parallel, indexed by a cell's XF index in the order the XF records appeared.
struct TGlobals {
    QStringList SharedStrings;
    QList<quint16> XfFormat;  // per extended format: index in the workbook's formats
    QList<bool> XfIsDate;
    QList<TSheetEntry> Sheets;
};

// Accepts only a BIFF8 BOF record carrying at least its version and type fields. Older BOF types,
// or a BIFF8 BOF with a version below BiffVersion8, raise the old-format message. expectedType
// only picks a word for the damage message; the substream type is not checked here.
void CheckBof(const TBiffStream& s, const TRecord& r, const QString& fileName, quint16 expectedType)
{
    if (r.Type == rtBof2 || r.Type == rtBof3 || r.Type == rtBof4 || (r.Type == rtBof && r.Size >= 2 && U16(r.Data) < BiffVersion8))
        throw ESheetError(QStringLiteral("The workbook \"%1\" is in an Excel format older than Excel 97, which cannot be "
                                         "read; save it as an Excel 97-2003 (.xls) or .xlsx workbook")
                              .arg(fileName));
    if (r.Type != rtBof || r.Size < 4)
        throw s.Damaged(QStringLiteral("the record at offset %1 is not the start of a %2")
                            .arg(r.Offset)
                            .arg(expectedType == BofGlobals ? QStringLiteral("workbook") : QStringLiteral("sheet")));
}

// Reads the globals substream up to its EOF record and leaves the stream just after it. DATEMODE
// is written straight into workbook, while the rest is gathered and returned. A FILEPASS record
// stops the reading at once, before any later record is decoded.
TGlobals ReadGlobals(TBiffStream& s, TWorkbook& workbook, const QString& fileName)
{
    if (s.AtEnd())
        throw ESheetError(QStringLiteral("The workbook \"%1\" is damaged: its workbook stream is empty").arg(fileName));
    const TRecord bof = s.Next();
    CheckBof(s, bof, fileName, BofGlobals);
    // CheckBof has guaranteed at least 4 bytes, so the type field at offset 2 can be read.
    if (U16(bof.Data + 2) != BofGlobals)
        throw s.Damaged(QStringLiteral("the workbook stream does not start with the workbook's globals"));

    TGlobals g;
    // FORMAT and XF records are only collected here and resolved after the loop, so an XF finds
    // its custom format whatever the record order.
    QHash<int, QString> customFormats;
    QList<quint16> xfFormatIds;
    for (;;) {
        if (s.AtEnd())
            throw s.Damaged(QStringLiteral("the workbook's globals end without their end record"));
        const TRecord r = s.Next();
        if (r.Type == rtEof)
            break;
        switch (r.Type) {
        case rtFilePass:
            throw ESheetError(
                QStringLiteral("The workbook \"%1\" is protected with a password (encrypted) and cannot be read").arg(fileName));
        case rtDateMode:
            if (r.Size >= 2)
                workbook.Date1904 = U16(r.Data) != 0;
            break;
        case rtFormat: {
            TRecordReader rr(s, r);
            rr.TakeContinues();
            const quint16 id = rr.U16();
            // A repeated format id replaces the earlier code.
            customFormats.insert(id, rr.Text());
            break;
        }
        case rtXf:
            if (r.Size < 4)
                throw s.Damaged(QStringLiteral("the cell format at offset %1 is too short").arg(r.Offset));
            // The format allows 4,050 cell formats.
            if (xfFormatIds.size() >= 65536)
                throw s.Damaged(QStringLiteral("more than 65536 cell formats"));
            // An XF's position in xfFormatIds is the index cells use to name it. Its format id
            // sits at offset 2.
            xfFormatIds.append(U16(r.Data + 2));
            break;
        case rtBoundSheet: {
            TRecordReader rr(s, r);
            TSheetEntry e;
            // The layout is a 32-bit offset of the sheet's BOF, a visibility byte, a type byte and
            // a name with an 8-bit count. TakeContinues is not called here, so the name must fit
            // in the record.
            e.Offset = rr.U32();
            rr.U8();  // visibility: hidden sheets are read too
            e.Type = rr.U8();
            e.Name = rr.Text(true);
            g.Sheets.append(e);
            break;
        }
        case rtSst: {
            TRecordReader rr(s, r);
            rr.TakeContinues();
            rr.U32();  // references in the workbook
            // The first count is not needed. The second is how many texts follow, and they may run
            // on into the CONTINUE records taken above.
            const quint32 unique = rr.U32();
            // The count comes from the file: no reservation beyond what the record could hold.
            g.SharedStrings.reserve(qsizetype(std::min<quint32>(unique, r.Size)));
            // Each shared text is charged to a TCellBudget before it is read. Take receives a
            // lambda naming that text.
            TCellBudget texts(fileName, QStringLiteral("shared texts"));
            for (quint32 i = 0; i < unique; ++i) {
                texts.Take([&] { return QStringLiteral("the shared text %1").arg(i); });
                g.SharedStrings.append(rr.Text());
            }
            break;
        }
        default:
            break;
        }
    }

    // An XF's format is resolved in this order: the workbook's own FORMAT code, then
    // BuiltInNumberFormat for the id, then "General". A custom code that is empty also falls
    // through to the next step.
    for (const quint16 id : xfFormatIds) {
        QString code = customFormats.value(id);
        if (code.isEmpty())
            code = BuiltInNumberFormat(id);
        if (code.isEmpty())
            code = QStringLiteral("General");
        g.XfFormat.append(workbook.Formats->Add(code));
        // Date detection runs once per XF here, so cells only look up the result.
        g.XfIsDate.append(IsDateFormat(code));
    }
    return g;
}

// Reads one worksheet substream into a TSheet. The globals, the budget and the unread count are
// shared with the workbook's other sheets. The pending formula-text state belongs to each reader.
class TSheetReader {
public:
    // AUnread: the bytes of the stream that no sheet has walked yet, taken down by this one.
    TSheetReader(TBiffStream& s, const TGlobals& g, TSheet& sheet, bool date1904, TCellBudget& budget, qint64& AUnread)
        : FStream(s), FGlobals(g), FSheet(sheet), FDate1904(date1904), FBudget(budget), FUnread(AUnread)
    {
    }

    // Expects the stream to be placed on the sheet's BOF record. Records are consumed until the
    // matching EOF, and Pack runs only after every cell has been stored.
    void Read(const QString& fileName)
    {
        const TRecord bof = Next();
        CheckBof(FStream, bof, fileName, 0x0010);
        int depth = 1;  // charts embedded in a sheet bring their own start and end records
        while (depth > 0) {
            if (FStream.AtEnd())
                throw FStream.Damaged(QStringLiteral("the sheet \"%1\" ends without its end record").arg(FSheet.Name()));
            const TRecord r = Next();
            if (r.Type == rtBof || r.Type == rtBof2 || r.Type == rtBof3 || r.Type == rtBof4) {
                ++depth;
                continue;
            }
            if (r.Type == rtEof) {
                --depth;
                continue;
            }
            if (depth == 1)
                Cell(r);
        }
        FSheet.Pack();
    }

private:
    // The sheets of a sound file each have records of their own, so together they walk the stream
    // at most once: sheet entries that all point at one long sheet would make the reading
    // quadratic in the file's size.
    TRecord Next()
    {
        // Example: with a 1,000-byte stream, two entries pointing at the same 700-byte sheet leave
        // 300 after the first. The second throws once it has read more than 300 bytes. The globals
        // are counted in the starting value but are never subtracted.
        const TRecord r = FStream.Next();
        FUnread -= 4 + qint64(r.Size);
        if (FUnread < 0)
            throw FStream.Damaged(QStringLiteral("the sheet \"%1\" holds records that other sheets read already (at "
                                                 "offset %2)")
                                      .arg(FSheet.Name())
                                      .arg(r.Offset));
        return r;
    }
    // Checks the fixed part of a cell record before its fields are read straight from Data.
    void Need(const TRecord& r, quint32 size) const
    {
        if (r.Size < size)
            throw FStream.Damaged(QStringLiteral("the cell record at offset %1 is too short").arg(r.Offset));
    }
    // An XF index with no XF record falls back to format 0 and is never treated as a date.
    quint16 Format(quint16 xf) const { return xf < FGlobals.XfFormat.size() ? FGlobals.XfFormat.at(xf) : 0; }
    bool IsDate(quint16 xf) const { return xf < FGlobals.XfIsDate.size() && FGlobals.XfIsDate.at(xf); }

    // Every stored cell passes here: first the column limit, then the shared budget, then SetCell.
    // Rows are not limited at this point.
    void Put(int row, int col, const TSheetCell& cell)
    {
        // The format has 256 columns (A to IV); a cell further out is no cell of a sound file.
        if (col >= MaxColumns)
            throw FStream.Damaged(QStringLiteral("the cell at row %1, column %2 lies past column IV, the last of the "
                                                 "format's %3 columns")
                                      .arg(row + 1)
                                      .arg(col + 1)
                                      .arg(MaxColumns));
        FBudget.Take([&] { return QStringLiteral("cell %1 of the sheet \"%2\"").arg(CellReference(row, col), FSheet.Name()); });
        FSheet.SetCell(row, col, cell);
    }
    static constexpr int MaxColumns = 256;
    // The checks run in order: a date format with an in-range serial gives a date, then an RK
    // integer gives an integer cell, and anything else gives a plain number.
    void PutNumber(int row, int col, quint16 xf, double value, bool isInteger)
    {
        // A serial past the calendar under a date format stays a number: spreadsheet programs
        // open the file and show it as "####".
        if (IsDate(xf) && IsSheetDateInRange(value, FDate1904))
            Put(row, col, TSheetCell::FromDate(SheetSerialToDateTime(value, FDate1904), Format(xf)));
        else if (isInteger)
            Put(row, col, TSheetCell::FromInteger(qint64(value), Format(xf)));
        else
            Put(row, col, TSheetCell::FromNumber(value, Format(xf)));
    }
    void PutBlank(int row, int col, quint16 xf)
    {
        TSheetCell c;
        c.Kind = TCellKind::Blank;
        c.Format = Format(xf);
        Put(row, col, c);
    }

    void Cell(const TRecord& r)
    {
        // A formula's text result comes in the STRING record after it (other records may come
        // between); any other cell record ends the wait.
        if (r.Type != rtString && r.Type != rtContinue && FPendingText && IsCellRecord(r.Type))
            FPendingText = false;
        // The wait reset above runs before this switch. A FORMULA record therefore first ends any
        // older wait and may then start its own.
        switch (r.Type) {
        case rtLabelSst: {
            // LABELSST holds row, column and XF, then a 32-bit index into the shared texts at
            // offset 6. An index outside the list counts as damage, not as an empty cell.
            Need(r, 10);
            const quint32 index = U32(r.Data + 6);
            if (index >= quint32(FGlobals.SharedStrings.size()))
                throw FStream.Damaged(QStringLiteral("the cell at offset %1 names the shared text %2, which does not exist")
                                          .arg(r.Offset)
                                          .arg(index));
            Put(U16(r.Data), U16(r.Data + 2), TSheetCell::FromText(FGlobals.SharedStrings.at(int(index)), Format(U16(r.Data + 4))));
            break;
        }
        case rtLabel:
        case rtRString: {
            // LABEL and RSTRING go through a TRecordReader because their text may continue into
            // CONTINUE records. Whatever follows the text in the record is left unread.
            Need(r, 6);
            TRecordReader rr(FStream, r);
            rr.TakeContinues();
            const int row = rr.U16();
            const int col = rr.U16();
            const quint16 xf = rr.U16();
            Put(row, col, TSheetCell::FromText(rr.Text(), Format(xf)));
            break;
        }
        case rtNumber:
            // NUMBER holds row, column and XF, then an 8-byte double at offset 6. It is never
            // stored as an integer.
            Need(r, 14);
            PutNumber(U16(r.Data), U16(r.Data + 2), U16(r.Data + 4), F64(r.Data + 6), false);
            break;
        case rtRk: {
            Need(r, 10);
            bool isInteger = false;
            // RK holds a 32-bit RK value at offset 6, after row, column and XF.
            const double v = RkValue(U32(r.Data + 6), isInteger);
            PutNumber(U16(r.Data), U16(r.Data + 2), U16(r.Data + 4), v, isInteger);
            break;
        }
        case rtMulRk: {
            Need(r, 6);
            const int row = U16(r.Data);
            const int first = U16(r.Data + 2);
            // MULRK holds row and first column, then 6-byte entries of XF and RK, then a final
            // 2-byte field that is not read. Example: Size 18 gives (18 - 6) / 6 = 2 entries, at
            // Data + 4 and Data + 10.
            const quint32 count = (r.Size - 6) / 6;
            for (quint32 i = 0; i < count; ++i) {
                const uchar* p = r.Data + 4 + 6 * i;
                bool isInteger = false;
                const double v = RkValue(U32(p + 2), isInteger);
                PutNumber(row, first + int(i), U16(p), v, isInteger);
            }
            break;
        }
        case rtBoolErr: {
            // In BOOLERR, byte 6 is the value. A non-zero byte 7 makes it an error code; otherwise
            // it is a Boolean.
            Need(r, 8);
            const quint16 xf = U16(r.Data + 4);
            const quint8 value = r.Data[6];
            Put(U16(r.Data), U16(r.Data + 2),
                r.Data[7] ? TSheetCell::FromError(ErrorText(value), Format(xf)) : TSheetCell::FromBoolean(value != 0, Format(xf)));
            break;
        }
        case rtBlank:
            Need(r, 6);
            PutBlank(U16(r.Data), U16(r.Data + 2), U16(r.Data + 4));
            break;
        case rtMulBlank: {
            Need(r, 6);
            const int row = U16(r.Data);
            const int first = U16(r.Data + 2);
            // MULBLANK holds one 2-byte XF per cell after row and first column, with the same
            // 2-byte field at the end. Example: Size 12 gives (12 - 6) / 2 = 3 blanks.
            const quint32 count = (r.Size - 6) / 2;
            for (quint32 i = 0; i < count; ++i)
                PutBlank(row, first + int(i), U16(r.Data + 4 + 2 * i));
            break;
        }
        case rtFormula: {
            Need(r, 14);
            const int row = U16(r.Data);
            const int col = U16(r.Data + 2);
            const quint16 xf = U16(r.Data + 4);
            // The cached result takes 8 bytes. When its last two bytes are not 0xFFFF, it is a
            // double. Otherwise byte 0 gives the kind and byte 2 the Boolean or error value.
            const uchar* v = r.Data + 6;
            if (U16(v + 6) != 0xFFFF) {
                PutNumber(row, col, xf, F64(v), false);
                break;
            }
            switch (v[0]) {
            case 0:  // text, in the STRING record that follows
                FPendingText = true;
                FPendingRow = row;
                FPendingCol = col;
                FPendingXf = xf;
                // Until it comes, the cell is there without a value.
                Put(row, col, TSheetCell::FromText(QString(), Format(xf)));
                break;
            case 1: Put(row, col, TSheetCell::FromBoolean(v[2] != 0, Format(xf))); break;
            case 2: Put(row, col, TSheetCell::FromError(ErrorText(v[2]), Format(xf))); break;
            // Kind 3 is stored as an empty text, and any unknown kind as a blank.
            case 3: Put(row, col, TSheetCell::FromText(QString(), Format(xf))); break;
            default: PutBlank(row, col, xf); break;
            }
            break;
        }
        case rtString: {
            // The text is always read together with its continuations so that they are consumed.
            // With no formula waiting, the text is dropped.
            TRecordReader rr(FStream, r);
            rr.TakeContinues();
            const QString text = rr.Text();
            if (FPendingText) {
                Put(FPendingRow, FPendingCol, TSheetCell::FromText(text, Format(FPendingXf)));
                FPendingText = false;
            }
            break;
        }
        default:
            break;
        }
    }

    // The record types that end a wait for a formula's STRING record. Any other record type may
    // come between without ending it.
    static bool IsCellRecord(quint16 type)
    {
        switch (type) {
        case rtLabelSst:
        case rtLabel:
        case rtRString:
        case rtNumber:
        case rtRk:
        case rtMulRk:
        case rtBoolErr:
        case rtBlank:
        case rtMulBlank:
        case rtFormula:
            return true;
        default:
            return false;
        }
    }

    TBiffStream& FStream;
    const TGlobals& FGlobals;
    TSheet& FSheet;
    bool FDate1904;
    TCellBudget& FBudget;
    qint64& FUnread;
    // Set by a FORMULA with a text result. Cleared by the STRING record that supplies the text or
    // by the next cell record. FPendingRow, FPendingCol and FPendingXf say where the text goes.
    bool FPendingText = false;
    int FPendingRow = 0;
    int FPendingCol = 0;
    quint16 FPendingXf = 0;
};

}  // namespace

// At least 8 bytes are needed, so shorter input is never a compound file.
bool IsCompoundFile(const QByteArray& bytes)
{
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), CompoundSignature, 8) == 0;
}

// Reads the globals first, then each type-0 (worksheet) entry in BOUNDSHEET order; other types are
// skipped without touching their records. One budget and one unread count span all sheets. Any
// damage throws out of the whole call, so a partly read workbook is never returned.
TWorkbook ReadXlsWorkbook(const QByteArray& bytes, const QString& fileName)
{
    if (!IsCompoundFile(bytes))
        throw ESheetError(QStringLiteral("The file \"%1\" is not an .xls workbook (not a compound file)").arg(fileName));
    const QByteArray data = ReadWorkbookStream(bytes, fileName);
    TBiffStream stream(data, fileName);
    TWorkbook workbook;
    const TGlobals globals = ReadGlobals(stream, workbook, fileName);
    TCellBudget budget(fileName, QStringLiteral("cells"));
    qint64 unread = data.size();
    for (const TSheetEntry& entry : globals.Sheets) {
        if (entry.Type != 0)
            continue;
        TSheet& sheet = workbook.AddSheet(entry.Name);
        // Each sheet seeks to its own offset, so the position left by the previous sheet does not
        // matter.
        stream.Seek(entry.Offset);
        TSheetReader(stream, globals, sheet, workbook.Date1904, budget, unread).Read(fileName);
    }
    return workbook;
}

// Always reads the file as .xls. The byte overload rejects anything that is not a compound file.
TWorkbook ReadXlsWorkbook(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESheetError(QStringLiteral("Cannot open the workbook \"%1\": %2").arg(fileName, file.errorString()));
    return ReadXlsWorkbook(file.readAll(), fileName);
}

TWorkbook ReadWorkbook(const QString& fileName)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw ESheetError(QStringLiteral("Cannot open the workbook \"%1\": %2").arg(fileName, file.errorString()));
    // The whole file is read before the format is chosen. A read failure gets its own message,
    // apart from a failure to open.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw ESheetError(QStringLiteral("Cannot read the workbook \"%1\": %2").arg(fileName, file.errorString()));
    if (IsCompoundFile(bytes))
        return ReadXlsWorkbook(bytes, fileName);
    // "PK\x03\x04" is the zip local-file header signature that starts an .xlsx archive.
    if (bytes.startsWith("PK\x03\x04"))
        return ReadXlsxWorkbook(bytes, fileName);
    throw ESheetError(QStringLiteral("The file \"%1\" is not a workbook (neither .xls nor .xlsx)").arg(fileName));
}

// Reading XML packets with libxml2's stream reader: no document tree, the bytes pass through in
// chunks, so loading a packet costs its data set and a small buffer.
#include "platform/core/Guard.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetPrivate.h"
#include "platform/dataset/PacketFormat.h"

#include <QBuffer>
#include <QFile>
#include <QIODevice>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include <cstring>
#include <exception>
#include <unordered_map>

using namespace PacketFormat;

namespace {

constexpr qsizetype kChunk = 64 * 1024;

// libxml2 must be initialised once before threads parse at the same time.
void EnsureParser()
{
    static const bool initialised = [] {
        xmlInitParser();
        return true;
    }();
    (void)initialised;
}

// Where a packet's bytes come from: a buffer, or a device read in chunks from where it stood.
class TPacketSource {
public:
    explicit TPacketSource(QByteArray bytes) : FBytes(std::move(bytes)) {}
    explicit TPacketSource(QIODevice* device) : FDevice(device), FStart(device->pos()) {}

    // The next bytes; empty at the end. Valid until the next call.
    QByteArrayView Next()
    {
        if (!FDevice) {
            const qsizetype n = std::min(kChunk, FBytes.size() - FPos);
            const QByteArrayView v(FBytes.constData() + FPos, n);
            FPos += n;
            return v;
        }
        FChunk.resize(kChunk);
        const qint64 n = FDevice->read(FChunk.data(), kChunk);
        if (n < 0)
            throw EStreamError(QStringLiteral("Stream read error: %1").arg(FDevice->errorString()));
        return QByteArrayView(FChunk.constData(), n);
    }
    // Back to `offset` bytes from where the packet starts.
    void Rewind(qint64 offset)
    {
        if (!FDevice) {
            FPos = offset;
            return;
        }
        if (!FDevice->seek(FStart + offset))
            throw EStreamError(QStringLiteral("Stream read error: %1").arg(FDevice->errorString()));
    }

private:
    QByteArray FBytes;
    qsizetype FPos = 0;
    QIODevice* FDevice = nullptr;
    qint64 FStart = 0;
    QByteArray FChunk;
};

// Strict UTF-8, fed in pieces.
class TUtf8Check {
public:
    void Feed(QByteArrayView v)
    {
        for (const char ch : v) {
            if (FBad)
                return;
            const quint8 b = quint8(ch);
            if (FNeed == 0) {
                if (b < 0x80) continue;
                FLo = 0x80;
                FHi = 0xBF;
                if (b >= 0xC2 && b <= 0xDF) FNeed = 1;
                else if (b == 0xE0) { FNeed = 2; FLo = 0xA0; }
                else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) FNeed = 2;
                else if (b == 0xED) { FNeed = 2; FHi = 0x9F; }
                else if (b == 0xF0) { FNeed = 3; FLo = 0x90; }
                else if (b >= 0xF1 && b <= 0xF3) FNeed = 3;
                else if (b == 0xF4) { FNeed = 3; FHi = 0x8F; }
                else FBad = true;
            } else if (b < FLo || b > FHi) {
                FBad = true;
            } else {
                FLo = 0x80;
                FHi = 0xBF;
                --FNeed;
            }
        }
    }
    bool Valid() const { return !FBad && FNeed == 0; }

private:
    int FNeed = 0;
    quint8 FLo = 0x80, FHi = 0xBF;
    bool FBad = false;
};

// What must be known of the whole packet before the parser sees it.
struct TPacketScan {
    qint64 Start = 0;          // the first "<", after a byte-order mark and blanks
    bool DeclaresEncoding = false;
    bool Utf8 = true;
    bool BadRefs = false;      // references to characters XML cannot carry
    bool Plane15 = false, Plane16 = false;
    // Where the reader puts the characters it cannot hand to the XML parser: one plane of
    // private-use characters that the packet does not use itself, so the way back is exact.
    char32_t Base() const
    {
        if (!BadRefs || (Plane15 && Plane16))
            return 0;  // none, or left to the parser, which reports the references
        return Plane15 ? 0x100000 : 0xF0000;
    }
};

bool IsBlank(char c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t'; }

// fromText: a packet held as text, where only a byte-order mark is passed over (the parser
// judges the rest).
TPacketScan ScanPacket(TPacketSource& source, bool fromText)
{
    TPacketScan scan;
    // The start: past a byte-order mark and the blanks in front.
    bool found = false;
    bool first = true;
    qint64 pos = 0;
    if (fromText) {
        scan.Start = source.Next().startsWith("\xEF\xBB\xBF") ? 3 : 0;
        found = true;
    }
    while (!found) {
        const QByteArrayView v = source.Next();
        if (v.isEmpty())
            throw EDBClient(QStringLiteral("Missing data provider or data packet"));
        qsizetype i = 0;
        if (first && v.startsWith("\xEF\xBB\xBF"))
            i = 3;
        first = false;
        while (i < v.size() && IsBlank(v[i]))
            ++i;
        if (i < v.size()) {
            if (v[i] != '<')
                throw EDBClient(QStringLiteral("Unsupported data packet format: only XML packets can be read"));
            scan.Start = pos + i;
            found = true;
        }
        pos += v.size();
    }

    source.Rewind(scan.Start);
    TUtf8Check utf8;
    QByteArray carry;
    bool head = true;
    bool pendingF3 = false, pendingF4 = false;
    for (;;) {
        const QByteArrayView v = source.Next();
        const bool final = v.isEmpty();
        if (head) {
            // Packets written without an encoding declaration in the system's code page read as such.
            if (v.startsWith("<?xml")) {
                const qsizetype end = v.indexOf("?>");
                scan.DeclaresEncoding = end > 0 && v.first(end).indexOf("encoding") >= 0;
            }
            head = false;
        }
        if (!scan.DeclaresEncoding)
            utf8.Feed(v);
        // Private-use characters of planes 15 and 16 start with F3 B0..BF and F4 80..8F in UTF-8.
        if (!v.isEmpty()) {
            const quint8 next = quint8(v[0]);  // after a lead byte that ended the last chunk
            scan.Plane15 = scan.Plane15 || (pendingF3 && next >= 0xB0 && next <= 0xBF);
            scan.Plane16 = scan.Plane16 || (pendingF4 && next >= 0x80 && next <= 0x8F);
            const auto follows = [&](char lead, quint8 lo, quint8 hi) {
                for (const char* p = v.data(); (p = static_cast<const char*>(std::memchr(p, lead, v.end() - p)));) {
                    ++p;
                    if (p < v.end() && quint8(*p) >= lo && quint8(*p) <= hi)
                        return true;
                }
                return false;
            };
            scan.Plane15 = scan.Plane15 || follows(char(0xF3), 0xB0, 0xBF);
            scan.Plane16 = scan.Plane16 || follows(char(0xF4), 0x80, 0x8F);
            pendingF3 = quint8(v.back()) == 0xF3;
            pendingF4 = quint8(v.back()) == 0xF4;
        }
        const QByteArray joined = carry.isEmpty() ? QByteArray() : carry + v.toByteArray();
        const QByteArrayView data = carry.isEmpty() ? v : QByteArrayView(joined);
        const qsizetype keep = PacketXml::ScanCharRefs(data.data(), data.size(), final, [&](const PacketXml::TCharRef& r) {
            scan.Plane15 = scan.Plane15 || (r.Value >> 16) == 0xF;
            scan.Plane16 = scan.Plane16 || (r.Value >> 16) == 0x10;
            scan.BadRefs = scan.BadRefs || (r.Value <= 0xFFFF && !PacketXml::IsXmlChar(char32_t(r.Value)));
        });
        carry = data.sliced(keep).toByteArray();
        if (final)
            break;
    }
    scan.Utf8 = scan.DeclaresEncoding || utf8.Valid();
    return scan;
}

// The bytes the parser reads: the source from the packet's start, with the references to
// characters XML cannot carry turned into references to the plane chosen for them.
class TParserFeed {
public:
    TParserFeed(TPacketSource& source, char32_t base) : FSource(source), FBase(base) {}

    static int Read(void* context, char* buffer, int len)
    {
        auto* self = static_cast<TParserFeed*>(context);
        try {
            return self->ReadSome(buffer, len);
        } catch (...) {
            self->Error = std::current_exception();
            return -1;
        }
    }
    std::exception_ptr Error;

private:
    int ReadSome(char* buffer, int len)
    {
        while (FPos >= FCurrent.size()) {
            if (FEnd)
                return 0;
            Refill();
        }
        const qsizetype n = std::min<qsizetype>(len, FCurrent.size() - FPos);
        std::memcpy(buffer, FCurrent.data() + FPos, static_cast<size_t>(n));
        FPos += n;
        return static_cast<int>(n);
    }

    void Refill()
    {
        const QByteArrayView v = FSource.Next();
        FEnd = v.isEmpty();
        FPos = 0;
        if (!FBase) {
            FCurrent = v;
            return;
        }
        const QByteArray joined = FCarry.isEmpty() ? QByteArray() : FCarry + v.toByteArray();
        const QByteArrayView data = FCarry.isEmpty() ? v : QByteArrayView(joined);
        FOut.truncate(0);
        qsizetype last = 0;
        const qsizetype keep = PacketXml::ScanCharRefs(data.data(), data.size(), FEnd, [&](const PacketXml::TCharRef& r) {
            if (r.Value > 0xFFFF || PacketXml::IsXmlChar(char32_t(r.Value)))
                return;
            FOut.append(data.data() + last, r.Start - last);
            FOut += "&#" + QByteArray::number(quint32(FBase + r.Value)) + ';';
            last = r.End + 1;
        });
        FOut.append(data.data() + last, keep - last);
        FCarry = data.sliced(keep).toByteArray();
        FCurrent = FOut;
    }

    TPacketSource& FSource;
    char32_t FBase;
    QByteArrayView FCurrent;
    qsizetype FPos = 0;
    bool FEnd = false;
    QByteArray FOut;
    QByteArray FCarry;
};

[[noreturn]] void ParseError()
{
    const xmlError* err = xmlGetLastError();
    throw EDBClient(QStringLiteral("Invalid data packet: %1")
                        .arg(err && err->message ? QString::fromUtf8(err->message).trimmed()
                                                 : QStringLiteral("not well-formed XML")));
}

// The parser's stream of nodes, walked element by element.
class TXmlStream {
public:
    TXmlStream(TParserFeed& feed, const char* encoding, char32_t base) : FFeed(feed), FBase(base)
    {
        xmlResetLastError();
        // An encoding given here is the one the bytes are in, whatever their declaration says.
        FReader = xmlReaderForIO(&TParserFeed::Read, nullptr, &feed, nullptr, encoding,
                                 XML_PARSE_NONET | XML_PARSE_HUGE | XML_PARSE_NOERROR | XML_PARSE_NOWARNING |
                                     (encoding ? XML_PARSE_IGNORE_ENC : 0));
        if (!FReader)
            ParseError();
        FRowState = xmlTextReaderConstString(FReader, BAD_CAST "RowState");
    }
    ~TXmlStream() { xmlFreeTextReader(FReader); }
    TXmlStream(const TXmlStream&) = delete;
    TXmlStream& operator=(const TXmlStream&) = delete;

    // The next node; false at the end of the document. Raises EDBClient for XML that is not
    // well-formed (and what the source raised while it was read).
    bool Read()
    {
        const int r = xmlTextReaderRead(FReader);
        if (r < 0) {
            FFailed = true;
            if (FFeed.Error)
                std::rethrow_exception(FFeed.Error);
            ParseError();
        }
        return r == 1;
    }
    bool Failed() const { return FFailed; }
    bool IsElement() const { return xmlTextReaderNodeType(FReader) == XML_READER_TYPE_ELEMENT; }
    const xmlChar* Name() const { return xmlTextReaderConstLocalName(FReader); }
    bool NameIs(const char* name) const { return std::strcmp(reinterpret_cast<const char*>(Name()), name) == 0; }
    bool IsRowState(const xmlChar* name) const { return name == FRowState; }

    // Calls f(name, value) for each attribute of the current element, in document order
    // (namespace declarations are none).
    template <class F>
    void ForEachAttribute(F&& f)
    {
        if (xmlTextReaderHasAttributes(FReader) != 1)
            return;
        while (xmlTextReaderMoveToNextAttribute(FReader) == 1) {
            if (xmlTextReaderIsNamespaceDecl(FReader) == 1)
                continue;
            f(xmlTextReaderConstLocalName(FReader), xmlTextReaderConstValue(FReader));
        }
        xmlTextReaderMoveToElement(FReader);
    }
    QString Value(const xmlChar* value) const
    {
        QString s = value ? QString::fromUtf8(reinterpret_cast<const char*>(value)) : QString();
        PacketXml::RestoreChars(s, FBase);
        return s;
    }
    TExtraAttributes Attributes()
    {
        TExtraAttributes out;
        ForEachAttribute([&](const xmlChar* name, const xmlChar* value) {
            out.append({QString::fromUtf8(reinterpret_cast<const char*>(name)), Value(value)});
        });
        return out;
    }

    // Calls f() on each child element of the current element; f leaves the stream at that child's
    // end (by Skip or a ForEachChild of its own).
    template <class F>
    void ForEachChild(F&& f)
    {
        if (xmlTextReaderIsEmptyElement(FReader) == 1)
            return;
        const int depth = xmlTextReaderDepth(FReader);
        while (Read()) {
            const int type = xmlTextReaderNodeType(FReader);
            if (type == XML_READER_TYPE_END_ELEMENT && xmlTextReaderDepth(FReader) == depth)
                return;
            if (type == XML_READER_TYPE_ELEMENT && xmlTextReaderDepth(FReader) == depth + 1)
                f();
        }
    }
    void Skip()
    {
        ForEachChild([this] { Skip(); });
    }
    // The rest of the document, for its errors.
    void Drain()
    {
        while (!FFailed && Read()) {
        }
    }

private:
    xmlTextReaderPtr FReader = nullptr;
    TParserFeed& FFeed;
    char32_t FBase;
    const xmlChar* FRowState = nullptr;
    bool FFailed = false;
};

struct TReadField {
    QString AttrName;
    std::vector<TReadField> Children;
};

// Nested data sets go a few levels deep in practice (an invoice, its lines, their taxes). Every
// level copies the definitions below it, so a deep chain costs the square of its depth.
constexpr int kMaxNestedLevels = 32;

void ReadFieldDefs(TXmlStream& x, TFieldDefs& defs, std::vector<TReadField>& plan, int level = 0)
{
    if (level > kMaxNestedLevels)
        throw EDBClient(QStringLiteral("Invalid data packet: nested data sets go deeper than %1 levels").arg(kMaxNestedLevels));
    x.ForEachChild([&] {
        if (!x.NameIs("FIELD")) {
            x.Skip();
            return;
        }
        TFieldDef def;
        TReadField rf{ReadFieldDef(x.Attributes(), def), {}};
        bool fields = false;
        x.ForEachChild([&] {
            if (def.DataType == ftDataSet && !fields && x.NameIs("FIELDS")) {
                fields = true;
                ReadFieldDefs(x, def.ChildDefs(), rf.Children, level + 1);
            } else {
                x.Skip();
            }
        });
        defs.Append(def);
        plan.push_back(std::move(rf));
    });
}

class TRowReader {
public:
    explicit TRowReader(TXmlStream& x) : FX(x) {}

    // The child elements of the current element, as rows.
    void ReadRows(TRecordStore& store, const std::vector<TReadField>& plan)
    {
        auto& names = FCache[&plan];
        const TLayout& l = *store.Layout;
        const int n = l.Count();
        std::vector<Variant> values;
        std::vector<TRecordStore*> nested;
        bool pending = false;
        uint8_t pendingStatus = usUnmodified;
        auto flush = [&]() {
            if (!pending)
                return;
            TRec rec;
            rec.Data = RecordBlock::Encode(l, values.data(), nested.data());
            rec.Id = store.NextId++;
            rec.Status = pendingStatus;
            store.Recs.push_back(rec);
            pending = false;
        };
        // Nested stores of a row not yet stored belong to nobody else: drop them on an error.
        const auto drop = Finally([&] {
            if (pending)
                for (TRecordStore* s : nested)
                    delete s;
        });
        FX.ForEachChild([&] {
            int rowState = 0;
            FX.ForEachAttribute([&](const xmlChar* name, const xmlChar* value) {
                if (FX.IsRowState(name))
                    rowState = FX.Value(value).toInt();
            });
            const bool delta = (rowState & 8) && pending;
            if (!delta) {
                flush();
                if (rowState & 2) {
                    // A deleted row of the sender's change log: not part of the data.
                    FX.Skip();
                    return;
                }
                values.assign(n, Variant::Null());
                nested.assign(n, nullptr);
                for (int i = 0; i < n; ++i)
                    if (l.Kinds[i] == TSlotKind::Nested)
                        nested[i] = new TRecordStore(l.Children[i]);
                pending = true;
                pendingStatus = (rowState & 4) ? usInserted : usUnmodified;
            } else if (pendingStatus == usUnmodified) {
                pendingStatus = usModified;
            }
            FX.ForEachAttribute([&](const xmlChar* name, const xmlChar* value) {
                const int i = IndexOf(names, plan, name);
                if (i < 0 || l.Kinds[i] == TSlotKind::Nested)
                    return;
                values[i] = ParseValue(l.Types[i], FX.Value(value), plan[i].AttrName);
            });
            FX.ForEachChild([&] {
                const int i = IndexOf(names, plan, FX.Name());
                if (i < 0 || l.Kinds[i] != TSlotKind::Nested) {
                    FX.Skip();
                    return;
                }
                ReadRows(*nested[i], plan[i].Children);
            });
        });
        flush();
    }

private:
    // Names are interned by the parser, so a name seen once is found again by its pointer.
    using TNames = std::unordered_map<const xmlChar*, int>;
    static int IndexOf(TNames& cache, const std::vector<TReadField>& plan, const xmlChar* name)
    {
        auto it = cache.find(name);
        if (it != cache.end())
            return it->second;
        const QString s = QString::fromUtf8(reinterpret_cast<const char*>(name));
        int found = -1;
        for (size_t i = 0; i < plan.size(); ++i)
            if (plan[i].AttrName == s) {
                found = static_cast<int>(i);
                break;
            }
        cache.emplace(name, found);
        return found;
    }

    TXmlStream& FX;
    std::unordered_map<const void*, TNames> FCache;
};

// One pass over the packet. Rows that come before the metadata cannot be read yet: the pass
// skips them and says so, and a second pass (rowsOnly, with the metadata known) reads them.
bool ReadPass(TPacketSource& source, const TPacketScan& scan, const char* encoding, TPacketContent& content,
              std::vector<TReadField>& plan, bool rowsOnly)
{
    source.Rewind(scan.Start);
    TParserFeed feed(source, scan.Base());
    TXmlStream x(feed, encoding, scan.Base());
    bool rowsEarly = false;
    try {
        bool root = false;
        while (!root && x.Read())
            root = x.IsElement();
        if (!root)
            ParseError();
        if (!x.NameIs("DATAPACKET"))
            throw EDBClient(QStringLiteral("Invalid data packet: the root element is not DATAPACKET"));
        bool meta = rowsOnly, rows = false;
        x.ForEachChild([&] {
            if (!meta && x.NameIs("METADATA")) {
                meta = true;
                bool fields = false, params = false;
                x.ForEachChild([&] {
                    if (!fields && x.NameIs("FIELDS")) {
                        fields = true;
                        ReadFieldDefs(x, content.Defs, plan);
                    } else if (!params && x.NameIs("PARAMS")) {
                        params = true;
                        content.Params = WrittenParams(x.Attributes());
                        x.Skip();
                    } else {
                        x.Skip();
                    }
                });
            } else if (!rows && x.NameIs("ROWDATA")) {
                rows = true;
                if (!meta) {
                    rowsEarly = true;
                    x.Skip();
                    return;
                }
                if (!rowsOnly)
                    content.Store = std::make_unique<TRecordStore>(LayoutOfDefs(content.Defs));
                TRowReader(x).ReadRows(*content.Store, plan);
            } else {
                x.Skip();
            }
        });
        if (!meta)
            throw EDBClient(QStringLiteral("Invalid data packet: METADATA is missing"));
        x.Drain();
    } catch (const EDBClient&) {
        // A packet that is not well-formed says so first, whatever else is wrong with it.
        x.Drain();
        throw;
    }
    if (!content.Store)
        content.Store = std::make_unique<TRecordStore>(LayoutOfDefs(content.Defs));
    return rowsEarly;
}

TPacketContent ReadPacket(TPacketSource& source, bool textIsUtf8)
{
    EnsureParser();
    const TPacketScan scan = ScanPacket(source, textIsUtf8);
    const char* encoding = textIsUtf8 ? "UTF-8" : (scan.Utf8 ? nullptr : "windows-1252");
    TPacketContent content;
    std::vector<TReadField> plan;
    if (ReadPass(source, scan, encoding, content, plan, false))
        ReadPass(source, scan, encoding, content, plan, true);
    return content;
}

}  // namespace

void TClientDataSet::SetData(const QByteArray& packet)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    if (IsBinaryPacket(packet))
        return SetData(BinaryPacketToXml(packet));
    TPacketSource source(packet);
    d->InstallPacket(ReadPacket(source, false));
}

void TClientDataSet::LoadFromXmlText(const QString& text)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    // The text is Unicode already: whatever its declaration says, it is parsed as UTF-8.
    TPacketSource source(text.toUtf8());
    d->InstallPacket(ReadPacket(source, true));
}

void TClientDataSet::LoadFromStream(QIODevice* stream)
{
    if (d->ParentField)
        DatabaseError(QStringLiteral("Cannot perform this operation on a nested dataset"), this);
    // A stream that cannot go back (a pipe, a socket) is read whole first; binary packets too.
    if (stream->isSequential() || IsBinaryPacket(stream->peek(8)))
        return SetData(stream->readAll());
    TPacketSource source(stream);
    TPacketContent content = ReadPacket(source, false);
    // Where the reader left the device is the parser's business: the packet ends at the stream's end.
    stream->seek(stream->size());
    d->InstallPacket(std::move(content));
}

void TClientDataSet::LoadFromFile(const QString& fileName)
{
    QFile f(fileName);
    if (!f.open(QIODevice::ReadOnly))
        throw EFOpenError(QStringLiteral("Cannot open file \"%1\". %2").arg(fileName, f.errorString()));
    LoadFromStream(&f);
}

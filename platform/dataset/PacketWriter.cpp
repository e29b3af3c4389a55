// Writing XML packets: UTF-8 straight from the records, in chunks when a device takes them, so a
// saved data set costs no more than a small buffer besides itself.
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSetPrivate.h"
#include "platform/dataset/PacketFormat.h"

#include <QFile>
#include <QIODevice>
#include <QSaveFile>

#include <charconv>

using namespace PacketFormat;

namespace {

constexpr qsizetype kFlushSize = 256 * 1024;

// The packet's bytes: kept whole for Data(), handed to the device in chunks otherwise.
class TPacketOut {
public:
    explicit TPacketOut(QIODevice* device) : FDevice(device)
    {
        if (FDevice)
            Buf.reserve(kFlushSize + 64 * 1024);
    }
    QByteArray Buf;

    void Chunk()
    {
        if (FDevice && Buf.size() >= kFlushSize)
            Flush();
    }
    void Flush()
    {
        if (!FDevice || Buf.isEmpty())
            return;
        if (FDevice->write(Buf) != Buf.size())
            throw EStreamError(QStringLiteral("Stream write error"));
        Buf.truncate(0);
    }

private:
    QIODevice* FDevice;
};

void WriteParams(QString& out, const TExtraAttributes& params)
{
    out += QLatin1String("<PARAMS");
    for (const auto& [k, v] : params)
        PacketXml::Attr(out, k, v);
    out += QLatin1String("/>");
}

void WriteFields(QString& out, const std::vector<TWriteField>& fields)
{
    out += QLatin1String("<FIELDS>");
    for (const TWriteField& w : fields) {
        out += QLatin1String("<FIELD");
        for (const auto& [k, v] : FieldAttributes(w))
            PacketXml::Attr(out, k, v);
        if (w.Field->DataType() == ftDataSet) {
            out += u'>';
            WriteFields(out, w.Children);
            WriteParams(out, static_cast<TDataSetField*>(w.Field)->NestedDataSet()->PacketParams());
            out += QLatin1String("</FIELD>");
        } else {
            out += QLatin1String("/>");
        }
    }
    out += QLatin1String("</FIELDS>");
}

// What the rows need of a field, worked out once.
struct TRowField {
    QByteArray Open;  // ` attrname="`
    QByteArray Tag;   // the element of a nested field's rows
    QString FieldName;
    std::vector<TRowField> Children;
};

std::vector<TRowField> RowFields(const std::vector<TWriteField>& plan)
{
    std::vector<TRowField> out;
    for (const TWriteField& w : plan) {
        TRowField r;
        r.Open = ' ' + w.AttrName.toUtf8() + "=\"";
        r.Tag = w.AttrName.toUtf8();
        r.FieldName = w.Field->FieldName();
        r.Children = RowFields(w.Children);
        out.push_back(std::move(r));
    }
    return out;
}

void PutValue(QByteArray& out, const TLayout& l, const uint8_t* block, int i, const QString& fieldName)
{
    switch (l.Kinds[i]) {
    case TSlotKind::Int: {
        char buf[32];
        const auto r = std::to_chars(buf, buf + sizeof(buf), RecordBlock::Get(l, block, i).RawInt());
        out.append(buf, r.ptr - buf);
        return;
    }
    case TSlotKind::Str: {
        const RecordBlock::TTextView t = RecordBlock::Text(l, block, i);
        if (t.Latin1) {
            PacketXml::EscapeUtf8(out, QLatin1StringView(static_cast<const char*>(t.Data), t.Size));
        } else {
            QString s(t.Size, Qt::Uninitialized);
            std::memcpy(s.data(), t.Data, t.Size * 2);
            PacketXml::EscapeUtf8(out, s);
        }
        return;
    }
    default:
        PacketXml::EscapeUtf8(out, ValueText(l.Types[i], RecordBlock::Get(l, block, i), fieldName));
        return;
    }
}

void WriteRows(TPacketOut& out, const TRecordStore& store, const std::vector<TRowField>& fields, const QByteArray& rowTag)
{
    const TLayout& l = *store.Layout;
    QByteArray& b = out.Buf;
    for (const TRec& r : store.Recs) {
        b += '<';
        b += rowTag;
        // Rows go out as plain data (the change log is not part of what we send), so every
        // reader takes them as they stand.
        bool hasNested = false;
        for (size_t i = 0; i < fields.size(); ++i) {
            const int f = static_cast<int>(i);
            if (l.Kinds[f] == TSlotKind::Nested) {
                const TRecordStore* ns = RecordBlock::Nested(l, r.Data, f);
                hasNested = hasNested || (ns && !ns->Recs.empty());
                continue;
            }
            if (RecordBlock::IsNull(l, r.Data, f))
                continue;
            b += fields[i].Open;
            PutValue(b, l, r.Data, f, fields[i].FieldName);
            b += '"';
        }
        if (!hasNested) {
            b += "/>";
            out.Chunk();
            continue;
        }
        b += '>';
        for (size_t i = 0; i < fields.size(); ++i) {
            const int f = static_cast<int>(i);
            if (l.Kinds[f] != TSlotKind::Nested)
                continue;
            const TRecordStore* ns = RecordBlock::Nested(l, r.Data, f);
            if (!ns || ns->Recs.empty())
                continue;
            b += '<' + fields[i].Tag + '>';
            WriteRows(out, *ns, fields[i].Children, "ROW" + fields[i].Tag);
            b += "</" + fields[i].Tag + '>';
        }
        b += "</" + rowTag + '>';
        out.Chunk();
    }
}

}  // namespace

// The whole packet into `out` (UTF-8), flushed to its device as it grows.
static void WritePacket(const TClientDataSetPrivate& d, const TClientDataSet& ds, TPacketOut& out)
{
    QString head;
    head += QLatin1String("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n");
    head += QLatin1String("<DATAPACKET Version=\"2.0\"><METADATA>");
    const auto plan = PlanFields(ds);
    WriteFields(head, plan);
    WriteParams(head, d.PacketParams);
    head += QLatin1String("</METADATA><ROWDATA>");
    out.Buf += head.toUtf8();
    // A top-level store, or the rows of the nested set for the parent's current record.
    if (d.Store)
        WriteRows(out, *d.Store, RowFields(plan), QByteArrayLiteral("ROW"));
    out.Buf += "</ROWDATA></DATAPACKET>\r\n";
    out.Flush();
}

QByteArray TClientDataSet::Data() const
{
    if (!d->Active)
        return QByteArray();
    TPacketOut out(nullptr);
    WritePacket(*d, *this, out);
    return out.Buf;
}

void TClientDataSet::SaveToStream(QIODevice* stream, TDataPacketFormat format) const
{
    if (!d->Active)
        DatabaseError(QStringLiteral("Cannot perform this operation on a closed dataset"), this);
    (void)format;  // every format is written as the UTF-8 XML packet
    TPacketOut out(stream);
    WritePacket(*d, *this, out);
}

void TClientDataSet::SaveToFile(const QString& fileName, TDataPacketFormat format) const
{
    // The file is replaced only once the whole packet is written: a failure leaves it as it was.
    QSaveFile f(fileName);
    f.setDirectWriteFallback(true);
    if (!f.open(QIODevice::WriteOnly))
        throw EFCreateError(QStringLiteral("Cannot create file \"%1\". %2").arg(fileName, f.errorString()));
    SaveToStream(&f, format);
    if (!f.commit())
        throw EStreamError(QStringLiteral("Stream write error"));
}

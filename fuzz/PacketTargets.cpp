// Data packets (XML and binary), filter expressions and display formats.
#include "fuzz/FuzzTargets.h"

#include "platform/core/Format.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"

#include <cmath>
#include <cstring>

namespace {

QByteArray Bytes(const uint8_t* data, size_t size) { return QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)); }

// Loads the packet; what loads is written as a packet again and must load with the same rows.
void LoadAndWriteBack(const QByteArray& packet)
{
    TClientDataSet ds;
    try {
        ds.SetData(packet);
    } catch (const Exception&) {
        return;
    }
    QByteArray again;
    try {
        again = ds.Data();
    } catch (const Exception&) {
        return;  // a value the packet cannot carry, refused by name
    }
    TClientDataSet copy;
    try {
        copy.SetData(again);
    } catch (const Exception&) {
        FuzzExpect(false, "a packet written from a loaded one loads again");
    }
    FuzzExpect(copy.RecordCount() == ds.RecordCount(), "a packet written from a loaded one loads with as many rows");
    FuzzExpect(copy.FieldCount() == ds.FieldCount(), "a packet written from a loaded one loads with as many fields");
}

}  // namespace

int FuzzPacketXml(const uint8_t* data, size_t size)
{
    LoadAndWriteBack(Bytes(data, size));
    return 0;
}

int FuzzPacketBinary(const uint8_t* data, size_t size)
{
    // The binary reader is chosen by the signature. An XML packet (the seeds are XML fixtures)
    // is written as a binary packet first; anything else gets the signature, so that every input
    // reaches that reader.
    QByteArray packet = Bytes(data, size);
    if (packet.startsWith('<')) {
        try {
            TClientDataSet ds;
            ds.SetData(packet);
            packet = BinaryPacketFromDataSet(ds);
        } catch (const Exception&) {
            return 0;
        }
    } else if (!IsBinaryPacket(packet)) {
        packet.prepend(QByteArray("\x96\x19\xE0\xBD", 4));
    }
    LoadAndWriteBack(packet);
    return 0;
}

int FuzzFilter(const uint8_t* data, size_t size)
{
    // A small data set with a field of each kind a filter compares.
    static TClientDataSet* ds = [] {
        auto* d = new TClientDataSet;
        d->FieldDefs().Add(QStringLiteral("ID"), ftInteger);
        d->FieldDefs().Add(QStringLiteral("Name"), ftWideString, 40);
        d->FieldDefs().Add(QStringLiteral("Amount"), ftCurrency);
        d->FieldDefs().Add(QStringLiteral("Day"), ftDateTime);
        d->FieldDefs().Add(QStringLiteral("Flag"), ftBoolean);
        d->CreateDataSet();
        d->AppendRecord({1, QStringLiteral("Camisa"), Variant(Currency::FromDouble(10.5)), Variant(TDateTime(45300.25)), true});
        d->AppendRecord({2, QStringLiteral("O'Brien 50%"), Variant::Null(), Variant(TDateTime(-2.5)), false});
        d->AppendRecord({3, QString(), Variant(Currency::FromDouble(-1)), Variant::Null(), Variant::Null()});
        return d;
    }();
    const QString filter = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    try {
        ds->SetFilter(filter);
        ds->SetFiltered(true);
        for (ds->First(); !ds->Eof(); ds->Next()) {
        }
    } catch (const Exception&) {
    }
    try {
        ds->SetFiltered(false);
        ds->SetFilter(QString());
    } catch (const Exception&) {
        FuzzExpect(false, "switching a filter off never fails");
    }
    return 0;
}

int FuzzDisplayFormat(const uint8_t* data, size_t size)
{
    // Eight bytes of a double, then the format text.
    if (size < 8) return 0;
    double value;
    std::memcpy(&value, data, 8);
    const QString format = QString::fromUtf8(reinterpret_cast<const char*>(data + 8), qsizetype(size - 8));
    try {
        FormatFloat(format, value);
    } catch (const Exception&) {
    }
    if (std::isfinite(value) && std::fabs(value) < 9e14) {
        try {
            FormatCurr(format, Currency::FromDouble(value));
        } catch (const Exception&) {
        }
    }
    try {
        FormatDateTime(format, TDateTime(value));
    } catch (const Exception&) {
    }
    return 0;
}

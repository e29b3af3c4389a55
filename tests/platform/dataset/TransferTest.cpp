// Copying and moving a data set's content into another without a packet: the result is what
// loading the source's packet gives, field definitions, parameters and persistent fields included.
#include "platform/dataset/ClientDataSet.h"

#include <gtest/gtest.h>

#include <functional>

namespace {

QString Fixture(const char* name) { return QStringLiteral(QTV_FIXTURES_DIR "/dataset/") + QLatin1String(name); }

QByteArray ThroughPacket(const TClientDataSet& source)
{
    TClientDataSet t;
    t.SetData(source.Data());
    return t.Data();
}

TClientDataSet* Nested(TClientDataSet& ds, const char* field)
{
    return static_cast<TDataSetField*>(ds.FieldByName(QLatin1String(field)))->NestedDataSet();
}

// The fixture holds every field type, a nested data set, a type this program does not know,
// packet parameters and a field name that is no XML name.
std::unique_ptr<TClientDataSet> FromFixture()
{
    auto ds = std::make_unique<TClientDataSet>();
    ds->LoadFromFile(Fixture("alltypes.xml"));
    return ds;
}

// The same with pending changes (an edit, a deletion, an insertion with nested rows) and a filter.
std::unique_ptr<TClientDataSet> WithChangeLog()
{
    auto ds = FromFixture();
    ds->First();
    ds->Edit();
    ds->FieldByName(QStringLiteral("Code"))->SetAsString(QStringLiteral("edited"));
    ds->Post();
    ds->Next();
    ds->Delete();
    ds->Append();
    ds->FieldByName(QStringLiteral("ID"))->SetAsInteger(3);
    Nested(*ds, "Conceptos")->AppendRecord({1, QStringLiteral("nueva"), 2.5});
    ds->Post();
    ds->SetFilter(QStringLiteral("ID = 1"));
    ds->SetFiltered(true);
    return ds;
}

}  // namespace

TEST(DataTransfer, CopyAndMoveGiveWhatThePacketGives)
{
    for (const auto& make : {std::function(FromFixture), std::function(WithChangeLog)}) {
        const auto source = make();
        const QByteArray packet = source->Data();
        const QByteArray expected = ThroughPacket(*source);

        TClientDataSet copy;
        copy.CopyDataSet(*source);
        EXPECT_EQ(copy.Data(), expected);
        EXPECT_EQ(copy.ChangeCount(), 0);
        EXPECT_EQ(source->Data(), packet);  // the source keeps everything

        TClientDataSet moved;
        moved.MoveDataSet(*source);
        EXPECT_EQ(moved.Data(), expected);
        EXPECT_EQ(moved.ChangeCount(), 0);
        EXPECT_EQ(moved.FieldDefs().Find(QStringLiteral("Strange"))->ExtraAttributes,
                  copy.FieldDefs().Find(QStringLiteral("Strange"))->ExtraAttributes);
        EXPECT_FALSE(source->Active());
        EXPECT_THROW(copy.CopyDataSet(*source), EDBClient);  // nothing to copy from a closed data set

        // Into itself: the data set reloads its own content.
        moved.MoveDataSet(moved);
        EXPECT_EQ(moved.Data(), expected);
        EXPECT_EQ(Nested(moved, "Conceptos")->RecordCount(), 2);
    }
}

TEST(DataTransfer, PersistentFieldsTakeTheColumnsByName)
{
    const auto source = FromFixture();
    const std::function<void(TClientDataSet&)> loads[] = {
        [&](TClientDataSet& t) { t.SetData(source->Data()); },
        [&](TClientDataSet& t) { t.CopyDataSet(*source); },
    };
    QList<QByteArray> results;
    for (const auto& load : loads) {
        TClientDataSet target;
        target.CreateField(QStringLiteral("code"), ftWideString, 10);
        target.CreateField(QStringLiteral("ID"), ftString, 5);   // a number into text: its packet text
        target.CreateField(QStringLiteral("Day"), ftString, 8);  // a date likewise
        target.CreateField(QStringLiteral("Absent"), ftInteger);
        load(target);
        ASSERT_EQ(target.FieldCount(), 4);
        ASSERT_EQ(target.RecordCount(), 2);
        EXPECT_EQ(target.RecordValue(0, 0).ToString(), QStringLiteral("A-001"));
        EXPECT_EQ(target.RecordValue(0, 1).ToString(), QStringLiteral("1"));
        EXPECT_EQ(target.RecordValue(0, 2).ToString(), QStringLiteral("20240131"));
        EXPECT_TRUE(target.RecordIsNull(0, 3));
        EXPECT_EQ(target.Fields(0)->DataType(), ftWideString);
        results << target.Data();
    }
    EXPECT_EQ(results[0], results[1]);
}

TEST(DataTransfer, ANestedSourceGivesTheRowsOfItsParentsRecord)
{
    const auto source = FromFixture();
    TClientDataSet* lines = Nested(*source, "Conceptos");
    const QByteArray expected = ThroughPacket(*lines);
    TClientDataSet copy;
    copy.MoveDataSet(*lines);
    EXPECT_EQ(copy.Data(), expected);
    EXPECT_EQ(copy.RecordCount(), 2);
    EXPECT_EQ(lines->RecordCount(), 2);  // copied, not taken: it belongs to its parent
    EXPECT_THROW(lines->CopyDataSet(copy), EDatabaseError);
}

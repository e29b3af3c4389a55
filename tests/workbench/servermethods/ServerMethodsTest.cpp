// The central-server proxy against the loopback server: every method of the table reaches the
// server under its name with its inputs at their declaration ordinals, commands are prepared
// once, and out parameters and results come back from theirs.
#include "platform/core/DateUtils.h"
#include "platform/rpc/SQLConnection.h"
#include "platform/rpc/loopback/LoopbackServer.h"
#include "workbench/servermethods/ServerMethods.h"

#include <gtest/gtest.h>

namespace {

class ServerMethodsTest : public ::testing::Test {
protected:
    TRpcLoopbackServer Server{TQTVServerMethodsClient::Signatures()};
    TSQLConnection Connection;

    void SetUp() override
    {
        Connection.DriverName = QStringLiteral("Datasnap");
        Connection.SetParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip"));
        Connection.SetParam(QStringLiteral("HostName"), Server.Host());
        Connection.SetParam(QStringLiteral("Port"), QString::number(Server.Port()));
        Connection.Open();
    }
};

TEST(ServerMethodsTableTest, HoldsTheInterfaceInItsDeclarationOrder)
{
    const QList<TRpcMethodSignature>& all = TQTVServerMethodsClient::Signatures();
    ASSERT_EQ(all.size(), 134);
    EXPECT_EQ(all.first().Name, QStringLiteral("GL_GetDateTime"));
    EXPECT_EQ(all.last().Name, QStringLiteral("ERP_Intelisis_GetVirtualWalletTransactions"));
    auto index = [&](const char* name) {
        for (int i = 0; i < all.size(); ++i)
            if (all[i].Name == QLatin1String(name))
                return i;
        return -1;
    };
    // The groups in order: GL_, UPD_, POS_, CFDi_, SEC_, ERP_LinkServiceLog, ERP_Intelisis_.
    EXPECT_EQ(index("UPD_GetFileList"), 13);
    EXPECT_EQ(index("POS_CancelInventoryDocument"), 15);
    EXPECT_EQ(index("CFDi_GetDocument"), 46);
    EXPECT_EQ(index("SEC_ValidUser"), 52);
    EXPECT_EQ(index("ERP_LinkServiceLog"), 53);
    EXPECT_EQ(index("ERP_Intelisis_SendFlightsNumber"), 54);
    EXPECT_EQ(index("ERP_Intelisis_SendItemKits"), 56);
    EXPECT_EQ(index("ERP_Intelisis_GetVorn"), 102);
    for (const TRpcMethodSignature& m : all)
        EXPECT_EQ(m.ClassName, QStringLiteral("TQTVServerMethods"));

    // Directions and kinds by declaration order, the result last.
    using D = TRpcDirection;
    using K = TRpcKind;
    struct TCase {
        const char* Method;
        QList<std::pair<D, K>> Params;
    } cases[] = {
        {"GL_GetDateTime", {{D::ReturnValue, K::DateTime}}},
        {"GL_AskForAsynchronousRequest", {{D::In, K::String}, {D::Out, K::String}, {D::ReturnValue, K::Boolean}}},
        {"GL_GetPrefixSubfix", {{D::Out, K::String}, {D::Out, K::String}}},
        {"ERP_Intelisis_GetCards", {{D::In, K::Variant}, {D::Out, K::Variant}, {D::In, K::Integer}}},
        {"ERP_Intelisis_GetERPErroLog", {{D::In, K::Variant}, {D::Out, K::Variant}, {D::In, K::String}, {D::In, K::Integer}}},
        {"ERP_Intelisis_SendItemKits", {{D::In, K::Variant}, {D::In, K::Variant}, {D::In, K::Variant}}},
        {"ERP_Intelisis_SendInventory", {{D::In, K::Variant}, {D::In, K::Variant}, {D::In, K::Callback}}},
        {"ERP_Intelisis_UpdateSincroID", {{D::In, K::Variant}, {D::In, K::Int64}, {D::In, K::String}}},
        {"POS_SaveVirtualWallet", {{D::In, K::Variant}, {D::In, K::Variant}, {D::Out, K::Integer}, {D::ReturnValue, K::String}}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Method);
        const int i = index(c.Method);
        ASSERT_GE(i, 0);
        QList<std::pair<D, K>> got;
        for (const TRpcParamDesc& p : all[i].Params)
            got.append({p.Direction, p.Kind});
        EXPECT_EQ(got, c.Params);
    }
}

// Values to call every method with: inputs by kind, outputs into slots.
template <class T>
T& Slot()
{
    static T value{};
    return value;
}
#define QTV_TEST_IN_Variant Variant(QStringLiteral("v"))
#define QTV_TEST_IN_String QStringLiteral("s")
#define QTV_TEST_IN_Integer 7
#define QTV_TEST_IN_Int64 qint64(7)
#define QTV_TEST_IN_Double 7.5
#define QTV_TEST_IN_Boolean true
#define QTV_TEST_IN_DateTime TDateTime(45000.5)
#define QTV_TEST_IN_Callback nullptr
#define QTV_TEST_OUT_Variant Slot<Variant>()
#define QTV_TEST_OUT_String Slot<QString>()
#define QTV_TEST_OUT_Integer Slot<int>()
#define QTV_TEST_ARG(Dir, Kind, Name) QTV_TEST_##Dir##_ARG(Kind)
#define QTV_TEST_In_ARG(Kind) QTV_TEST_IN_##Kind
#define QTV_TEST_Out_ARG(Kind) QTV_TEST_OUT_##Kind

TEST_F(ServerMethodsTest, EveryMethodReachesTheServerWithItsInputsAtTheirOrdinals)
{
    TQTVServerMethodsClient client(Connection.DBXConnection());
#define QTV_SERVER_METHOD(Name, Result, ...) client.Name(QTV_SM_FOR_EACH(QTV_TEST_ARG, __VA_ARGS__));
#include "workbench/servermethods/ServerMethodsTable.inc"
#undef QTV_SERVER_METHOD

    const QList<TRpcMethodSignature>& all = TQTVServerMethodsClient::Signatures();
    const QList<TRpcRecordedCall> calls = Server.Calls();
    ASSERT_EQ(calls.size(), all.size());
    for (int i = 0; i < all.size(); ++i) {
        SCOPED_TRACE(all[i].Name.toStdString());
        EXPECT_EQ(calls[i].ClassName, QStringLiteral("TQTVServerMethods"));
        EXPECT_EQ(calls[i].Method, all[i].Name);
        QList<int> inputs;
        for (int p = 0; p < all[i].Params.size(); ++p)
            if (all[i].Params[p].Direction == TRpcDirection::In)
                inputs.append(p);
        EXPECT_EQ(calls[i].Values.keys(), inputs);
        for (int p : inputs) {
            switch (all[i].Params[p].Kind) {
            case TRpcKind::Variant: EXPECT_EQ(calls[i].Values[p].ToString(), QStringLiteral("v")); break;
            case TRpcKind::String: EXPECT_EQ(calls[i].Values[p].ToString(), QStringLiteral("s")); break;
            case TRpcKind::Integer:
            case TRpcKind::Int64: EXPECT_EQ(calls[i].Values[p].ToInt64(), 7); break;
            case TRpcKind::Double: EXPECT_EQ(calls[i].Values[p].ToDouble(), 7.5); break;
            case TRpcKind::Boolean: EXPECT_TRUE(calls[i].Values[p].ToBool()); break;
            case TRpcKind::DateTime: EXPECT_EQ(calls[i].Values[p].ToDateTime().Val, 45000.5); break;
            case TRpcKind::Callback: EXPECT_TRUE(calls[i].Values[p].IsNull()); break;
            }
        }
    }
    EXPECT_EQ(Connection.DBXConnection()->CommandsCreated(), 134);
}

TEST_F(ServerMethodsTest, AMethodCalledTwicePreparesItsCommandOnce)
{
    TQTVServerMethodsClient client(Connection.DBXConnection());
    client.ERP_Intelisis_SendItems(QStringLiteral("rid"), QByteArray("packet-1"));
    client.ERP_Intelisis_SendItems(QStringLiteral("rid"), QByteArray("packet-2"));
    EXPECT_EQ(Connection.DBXConnection()->CommandsCreated(), 1);
    EXPECT_EQ(Connection.DBXConnection()->CommandsPrepared(), 1);
    const QList<TRpcRecordedCall> calls = Server.Calls();
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].Values[1].RawBytes(), QByteArray("packet-1"));
    EXPECT_EQ(calls[1].Values[1].RawBytes(), QByteArray("packet-2"));

    // A server error comes back unchanged and the command stays for the next call.
    Server.Answer(QStringLiteral("ERP_Intelisis_SendItems"), {QStringLiteral("Artículo sin unidad"), 0, {}});
    try {
        client.ERP_Intelisis_SendItems(QStringLiteral("rid"), QByteArray("packet-3"));
        ADD_FAILURE() << "no error";
    } catch (const ERpcError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("Artículo sin unidad"));
    }
    client.ERP_Intelisis_SendItems(QStringLiteral("rid"), QByteArray("packet-4"));
    EXPECT_EQ(Connection.DBXConnection()->CommandsPrepared(), 1);
    EXPECT_EQ(Server.Calls().size(), 4);
}

TEST_F(ServerMethodsTest, OutParametersAndResultsComeBackFromTheirOrdinals)
{
    TQTVServerMethodsClient client(Connection.DBXConnection(), false);
    EXPECT_FALSE(client.InstanceOwner());

    // The out parameter before an input: the input goes to the ordinal after it.
    Server.Answer(QStringLiteral("ERP_Intelisis_GetCards"), {QString(), 0, {QByteArray("cards")}});
    Variant cards;
    client.ERP_Intelisis_GetCards(QStringLiteral("rid"), cards, 3);
    Server.Answer(QStringLiteral("ERP_Intelisis_GetERPErroLog"), {QString(), 0, {QByteArray("log")}});
    Variant log;
    client.ERP_Intelisis_GetERPErroLog(QStringLiteral("rid"), log, QStringLiteral("Art"), 42);
    Server.Answer(QStringLiteral("GL_AskForAsynchronousRequest"), {QString(), 0, {QStringLiteral("pendiente"), true}});
    QString message;
    const bool asked = client.GL_AskForAsynchronousRequest(QStringLiteral("uuid"), message);
    Server.Answer(QStringLiteral("POS_SaveVirtualWallet"), {QString(), 0, {91, QStringLiteral("ok")}});
    int walletId = 0;
    const QString saved = client.POS_SaveVirtualWallet(QStringLiteral("rid"), QByteArray("w"), walletId);
    const TDateTime now = EncodeDateTime(2024, 5, 6, 7, 8, 9, 10);
    Server.Answer(QStringLiteral("GL_GetDateTime"), {QString(), 0, {now}});
    const TDateTime serverTime = client.GL_GetDateTime();
    Server.Answer(QStringLiteral("CFDi_GetCFDiXMLParse"),
                  {QString(), 0, {QByteArray("h"), QByteArray("d"), Variant::Null(), QByteArray("r")}});
    Variant header, detail, payment = QStringLiteral("stale"), related;
    client.CFDi_GetCFDiXMLParse(QStringLiteral("rid"), QStringLiteral("uuid"), header, detail, payment, related);

    EXPECT_EQ(cards.RawBytes(), QByteArray("cards"));
    EXPECT_EQ(log.RawBytes(), QByteArray("log"));
    EXPECT_TRUE(asked);
    EXPECT_EQ(message, QStringLiteral("pendiente"));
    EXPECT_EQ(walletId, 91);
    EXPECT_EQ(saved, QStringLiteral("ok"));
    EXPECT_NEAR(serverTime.Val, now.Val, 1e-9);
    EXPECT_EQ(header.RawBytes(), QByteArray("h"));
    EXPECT_EQ(detail.RawBytes(), QByteArray("d"));
    EXPECT_TRUE(payment.IsNull());
    EXPECT_EQ(related.RawBytes(), QByteArray("r"));

    const QList<TRpcRecordedCall> calls = Server.Calls();
    ASSERT_EQ(calls.size(), 6);
    EXPECT_EQ(calls[0].Values.keys(), (QList<int>{0, 2}));
    EXPECT_EQ(calls[0].Values[2].ToInt(), 3);
    EXPECT_EQ(calls[1].Values.keys(), (QList<int>{0, 2, 3}));
    EXPECT_EQ(calls[1].Values[2].ToString(), QStringLiteral("Art"));
    EXPECT_EQ(calls[1].Values[3].ToInt(), 42);
    EXPECT_EQ(calls[2].Values.keys(), (QList<int>{0}));
}

}  // namespace

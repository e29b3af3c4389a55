// The remote-method client against the loopback server: every value kind both ways, the
// server's errors, credentials, and the failures a user meets (closed port, bad settings).
#include "platform/core/DateUtils.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/rpc/HttpTransport.h"
#include "platform/rpc/SQLConnection.h"
#include "platform/rpc/loopback/FaultyServer.h"
#include "platform/rpc/loopback/LoopbackServer.h"

#include "support/HttpTestServer.h"
#include "support/LoopbackPort.h"
#include "support/ToolRun.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

namespace {

using D = TRpcDirection;
using K = TRpcKind;

// Every kind in and out: the server echoes the inputs back in the out parameters.
const TRpcMethodSignature EchoAll{
    QStringLiteral("TTestMethods"),
    QStringLiteral("EchoAll"),
    {{QStringLiteral("AText"), D::In, K::String},
     {QStringLiteral("AOutText"), D::Out, K::String},
     {QStringLiteral("AInt"), D::In, K::Integer},
     {QStringLiteral("ABig"), D::In, K::Int64},
     {QStringLiteral("AReal"), D::In, K::Double},
     {QStringLiteral("AFlag"), D::In, K::Boolean},
     {QStringLiteral("AWhen"), D::In, K::DateTime},
     {QStringLiteral("Result"), D::ReturnValue, K::Variant}}};
// Used by most tests. Parameter 0 is a variant input, 1 a callback input and 2 the variant result,
// and Command numbers them in that order.
const TRpcMethodSignature Echo{QStringLiteral("TTestMethods"),
                               QStringLiteral("Echo"),
                               {{QStringLiteral("AData"), D::In, K::Variant},
                                {QStringLiteral("ACallback"), D::In, K::Callback},
                                {QStringLiteral("Result"), D::ReturnValue, K::Variant}}};

// Each test gets a fresh loopback server, so the counts of its calls and handshakes start from
// zero.
class RpcTest : public ::testing::Test {
protected:
    // Knows both signatures, so it can take calls to EchoAll and Echo.
    TRpcLoopbackServer Server{{EchoAll, Echo}};

    // Opens over tcp/ip to the loopback server with a 10-second connect timeout. The default user
    // and password are the pair that other tests make the server require. Each successful Open
    // adds one handshake. A settings error leaves this call by exception.
    std::unique_ptr<TSQLConnection> Connect(const QString& user = QStringLiteral("-1"),
                                            const QString& password = QStringLiteral("token"))
    {
        auto c = std::make_unique<TSQLConnection>();
        c->DriverName = QStringLiteral("Datasnap");
        c->SetParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("tcp/ip"));
        c->SetParam(QStringLiteral("HostName"), Server.Host());
        c->SetParam(QStringLiteral("Port"), QString::number(Server.Port()));
        c->SetParam(QStringLiteral("ConnectTimeout"), QStringLiteral("10000"));
        c->SetParam(QStringLiteral("DSAuthenticationUser"), user);
        c->SetParam(QStringLiteral("DSAuthenticationPassword"), password);
        c->Open();
        return c;
    }

    // The command takes its text and parameter list from the signature, so parameter indexes
    // follow declaration order, out and return parameters included: EchoAll's Result is index 7.
    static std::unique_ptr<TDBXCommand> Command(TSQLConnection& c, const TRpcMethodSignature& m)
    {
        auto cmd = c.DBXConnection()->CreateCommand();
        cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
        cmd->Text = m.Text();
        cmd->Prepare(m.Params);
        return cmd;
    }
};

TEST_F(RpcTest, EveryValueKindTravelsBothWays)
{
    auto c = Connect();
    EXPECT_EQ(Server.Handshakes(), 1);
    auto cmd = Command(*c, EchoAll);
    // A leap day just before midnight with 125 milliseconds, to check that the date, the time and
    // the fraction of a second all make the round trip.
    const TDateTime when = EncodeDateTime(2024, 2, 29, 23, 59, 58, 125);
    // Non-ASCII letters, embedded quotes, a euro sign and a newline, to test both escaping and
    // encoding.
    cmd->Parameter(0).SetWideString(QStringLiteral("Peña \"ñ\" €\n"));
    // The smallest 32-bit int, written as -2147483647 - 1 because 2147483648 does not fit in an
    // int literal.
    cmd->Parameter(2).SetInt32(-2147483647 - 1);
    cmd->Parameter(3).SetInt64(7501234567890123LL);
    // -1234.0625 is exact in binary (0.0625 is 1/16), so exact double equality can hold after the
    // trip.
    cmd->Parameter(4).SetDouble(-1234.0625);
    cmd->Parameter(5).SetBoolean(true);
    cmd->Parameter(6).SetDateTime(when);
    // Scripts EchoAll's reply: no error text, no forced HTTP status (the slots that the failure
    // cases fill), then the out value and the result in order. The explicit length 3 keeps the
    // leading NUL byte.
    Server.Answer(QStringLiteral("EchoAll"), {QString(), 0, {QStringLiteral("vuelta ñ"), QByteArray("\x00\xff\x10", 3)}});
    cmd->ExecuteUpdate();

    const QList<TRpcRecordedCall> calls = Server.Calls();
    ASSERT_EQ(calls.size(), 1);
    const TRpcRecordedCall& call = calls[0];
    EXPECT_EQ(call.ClassName, QStringLiteral("TTestMethods"));
    EXPECT_EQ(call.Method, QStringLiteral("EchoAll"));
    EXPECT_EQ(call.User, QStringLiteral("-1"));
    EXPECT_EQ(call.Password, QStringLiteral("token"));
    // The inputs sit at their declaration ordinals; the out parameter's ordinal holds nothing.
    EXPECT_EQ(call.Values.keys(), (QList<int>{0, 2, 3, 4, 5, 6}));
    EXPECT_EQ(call.Values[0].ToString(), QStringLiteral("Peña \"ñ\" €\n"));
    EXPECT_EQ(call.Values[2].ToInt(), -2147483647 - 1);
    EXPECT_EQ(call.Values[3].ToInt64(), 7501234567890123LL);
    EXPECT_DOUBLE_EQ(call.Values[4].ToDouble(), -1234.0625);
    EXPECT_TRUE(call.Values[5].ToBool());
    // A tolerance of 1e-9 days is 86.4 microseconds, finer than the 125 ms that must survive.
    EXPECT_NEAR(call.Values[6].ToDateTime().Val, when.Val, 1e-9);

    EXPECT_EQ(cmd->Parameter(1).GetWideString(), QStringLiteral("vuelta ñ"));
    EXPECT_EQ(cmd->Parameter(7).AsVariant().RawBytes(), QByteArray("\x00\xff\x10", 3));
    // A value of another kind is refused by the parameter, not passed on.
    EXPECT_THROW(cmd->Parameter(2).SetWideString(QStringLiteral("1")), ERpcError);
    EXPECT_THROW(cmd->Parameter(1).GetInt32(), ERpcError);
    EXPECT_THROW(cmd->Parameter(8), ERpcError);

    // A second call clears what the first one answered.
    cmd->ExecuteUpdate();
    EXPECT_TRUE(cmd->Parameter(1).GetWideString().isEmpty());
    EXPECT_TRUE(cmd->Parameter(7).AsVariant().IsNull());
    // Running the same command twice must not prepare it a second time.
    EXPECT_EQ(c->DBXConnection()->CommandsPrepared(), 1);
}

TEST_F(RpcTest, ADataPacketTravelsAsTheBinaryPacketBytes)
{
    TClientDataSet ds;
    ds.FieldDefs().Add(QStringLiteral("Codigo"), ftString, 20);
    ds.FieldDefs().Add(QStringLiteral("Precio"), ftFloat);
    ds.CreateDataSet();
    // One record of a string code and a float price, packed into the bytes sent below.
    ds.AppendRecord({QStringLiteral("7501234567890"), 12.5});
    const QByteArray packet = BinaryPacketFromDataSet(ds);

    auto c = Connect();
    auto cmd = Command(*c, Echo);
    cmd->Parameter(0).SetAsVariant(packet);
    // A null callback is allowed and goes out as an empty value.
    cmd->Parameter(1).SetCallbackValue(nullptr);
    cmd->ExecuteUpdate();
    // value(0) gives an empty call when nothing was recorded, so the checks below fail instead of
    // indexing out of range.
    const TRpcRecordedCall call = Server.Calls().value(0);
    EXPECT_EQ(call.Values[0].RawBytes(), packet);
    EXPECT_TRUE(call.Values[1].IsNull());
    // Packet decodes the received bytes back into a data set, which shows the bytes were not
    // changed on the way.
    auto received = call.Packet(0);
    ASSERT_TRUE(received);
    EXPECT_EQ(received->RecordCount(), 1);
    EXPECT_EQ(received->FieldByName(QStringLiteral("Codigo"))->AsString(), QStringLiteral("7501234567890"));

    // A callback cannot travel over HTTP: refused before anything is sent.
    TDBXCallback callback;
    // A real callback object, unlike the null one above, must make the call throw before any
    // request is made, so the server's count stays at 1.
    cmd->Parameter(1).SetCallbackValue(&callback);
    EXPECT_THROW(cmd->ExecuteUpdate(), ERpcError);
    EXPECT_EQ(Server.Calls().size(), 1);
}

TEST_F(RpcTest, FailuresOfTheCallReachTheCallerWithAClearMessage)
{
    auto c = Connect();
    auto cmd = Command(*c, Echo);
    // A server error text that must come back to the caller character for character, accented
    // letter included.
    const QString rule = QStringLiteral("#BRE#{\"code\":\"5\",\"message\":\"Artículo duplicado\"}");
    struct TCase {
        const char* Name;
        TRpcAnswer Answer;
        QString Expected;  // the whole message, or its start when Prefix
        bool Prefix;
        // Unknown marks the cases expected to throw ERpcOutcomeUnknown rather than a plain
        // ERpcError.
        bool Unknown;      // the server may have done the call
    } cases[] = {
        {"server error, message unchanged", {rule, 0, {}}, rule, false, false},
        {"a request the server refuses", {QString(), 404, {}}, QStringLiteral("The central server at 127.0.0.1:"), true, false},
        // A failure without the server's word, after the whole call went out.
        {"plain HTTP failure", {QString(), 502, {}}, QStringLiteral("TTestMethods.Echo was sent whole to the central server at "),
         true, true},
    };
    // Each case re-scripts Echo's reply on the same prepared command.
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        Server.Answer(QStringLiteral("Echo"), t.Answer);
        try {
            cmd->ExecuteUpdate();
            ADD_FAILURE() << "no error";
        } catch (const ERpcError& e) {
            // The dynamic_cast tells ERpcOutcomeUnknown from the other ERpcError kinds; only the
            // 502 case, which has no error text from the server, expects it.
            EXPECT_EQ(dynamic_cast<const ERpcOutcomeUnknown*>(&e) != nullptr, t.Unknown) << qPrintable(e.Message());
            if (t.Prefix)
                EXPECT_TRUE(e.Message().startsWith(t.Expected)) << qPrintable(e.Message());
            else
                EXPECT_EQ(e.Message(), t.Expected);
        }
    }
    // The command stays prepared and works again afterwards.
    EXPECT_NO_THROW(cmd->ExecuteUpdate());

    // An answer with the wrong number of values is refused.
    auto wrong = c->DBXConnection()->CreateCommand();
    wrong->CommandType = QStringLiteral("DataSnap.ServerMethod");
    wrong->Text = Echo.Text();
    wrong->Prepare({Echo.Params[0], Echo.Params[1], {QStringLiteral("AExtra"), D::Out, K::String}, Echo.Params[2]});
    try {
        wrong->ExecuteUpdate();
        ADD_FAILURE() << "no error";
    } catch (const ERpcError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("with 1 values where 2 were expected"))) << qPrintable(e.Message());
    }
}

TEST_F(RpcTest, OpeningRefusesWhatCannotWork)
{
    // A port where nothing listens.
    const int closedPort = ClosedPort();
    // From now on any other user or password is refused, which is what the wrong-token case relies
    // on.
    Server.RequireCredentials(QStringLiteral("-1"), QStringLiteral("token"));
    struct TCase {
        const char* Name;
        QString Driver, Protocol, Host, Port, Password;
        QString Expected;
    } cases[] = {
        {"closed port", QStringLiteral("Datasnap"), QStringLiteral("tcp/ip"), QStringLiteral("127.0.0.1"),
         QString::number(closedPort), QStringLiteral("token"),
         QStringLiteral("Cannot reach the central server at 127.0.0.1:%1").arg(closedPort)},
        {"wrong token", QStringLiteral("Datasnap"), QStringLiteral("tcp/ip"), QStringLiteral("127.0.0.1"),
         QString::number(Server.Port()), QStringLiteral("otro"), QStringLiteral("refused the credentials (HTTP 401)")},
        {"empty host", QStringLiteral("Datasnap"), QStringLiteral("tcp/ip"), QString(), QStringLiteral("211"),
         QStringLiteral("token"), QStringLiteral("The central server's host name is empty")},
        {"port not a number", QStringLiteral("Datasnap"), QStringLiteral("tcp/ip"), QStringLiteral("localhost"),
         QStringLiteral("21x"), QStringLiteral("token"), QStringLiteral("port \"21x\" is not a port number")},
        {"unknown driver", QStringLiteral("MySQL"), QStringLiteral("tcp/ip"), QStringLiteral("localhost"),
         QStringLiteral("211"), QStringLiteral("token"), QStringLiteral("Unknown driver \"MySQL\"")},
        {"unknown protocol", QStringLiteral("Datasnap"), QStringLiteral("pigeon"), QStringLiteral("localhost"),
         QStringLiteral("211"), QStringLiteral("token"), QStringLiteral("protocol \"pigeon\" is not supported")},
    };
    // Each case changes one setting from a working one: driver, protocol, host, port or password.
    // The port 211 is only a valid number where the host or driver is what fails.
    for (const TCase& t : cases) {
        SCOPED_TRACE(t.Name);
        TSQLConnection c;
        c.DriverName = t.Driver;
        c.SetParam(QStringLiteral("CommunicationProtocol"), t.Protocol);
        c.SetParam(QStringLiteral("HostName"), t.Host);
        c.SetParam(QStringLiteral("Port"), t.Port);
        c.SetParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("-1"));
        c.SetParam(QStringLiteral("DSAuthenticationPassword"), t.Password);
        try {
            c.Open();
            ADD_FAILURE() << "opened";
        } catch (const ERpcError& e) {
            EXPECT_TRUE(e.Message().contains(t.Expected)) << qPrintable(e.Message());
        }
        // A failed Open leaves the connection closed, and asking it for its DBX connection throws
        // instead of returning nothing.
        EXPECT_FALSE(c.Connected());
        EXPECT_THROW(c.DBXConnection(), ERpcError);
    }
    // No case completed a handshake, not even the wrong token, which reached the server; the one
    // good Connect afterwards brings the count to 1.
    EXPECT_EQ(Server.Handshakes(), 0);
    EXPECT_NO_THROW(Connect());
    EXPECT_EQ(Server.Handshakes(), 1);
}

// A stand-in server whose answers nest deeply: a clear error, not a crash, whether the nesting
// sits in the result or in the error it reports; a plain answer still works.
TEST(RpcAnswers, DeepNestingIsRefused)
{
    // Depth d gives d opening brackets and then d closing ones: nested(3) is "[[[]]]".
    auto nested = [](int depth) { return QByteArray(depth, '[') + QByteArray(depth, ']'); };
    const struct {
        const char* Name;
        QByteArray Body;
        const char* Expected;
    } cases[] = {
        {"65,000 arrays in the result", "{\"result\":[" + nested(65000) + "]}", "nested deeper than"},
        {"65,000 arrays in the error", "{\"error\":" + nested(65000) + "}", "nested deeper than"},
        {"65,000 objects", QByteArray("{\"a\":").repeated(65000) + "1" + QByteArray(65000, '}'), "nested deeper than"},
        {"a shallow answer of the wrong kind", "{\"result\":[[[1]]]}", "is not a value of kind"},
    };
    // The result must be a String, so any array in its place is the wrong kind.
    const TRpcMethodSignature text{QStringLiteral("TTestMethods"), QStringLiteral("Text"),
                                   {{QStringLiteral("Result"), D::ReturnValue, K::String}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        THttpTestServer server;
        // Two scripted answers for any path: this one for the opening check, the case's body for
        // the call.
        TScriptedAnswer platform;
        platform.ContentType = "application/json";
        platform.Body = "{\"result\":[\"DataSnap\"]}";
        server.Answer(QStringLiteral("*"), platform);
        TScriptedAnswer answer;
        answer.ContentType = "application/json";
        answer.Body = c.Body;
        server.Answer(QStringLiteral("*"), answer);
        TSQLConnection conn;
        conn.DriverName = QStringLiteral("Datasnap");
        // Plain http with no credentials, since this server checks none.
        conn.SetParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("http"));
        conn.SetParam(QStringLiteral("HostName"), QStringLiteral("127.0.0.1"));
        conn.SetParam(QStringLiteral("Port"), QString::number(server.Port()));
        conn.SetParam(QStringLiteral("ConnectTimeout"), QStringLiteral("10000"));
        // Open must pass on the first answer, or the case never reaches the deep body.
        conn.Open();
        auto cmd = conn.DBXConnection()->CreateCommand();
        cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
        cmd->Text = text.Text();
        cmd->Prepare(text.Params);
        try {
            cmd->ExecuteUpdate();
            ADD_FAILURE() << "no error";
        } catch (const ERpcError& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromLatin1(c.Expected))) << qPrintable(e.Message());
        }
    }
}

// A transport's connection to the stand-in, opened as the import opens it: the connection
// check first, on a connection libcurl keeps, then the call.
std::unique_ptr<TDBXConnection> OpenTo(int port, int callTimeoutMs = 0, qint64 maxAnswer = kRpcMaxAnswerBytes)
{
    // Builds the transport directly, as the import opens it. The transport's Open makes the
    // connection check, and TDBXConnection then takes ownership of the transport.
    TRpcConnectionParams p;
    p.Protocol = QStringLiteral("tcp/ip");
    p.HostName = QStringLiteral("127.0.0.1");
    p.Port = port;
    p.User = QStringLiteral("-1");
    p.Password = QStringLiteral("token");
    p.CommunicationTimeoutMs = callTimeoutMs;
    // The largest answer taken before the call is given up; one case lowers it to 4 MiB so an
    // endless answer is cut off soon.
    p.MaxAnswerBytes = maxAnswer;
    auto transport = std::make_unique<TRpcHttpTransport>(p);
    transport->Open();
    return std::make_unique<TDBXConnection>(std::move(transport));
}

// A call is sent once, whatever becomes of its answer: the stand-in counts one call, and the
// caller learns that the server may have done it (naming the call), not that it could not reach
// the server. A server gone before the call is a plain failure to reach it: nothing went out.
TEST(RpcFaults, ACallIsSentOnceAndALostAnswerIsAnUnknownOutcome)
{
    const struct {
        const char* Name;
        TRpcFaultyServer::TMode Mode;
        int CallTimeoutMs;
        qint64 MaxAnswer;
        // The cases differ in how the server fails after receiving the whole call; each must come
        // out as an unknown outcome.
        const char* Why;  // in the message, after the call's name
    } cases[] = {
        {"dropped after the body", TRpcFaultyServer::DropAfterBody, 0, kRpcMaxAnswerBytes, "its answer was lost"},
        {"never answers", TRpcFaultyServer::NeverAnswer, 1500, kRpcMaxAnswerBytes, "its answer was lost"},
        {"an answer without end", TRpcFaultyServer::EndlessAnswer, 0, qint64(4) << 20, "answered with more than 4 MiB"},
        {"an answer of 10 GiB", TRpcFaultyServer::HugeAnswer, 0, kRpcMaxAnswerBytes, "answered with more than 1024 MiB"},
        // "200 OK" with a page that is no answer, a proxy's time-out: the server may have done it.
        {"a page that is no answer", TRpcFaultyServer::GarbageAnswer, 0, kRpcMaxAnswerBytes,
         "its answer cannot be read (The central server at 127.0.0.1:"},
        {"a gateway's time-out", TRpcFaultyServer::GatewayTimeout, 0, kRpcMaxAnswerBytes, "answered HTTP 504"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TRpcFaultyServer server(c.Mode);
        auto connection = OpenTo(server.Port(), c.CallTimeoutMs, c.MaxAnswer);
        // The check at open makes one handshake on each fresh server.
        EXPECT_EQ(server.Handshakes(), 1);
        auto cmd = connection->CreateCommand();
        cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
        cmd->Text = Echo.Text();
        cmd->Prepare(Echo.Params);
        // Only the first input is set; the callback stays unset and goes out as null, as the body
        // check below shows.
        cmd->Parameter(0).SetAsVariant(QStringLiteral("datos"));
        try {
            cmd->ExecuteUpdate();
            ADD_FAILURE() << "no error";
        } catch (const ERpcOutcomeUnknown& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("TTestMethods.Echo"))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().contains(QLatin1String(c.Why))) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().endsWith(QStringLiteral("outcome unknown: check the server before sending again")))
                << qPrintable(e.Message());
        } catch (const ERpcError& e) {
            ADD_FAILURE() << "not an unknown outcome: " << qPrintable(e.Message());
        }
        const QList<QByteArray> calls = server.Calls();
        ASSERT_EQ(calls.size(), 1);
        // The server recorded exactly one request. The method name sits URL-encoded in quotes
        // (%22) in the path, and the body is the JSON parameter list with the null callback.
        EXPECT_TRUE(calls[0].startsWith("POST /datasnap/rest/TTestMethods/%22Echo%22 ")) << calls[0].constData();
        EXPECT_TRUE(calls[0].endsWith("{\"_parameters\":[\"datos\",null]}")) << calls[0].constData();
    }

    // The connection reset while the body goes out (here 16 MiB, more than the sockets hold): the
    // server has no call to do, so it is a plain failure and safe to send again.
    {
        // The server cuts the connection while the body is still coming in.
        TRpcFaultyServer cut(TRpcFaultyServer::DropDuringBody);
        auto connection = OpenTo(cut.Port());
        auto cmd = connection->CreateCommand();
        cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
        cmd->Text = Echo.Text();
        cmd->Prepare(Echo.Params);
        // 16 << 20 is 16,777,216 characters, so the request is still being written when the cut
        // comes.
        cmd->Parameter(0).SetAsVariant(QString(16 << 20, u'x'));
        try {
            cmd->ExecuteUpdate();
            ADD_FAILURE() << "no error";
        } catch (const ERpcOutcomeUnknown& e) {
            ADD_FAILURE() << "an unknown outcome for a call cut short: " << qPrintable(e.Message());
        } catch (const ERpcError& e) {
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:"))) << qPrintable(e.Message());
        }
        // One call was started and cut, and none arrived whole, so the server had nothing to do.
        EXPECT_EQ(cut.CutCalls(), 1);
        EXPECT_TRUE(cut.Calls().isEmpty());
    }

    // The server gone between the check and the call: nothing went out, so it is safe to send again.
    auto server = std::make_unique<TRpcFaultyServer>(TRpcFaultyServer::DropAfterBody);
    // Open succeeds while the server is up; destroying it then leaves nothing listening when the
    // call is sent.
    auto connection = OpenTo(server->Port());
    server.reset();
    auto cmd = connection->CreateCommand();
    cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
    cmd->Text = Echo.Text();
    cmd->Prepare(Echo.Params);
    try {
        cmd->ExecuteUpdate();
        ADD_FAILURE() << "no error";
    } catch (const ERpcOutcomeUnknown& e) {
        ADD_FAILURE() << "an unknown outcome for a call that never went out: " << qPrintable(e.Message());
    } catch (const ERpcError& e) {
        EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:"))) << qPrintable(e.Message());
    }
}

// The access token goes over https when the connection asks for it; the server's certificate is
// verified against the trust anchors given (here the test's own self-signed certificate), and a
// server the anchors do not vouch for is refused before anything is sent.
TEST(RpcHttps, ACallGoesOverHttpsToAServerOfTheGivenTrustAnchors)
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("central.pem"));
    const QString key = dir.filePath(QStringLiteral("central.key"));
    const TToolResult made = RunTool(QStringLiteral("openssl"),
                                     {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                                      QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                                      QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"),
                                      QStringLiteral("subjectAltName=IP:127.0.0.1")});
    ASSERT_EQ(made.ExitCode, 0) << "openssl cannot make the test's certificate: " << made.Err.constData();
    // This server speaks TLS with the new certificate and key.
    TRpcLoopbackServer server({Echo}, 0, {cert, key});
    server.RequireCredentials(QStringLiteral("-1"), QStringLiteral("token"));

    // CAFile is set only when one is given, so an empty caFile leaves the connection to the
    // system's trust store.
    auto connect = [&](const QString& protocol, const QString& caFile) {
        auto c = std::make_unique<TSQLConnection>();
        c->DriverName = QStringLiteral("Datasnap");
        c->SetParam(QStringLiteral("CommunicationProtocol"), protocol);
        c->SetParam(QStringLiteral("HostName"), server.Host());
        c->SetParam(QStringLiteral("Port"), QString::number(server.Port()));
        c->SetParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("-1"));
        c->SetParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("token"));
        if (!caFile.isEmpty())
            c->SetParam(QStringLiteral("CAFile"), caFile);
        c->Open();
        return c;
    };
    // The certificate serves as its own trust anchor, so the TLS check passes and the token
    // reaches the server.
    auto c = connect(QStringLiteral("https"), cert);
    auto cmd = c->DBXConnection()->CreateCommand();
    cmd->CommandType = QStringLiteral("DataSnap.ServerMethod");
    cmd->Text = Echo.Text();
    cmd->Prepare(Echo.Params);
    cmd->Parameter(0).SetAsVariant(QStringLiteral("por https"));
    cmd->ExecuteUpdate();
    ASSERT_EQ(server.Calls().size(), 1);
    EXPECT_EQ(server.Calls()[0].Values[0].ToString(), QStringLiteral("por https"));
    EXPECT_EQ(server.Calls()[0].Password, QStringLiteral("token"));

    // The system's store does not know the test's certificate; plain http does not speak to it.
    for (const auto& [protocol, caFile] : {std::pair{QStringLiteral("https"), QString()}, std::pair{QStringLiteral("http"), cert}}) {
        SCOPED_TRACE(protocol.toStdString());
        EXPECT_THROW(connect(protocol, caFile), ERpcError);
    }
    // Neither refused attempt counts as a handshake or a call.
    EXPECT_EQ(server.Handshakes(), 1);
    EXPECT_EQ(server.Calls().size(), 1);
}

// A certificate that the trusted authority signed but that has expired, or that names another
// host: refused before the token goes out.
TEST(RpcHttps, AnExpiredCertificateOrOneForAnotherHostIsRefused)
{
    QTemporaryDir dir;
    // Runs openssl in the temporary directory, so relative names in arguments and in the config
    // resolve there. A failure is recorded with openssl's stderr, but the test goes on.
    auto openssl = [&](const QStringList& arguments) {
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(QStringLiteral("openssl"), arguments);
        const bool done = p.waitForFinished(60000);
        EXPECT_TRUE(done && p.exitCode() == 0) << "openssl " << qPrintable(arguments.join(u' ')) << ": "
                                                << p.readAllStandardError().constData();
    };
    // The self-signed authority that the client will trust through CAFile.
    openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"),
             QStringLiteral("-nodes"), QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
             QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
             QStringLiteral("/CN=Autoridad de pruebas")});
    // The smallest layout that openssl ca needs: a directory for issued certificates, an empty
    // index and a serial file.
    QDir(dir.path()).mkdir(QStringLiteral("issued"));
    QFile::copy(QStringLiteral("/dev/null"), dir.filePath(QStringLiteral("index.txt")));
    {
        QFile serial(dir.filePath(QStringLiteral("serial")));
        // "01\n" is three bytes, so a short write fails the assertion.
        ASSERT_TRUE(serial.open(QIODevice::WriteOnly) && serial.write("01\n") == 3);
        QFile config(dir.filePath(QStringLiteral("ca.cnf")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // copy_extensions=copy carries each request's subjectAltName into the certificate;
        // unique_subject=no lets every case reuse the subject /CN=central.
        config.write("[ca]\ndefault_ca=d\n[d]\ndir=.\ndatabase=./index.txt\nnew_certs_dir=./issued\nserial=./serial\n"
                     "default_md=sha256\nunique_subject=no\npolicy=p\ncopy_extensions=copy\n[p]\ncommonName=supplied\n");
    }
    // Each certificate: its name, its subject's address, and the days it is valid.
    const struct {
        const char* Name;
        const char* Address;
        const char* Start;
        const char* End;
    } cases[] = {
        {"valid", "IP:127.0.0.1", nullptr, nullptr},
        {"expired", "IP:127.0.0.1", "20200101000000Z", "20200102000000Z"},
        {"another host", "DNS:central.example.com", nullptr, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // "another host" becomes "another-host", so the file names carry no spaces.
        const QString name = QString::fromLatin1(c.Name).replace(u' ', u'-');
        openssl({QStringLiteral("req"), QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-nodes"),
                 QStringLiteral("-keyout"), name + QStringLiteral(".key"), QStringLiteral("-out"), name + QStringLiteral(".csr"),
                 QStringLiteral("-subj"), QStringLiteral("/CN=central"), QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=") + QLatin1String(c.Address)});
        QStringList sign{QStringLiteral("ca"), QStringLiteral("-batch"), QStringLiteral("-config"), QStringLiteral("ca.cnf"),
                         QStringLiteral("-cert"), QStringLiteral("ca.pem"), QStringLiteral("-keyfile"), QStringLiteral("ca.key"),
                         QStringLiteral("-in"), name + QStringLiteral(".csr"), QStringLiteral("-out"), name + QStringLiteral(".pem")};
        // The expired case gets explicit past start and end dates; the others are valid for two
        // days from now.
        if (c.Start)
            sign << QStringLiteral("-startdate") << QLatin1String(c.Start) << QStringLiteral("-enddate") << QLatin1String(c.End);
        else
            sign << QStringLiteral("-days") << QStringLiteral("2");
        openssl(sign);
        // The expectations inside the helper do not stop the test, so a missing certificate is
        // caught here before the server tries to load it.
        ASSERT_TRUE(QFile::exists(dir.filePath(name + QStringLiteral(".pem")))) << "openssl made no certificate";

        // Each certificate is served by its own server, signed by the same authority.
        TRpcLoopbackServer server({Echo}, 0, {dir.filePath(name + QStringLiteral(".pem")), dir.filePath(name + QStringLiteral(".key"))});
        server.RequireCredentials(QStringLiteral("-1"), QStringLiteral("token"));
        TSQLConnection conn;
        conn.DriverName = QStringLiteral("Datasnap");
        conn.SetParam(QStringLiteral("CommunicationProtocol"), QStringLiteral("https"));
        conn.SetParam(QStringLiteral("HostName"), server.Host());
        conn.SetParam(QStringLiteral("Port"), QString::number(server.Port()));
        conn.SetParam(QStringLiteral("DSAuthenticationUser"), QStringLiteral("-1"));
        conn.SetParam(QStringLiteral("DSAuthenticationPassword"), QStringLiteral("token"));
        conn.SetParam(QStringLiteral("CAFile"), dir.filePath(QStringLiteral("ca.pem")));
        const bool valid = c.Start == nullptr && QLatin1String(c.Address).startsWith(QLatin1String("IP:"));
        try {
            conn.Open();
            EXPECT_TRUE(valid) << "opened";
        } catch (const ERpcError& e) {
            EXPECT_FALSE(valid) << qPrintable(e.Message());
            EXPECT_TRUE(e.Message().startsWith(QStringLiteral("Cannot reach the central server at 127.0.0.1:"))) << qPrintable(e.Message());
        }
        // Refused certificates fail during TLS, before any handshake request, so the count stays
        // 0.
        EXPECT_EQ(server.Handshakes(), valid ? 1 : 0);
    }
}

}  // namespace

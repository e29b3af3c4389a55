// The loopback central server as a program: serves the remote methods on 127.0.0.1 until it is
// ended (SIGINT, SIGTERM) and writes each call as one JSON line on standard output.
#include "platform/core/Format.h"
#include "platform/dataset/BinaryPacket.h"
#include "platform/rpc/loopback/LoopbackServer.h"
#include "workbench/servermethods/ServerMethods.h"

#include <QCoreApplication>
#include <QThread>

#include <nlohmann/json.hpp>

#include <csignal>
#include <cstdio>
#include <mutex>

namespace {

volatile std::sig_atomic_t Stop = 0;

void OnSignal(int)
{
    Stop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    PinNumericLocale();
    const int port = argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 0;
    TRpcLoopbackServer server(TQTVServerMethodsClient::Signatures(), port);
    if (argc > 2)
        server.RequireCredentials(QStringLiteral("-1"), QString::fromLocal8Bit(argv[2]));
    std::mutex out;
    server.SetOnCall([&](const TRpcRecordedCall& call) {
        nlohmann::ordered_json line;
        line["method"] = call.Method.toStdString();
        line["user"] = call.User.toStdString();
        nlohmann::ordered_json values = nlohmann::ordered_json::object();
        for (auto it = call.Values.constBegin(); it != call.Values.constEnd(); ++it) {
            const Variant& v = it.value();
            const std::string key = std::to_string(it.key());
            if (v.IsBytes() && IsBinaryPacket(v.RawBytes()))
                values[key] = {{"packet", QString::fromUtf8(BinaryPacketToXml(v.RawBytes())).toStdString()}};
            else if (v.IsBytes())
                values[key] = {{"bytes", v.RawBytes().toHex().toStdString()}};
            else if (v.IsNullOrEmpty())
                values[key] = nullptr;
            else
                values[key] = v.ToString().toStdString();
        }
        line["values"] = values;
        std::lock_guard<std::mutex> guard(out);
        std::printf("%s\n", line.dump().c_str());
        std::fflush(stdout);
    });
    std::fprintf(stderr, "listening on %s:%d\n", qPrintable(server.Host()), server.Port());
    std::signal(SIGINT, OnSignal);
    std::signal(SIGTERM, OnSignal);
    while (!Stop)
        QThread::msleep(50);
    return 0;
}

// The engine's import of converters and controllers from the access-control server.
#include "ServerImport.h"

#include "CertPinStore.h"
#include "SearchWorkers.h"
#include "SoapHttpClient.h"
#include "ServerEngine.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <map>

TControllerDict ControllerRecordsFromDrivers(const std::vector<LDriverFullInfo> &drivers, const TConverterQuery &query)
{
    std::map<QString, TConvData> converters;
    TControllerDict controllers;
    for (const LDriverFullInfo &d : drivers) {
        const QString type = d.DriverType.value();
        if (type == QLatin1String(imp::ConverterDriverType)) {
            for (const LResourcePropertyValue &p : d.Properties) {
                if (p.PropertyName.value() != QLatin1String(imp::IpAddressProperty))
                    continue;
                TConvData conv;
                conv.Ip = p.Value.value();
                conv.MAC = query(conv.Ip);
                converters[d.Id] = conv;
                break;
            }
        }
        if (type.contains(QLatin1String(imp::ControllerDriverMark))) {
            TControllerData rec = controllers[d.Id];
            for (const LResourcePropertyValue &p : d.Properties) {
                const QString name = p.PropertyName.value();
                if (name == QLatin1String(imp::HardwareNameProperty))
                    rec.ContrName_HW = p.Value.value();
                if (name == QLatin1String(imp::BusAddressProperty))
                    rec.BusAdr = p.Value.value();
            }
            if (d.Name_.hasValue())
                rec.ContrName = d.Name_.text;
            // Until every converter is known, ConvId holds the parent's driver Id.
            rec.ConvId = d.ParentId.value();
            controllers[d.Id] = rec;
        }
    }
    for (auto &[id, rec] : controllers) {
        const auto conv = converters.find(rec.ConvId);
        rec.Ip = conv != converters.end() ? conv->second.Ip : QString();
        rec.ConvId = conv != converters.end() ? conv->second.MAC : QString();
    }
    return controllers;
}

bool TZvServerEngine::GetDataFromServer_All(const QString &Ip, const QString &login, const QString &pass,
                                            TControllerDict &Data)
{
    auto client = std::make_unique<TSoapHttpClient>();
    client->ConnectTimeout = FSoapConnectTimeOut;
    client->ReceiveTimeout = FSoapReceiveTimeOut;
    const std::unique_ptr<Security> security = MakeSecurity(login, pass);

    if (Ip.isEmpty()) {
        WriteLog(QStringLiteral("Адрес сервера ZV не может быть пустым"));
        return false;
    }
    if (login.isEmpty()) {
        WriteLog(QStringLiteral("Логин пользователя ZV не может быть пустым"));
        return false;
    }

    FRefusedCert.clear();
    client->TrustedCertificates = TCertPinStore(FCertPinFile).Pins(Ip);
    for (const QString &extra : FTrustedCerts)
        if (const QString fp = NormalizeFingerprint(extra); !fp.isEmpty())
            client->TrustedCertificates << fp;
    TSoapHttpClient *transport = client.get();
    const std::unique_ptr<ILNetworkService> service = GetNetworkServiceProxy(ServiceUrl(Ip), std::move(client));

    const auto call = [&](auto &&invoke) {
        security->FTimestamp->Stamp();
        transport->AddHeader(security.get());
        return invoke();
    };

    // The connection test: the database version.
    try {
        const std::optional<VariableInfo> version =
            call([&] { return service->GetVariable(QLatin1String(imp::VersionVariable)); });
        if (!version || !version->Value.hasValue())
            throw ESoapError(QStringLiteral("в ответе нет значения переменной Version"));
        WriteLog(QStringLiteral("Версия БД ") + version->Value.text);
    } catch (const ESoapError &e) {
        if (!transport->RefusedCertificate.isEmpty()) {
            // Not the end of the import yet: the caller may ask the operator whether to
            // trust the certificate, and ends the import itself when not.
            FRefusedCert = transport->RefusedCertificate;
            WriteLog(QStringLiteral("Сертификат сервера не прошёл проверку: %1. Отпечаток SHA-256: %2")
                         .arg(transport->RefusedCertificateErrors, FingerprintDisplay(FRefusedCert)));
            WriteLog(QString::fromUtf8(zv::msg::CertNotTrusted));
            return false;
        }
        if (FNeedLog)
            WriteLog(e.Text);
        WriteLog(QString::fromUtf8(zv::msg::ConnectionFailed));
        return false;
    }

    const std::vector<LNetInfo> nets = call([&] { return service->GetAllNets(); });
    if (nets.empty()) {
        // Without a network there is no device tree to walk.
        if (FNeedLog)
            WriteLog(QStringLiteral("Сервер не сообщил ни одной сети"));
        WriteLog(QString::fromUtf8(zv::msg::ConnectionFailed));
        return false;
    }
    const std::vector<LServerInfo> servers = call([&] { return service->GetNetServers(nets.front().Id); });
    QString serverId;
    for (const LServerInfo &s : servers) {
        if (s.ServerType_ == ServerType::DeviceServer) {
            serverId = s.Id;
            break;
        }
    }
    const std::vector<LDriverFullInfo> drivers =
        call([&] { return service->GetServerDriversFullInfo(serverId, std::nullopt); });

    // The converters are asked up to FSearchWorkers at once: a first walk lists the
    // queries in the order they are met, the answers are gathered, and the real walk
    // takes them in that order.
    QStringList queries;
    ControllerRecordsFromDrivers(drivers, [&queries](const QString &ip) {
        queries << ip;
        return QString();
    });
    std::vector<QString> answers(static_cast<size_t>(queries.size()));
    const std::vector<std::vector<int>> groups = GroupByAddress(queries);
    RunLanWorkers(
        *this, static_cast<int>(groups.size()),
        [&](TZvDiscoveryEngine &engine, int g) {
            for (const int i : groups[static_cast<size_t>(g)]) {
                TControllerDict found;
                engine.QueryLanDevice(queries[i], found);
                answers[static_cast<size_t>(i)] = found.empty() ? QString() : found.begin()->first;
            }
        },
        {});
    size_t asked = 0;
    const TControllerDict records = ControllerRecordsFromDrivers(drivers, [&](const QString &) {
        return asked < answers.size() ? answers[asked++] : QString();
    });
    for (const auto &[id, rec] : records) {
        // A bus address is one byte and never 0: anything else would reach another
        // controller once cut to a byte.
        bool ok = true;
        const int bus = rec.BusAdr.toInt(&ok);
        if (!rec.BusAdr.isEmpty() && (!ok || bus < zv::MinBusAdr || bus > zv::MaxBusAdr)) {
            WriteLog(QStringLiteral("Контроллер %1 пропущен: адрес на шине \"%2\" вне 1..255")
                         .arg(rec.ContrName.isEmpty() ? id : rec.ContrName, rec.BusAdr));
            continue;
        }
        Data[id] = rec;
    }
    return true;
}

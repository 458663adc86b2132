// The engine's import of converters and controllers from the access-control server.
#include "ServerImport.h"

#include "BusTarget.h"
#include "CertPinStore.h"
#include "SearchWorkers.h"
#include "SoapHttpClient.h"
#include "StatusTexts.h"
#include "ServerEngine.h"
#include "ZvControllerBootDeff.h"
#include "Messages.h"

#include <map>

void TDriverWalk::Take(const LDriverFullInfo &d)
{
    const QString type = d.DriverType.value();
    if (type == QLatin1String(imp::ConverterDriverType)) {
        for (const LResourcePropertyValue &p : d.Properties) {
            if (p.PropertyName.value() != QLatin1String(imp::IpAddressProperty))
                continue;
            // Read here once: a converter whose address is not one is not asked, and its
            // controllers are listed without an address.
            const QString text = p.Value.value();
            if (const std::optional<TIpv4> ip = TIpv4::Parse(text)) {
                FConverters[d.Id] = TConverter{ip, static_cast<qsizetype>(FQueries.size())};
                FQueries.push_back(*ip);
                FBadAddress.erase(d.Id);
            } else {
                FConverters[d.Id] = TConverter{std::nullopt, -1};
                FBadAddress[d.Id] = text;
            }
            break;
        }
    }
    if (type.contains(QLatin1String(imp::ControllerDriverMark))) {
        TControllerData &rec = FControllers[d.Id];
        for (const LResourcePropertyValue &p : d.Properties) {
            const QString name = p.PropertyName.value();
            if (name == QLatin1String(imp::HardwareNameProperty))
                rec.ContrName_HW = p.Value.value();
            if (name == QLatin1String(imp::BusAddressProperty)) {
                // Read here once; a controller without the property (or with an empty one) has none.
                const QString text = p.Value.value();
                const std::optional<uint8_t> bus = ParseBusAddress(text);
                rec.BusAdr = bus.value_or(0);
                if (bus || text.isEmpty())
                    FBadBus.erase(d.Id);
                else
                    FBadBus[d.Id] = text;
            }
        }
        if (d.Name_.hasValue())
            rec.ContrName = d.Name_.text;
        rec.ConvId = d.ParentId.value();
    }
}

TControllerDict TDriverWalk::Finish(const std::vector<QString> &answers)
{
    TControllerDict out = std::move(FControllers);
    FControllers.clear();
    FRefused.clear();
    for (const auto &[id, text] : FBadBus) {
        // A bus address is one byte and never 0: anything else would reach another
        // controller once cut to a byte.
        const auto at = out.find(id);
        if (at == out.end())
            continue;
        const QString name = zv::msg::ServerText(at->second.ContrName);
        FRefused.push_back({name.isEmpty() ? zv::msg::ServerText(id) : name, BusAddressFault(zv::msg::ServerText(text))});
        out.erase(at);
    }
    FBadBus.clear();
    FBadConverters.clear();
    for (const auto &[id, text] : FBadAddress)
        FBadConverters.push_back({zv::msg::ServerText(id), zv::msg::BadIpFormatOf(zv::msg::ServerText(text))});
    FBadAddress.clear();
    for (auto &[id, rec] : out) {
        const auto conv = FConverters.find(rec.ConvId);
        const bool known = conv != FConverters.end();
        rec.Ip = known ? conv->second.Ip : std::nullopt;
        rec.ConvId = known && conv->second.Ip && conv->second.Query < static_cast<qsizetype>(answers.size())
                         ? answers[static_cast<size_t>(conv->second.Query)]
                         : QString();
        rec.ContrName = zv::msg::ServerText(rec.ContrName);
        rec.ContrName_HW = zv::msg::ServerText(rec.ContrName_HW);
    }
    return out;
}

TControllerDict ControllerRecordsFromDrivers(const std::vector<LDriverFullInfo> &drivers, const TConverterQuery &query)
{
    TDriverWalk walk;
    std::vector<QString> answers;
    for (const LDriverFullInfo &d : drivers) {
        walk.Take(d);
        while (answers.size() < walk.Queries().size())
            answers.push_back(query(walk.Queries().at(answers.size())));
    }
    return walk.Finish(answers);
}

bool TZvServerEngine::GetDataFromServer_All(const QString &Ip, const QString &login, const QString &pass,
                                            TControllerDict &Data)
{
    auto client = std::make_unique<TSoapHttpClient>();
    client->ConnectTimeout = FSoapConnectTimeOut;
    client->ReceiveTimeout = FSoapReceiveTimeOut;
    client->Stop = FStop;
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
        WriteLog(QStringLiteral("Версия БД ") + zv::msg::ServerText(version->Value.text));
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
        if (FStop.Stopped()) {
            WriteLog(QString::fromUtf8(zv::status::Stopped));  // the operator's stop, no fault of the server
            return false;
        }
        if (NeedLog())
            WriteLog(e.Text);
        WriteLog(QString::fromUtf8(zv::msg::ConnectionFailed));
        return false;
    }

    // Of the networks only the first counts, of the servers the first device server, of
    // the drivers the converters and controllers: nothing else of the replies is kept.
    std::optional<QString> netId;
    call([&] {
        service->GetAllNets([&](const LNetInfo &n) {
            if (!netId)
                netId = n.Id;
        });
    });
    if (!netId) {
        // Without a network there is no device tree to walk.
        if (NeedLog())
            WriteLog(QStringLiteral("Сервер не сообщил ни одной сети"));
        WriteLog(QString::fromUtf8(zv::msg::ConnectionFailed));
        return false;
    }
    std::optional<QString> deviceServerId;
    call([&] {
        service->GetNetServers(*netId, [&](const LServerInfo &s) {
            if (!deviceServerId && s.ServerType_ == ServerType::DeviceServer)
                deviceServerId = s.Id;
        });
    });
    TDriverWalk walk;
    call([&] {
        service->GetServerDriversFullInfo(deviceServerId.value_or(QString()), std::nullopt,
                                          [&](const LDriverFullInfo &d) { walk.Take(d); });
    });

    // The converters are asked up to FSearchWorkers at once; the walk takes the answers
    // in the order the converters were met.
    const std::vector<TIpv4> &queries = walk.Queries();
    std::vector<QString> answers(queries.size());
    const std::vector<std::vector<int>> groups = GroupByAddress(queries);
    RunLanWorkers(
        *this, static_cast<int>(groups.size()),
        [&](TZvDiscoveryEngine &engine, int g) {
            for (const int i : groups[static_cast<size_t>(g)]) {
                TControllerDict found;
                engine.QueryLanDevice(queries[static_cast<size_t>(i)], found);
                answers[static_cast<size_t>(i)] = found.empty() ? QString() : found.begin()->first;
            }
        },
        {});
    TControllerDict records = walk.Finish(answers);
    for (const TDriverWalk::TRefused &r : walk.Refused())
        WriteLog(QStringLiteral("Контроллер %1 пропущен: %2").arg(r.Name, r.Why));
    for (const TDriverWalk::TRefused &r : walk.BadConverters())
        WriteLog(QStringLiteral("Преобразователь %1 не опрошен: %2").arg(r.Name, r.Why));
    // Each record moves into Data whole, so that a long list is never held twice.
    while (!records.empty()) {
        auto node = records.extract(records.begin());
        const QString &id = node.key();
        if (const auto at = Data.find(id); at != Data.end())
            at->second = std::move(node.mapped());
        else
            Data.insert(std::move(node));
    }
    return true;
}

// The server import: the engine's operation of server/, over the discovery operations.
#pragma once

#include "ControllerRecords.h"
#include "DiscoveryEngine.h"
#include "ZvProtocol.h"

#include <QString>
#include <QStringList>

class TZvServerEngine : public TZvDiscoveryEngine {
public:
    // Imports the converters and controllers of the server's device tree; one record per
    // controller keyed by its driver Id. Throws ESoapError when a call after the
    // connection test fails.
    bool GetDataFromServer_All(const QString &Ip, const QString &login, const QString &pass, TControllerDict &Data);
    // Certificate trust of the import: the pin file ("" = the default beside the settings
    // file) and fingerprints this engine trusts without storing them. After a run refused
    // for the server's certificate, FRefusedCert holds its SHA-256 fingerprint, for the
    // operator to inspect and pin; the log then ends with "Сертификат сервера не доверен",
    // and the caller says "Ошибка подключения" when it gives the import up.
    QString FCertPinFile;
    QStringList FTrustedCerts;
    QString FRefusedCert;
    int FSoapConnectTimeOut = zv::SoapConnectTimeoutMs;
    int FSoapReceiveTimeOut = zv::SoapReceiveTimeoutMs;
};

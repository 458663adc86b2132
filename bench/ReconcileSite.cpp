/*
 * Builds the reconciliation site from a fixed plan. Site lays out 50 LAN devices with 30
 * controllers each and, when planted, applies five changes to them. ServerDrivers derives the
 * server's list from the planted site. The two Planted functions give the row text each change
 * must produce, keyed by target. Every address comes from the caller's AddressOf, so one plan
 * serves both networks.
 */
#include "ReconcileSite.h"

#include "SimFixture.h"
#include "SoapServerFixture.h"

namespace reconcile_site {

namespace {

QString serial(int n, int i)
{
    // For example, n = 2 and i = 5 give "00-03-FF-40-02-05", and n = 300 gives
    // "00-03-FF-41-2C-05"; the hex digits are uppercased.
    return QStringLiteral("00-03-FF-%1-%2-%3")
        .arg(0x40 + n / 256, 2, 16, QLatin1Char('0'))
        .arg(n % 256, 2, 16, QLatin1Char('0'))
        .arg(i, 2, 16, QLatin1Char('0'))
        .toUpper();
}

QString target(const AddressOf &address, int n, int bus)
{
    // For example, device 4 at bus 9 gives address(4) + "=9".
    return address(n) + u'=' + QString::number(bus);
}

}  // namespace

QJsonObject Site(bool planted, const AddressOf &address)
{
    QJsonArray devices;
    for (int n = 1; n <= LanDevices; ++n) {
        QJsonArray list;
        for (int i = 1; i <= Controllers; ++i) {
            if (planted && n == 2 && i == 5)
                continue;  // removed
            QString sn = serial(n, i);
            if (planted && n == 3 && i == 7)
                sn = serial(n, 0x77);  // swapped at its bus address
            QString fw = "2.5";
            if (planted && n == 4 && i == 9)
                fw = "2.6";  // flashed
            list.append(SimController(sn, i, 1, 0, fw));
        }
        if (planted && n == 5)
            list.append(SimController(serial(n, 0x40), 40));  // added
        // Device 7's bus 1 controller, serial(7, 1), is removed from device 7 and shows up here at
        // bus 41 under the same serial.
        if (planted && n == 6)
            list.append(SimController(serial(7, 1), 41));  // moved here from device 7
        // The entry at index 0 is bus 1, because controllers are appended from i = 1.
        if (planted && n == 7)
            list.removeAt(0);
        devices.append(QJsonObject{{"ip", address(n)},
                                   {"mac", QStringLiteral("00-03-FF-AA-00-%1").arg(n, 2, 16, QLatin1Char('0')).toUpper()},
                                   {"controllers", list}});
    }
    return QJsonObject{{"devices", devices}};
}

QJsonArray ServerDrivers(const AddressOf &address)
{
    // The server lists every LAN controller but two of one converter, and one more at a
    // bus address nobody holds.
    QJsonArray drivers;
    // Taking the list from the planted site keeps the bus numbers in step with zvsim, including
    // the added controller at bus 40 and the moved one at bus 41.
    const QJsonArray live = Site(true, address).value("devices").toArray();
    for (int n = 1; n <= LanDevices; ++n) {
        const QString conv = QStringLiteral("c%1").arg(n);
        drivers.append(ConverterDriver(conv, address(n)));
        for (const QJsonValue &c : live.at(n - 1).toObject().value("controllers").toArray()) {
            const int bus = c.toObject().value("bus").toInt();
            // Device 10's buses 1 and 2 are left out; they are the two "новый" rows of
            // PlantedInServerList.
            if (n == 10 && bus <= 2)
                continue;
            drivers.append(ControllerDriver(QStringLiteral("%1-%2").arg(n).arg(bus), conv, "k", bus, "KD-1"));
        }
    }
    // Bus 200 under device 11's converter is held by no controller, since buses run from 1 to 30
    // plus 40 and 41; this gives the "нет на месте" row.
    drivers.append(ControllerDriver("extra", "c11", "k", 200, "KD-1"));
    return drivers;
}

std::map<QString, QString> PlantedSinceLastVisit(const AddressOf &address)
{
    return {
        {target(address, 2, 5), QStringLiteral("нет на месте")},
        {target(address, 3, 7), QStringLiteral("заменён")},
        {target(address, 4, 9), QStringLiteral("версия 2.5 → 2.6")},
        {target(address, 5, 40), QStringLiteral("новый")},
        {target(address, 6, 41), QStringLiteral("перемещён")},
    };
}

std::map<QString, QString> PlantedInServerList(const AddressOf &address)
{
    return {
        {target(address, 10, 1), QStringLiteral("новый")},
        {target(address, 10, 2), QStringLiteral("новый")},
        {target(address, 11, 200), QStringLiteral("нет на месте")},
    };
}

QString LastVisitSummary()
{
    return QStringLiteral("Сверка: ожидалось 1550, найдено 1550, нет на месте 1, новых 1, изменено 3");
}

}  // namespace reconcile_site

// The reconciliation of a site: what was expected (a snapshot, the server's list) against
// what was found (the live LAN, another snapshot), as a pure function of the two.
#pragma once

#include "SiteSnapshot.h"

#include <QJsonObject>
#include <QString>

#include <optional>
#include <vector>

enum class TDiffKind {
    Missing,   // expected, not found
    New,       // found, not expected
    Moved,     // the same serial at another address or bus address
    Replaced,  // another serial at the same address and bus address
    Version,   // another firmware version
    Settings,  // a LAN device's address, mask or gateway
    Keys,      // another key count
};

struct TSiteDifference {
    TDiffKind Kind;
    // The device on each side (a LAN device or a controller); one side only for Missing/New.
    std::optional<TSiteLan> ExpectedLan, FoundLan;
    std::optional<TSiteController> Expected, Found;
    // What changed, as shown: "2.15" → "2.16", "маска 255.255.255.0" → "маска 255.255.0.0".
    QString Was, Now;

    bool IsLan() const { return ExpectedLan || FoundLan; }
    bool operator==(const TSiteDifference &) const = default;
};

struct TSiteDiff {
    std::vector<TSiteDifference> Differences;
    int Expected = 0;  // devices (LAN devices and controllers) on each side
    int Found = 0;
    int Missing = 0;
    int New = 0;
    int Changed = 0;  // devices found with at least one other difference

    bool Same() const { return Differences.empty(); }
};

// Compares the sides. LAN devices are matched by MAC (by address where a side has none);
// controllers by serial (by target where a side has none), behind a LAN device that took
// another address counted at its new one. Versions and key counts are compared only where
// both sides know them.
TSiteDiff CompareSites(const TSiteSnapshot &expected, const TSiteSnapshot &found);

// "нет на месте", "новый", "перемещён", "заменён", "версия A → B", "настройки изменены",
// "ключей A → B".
QString DifferenceKindText(const TSiteDifference &d);
// The difference's line: the device, the kind and what it was.
QString DifferenceLine(const TSiteDifference &d);
QJsonObject DifferenceJson(const TSiteDifference &d);
// "Сверка: ожидалось N, найдено F, нет на месте M, новых K, изменено C".
QString DiffSummaryLine(const TSiteDiff &diff);
QJsonObject DiffJson(const TSiteDiff &diff);

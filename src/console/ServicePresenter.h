// The firmware tab's commands to the controllers of grid rows (their information, reader
// data, reboots, the test key) and the import from the access-control server. Each takes
// the rows the window read when the command began and starts its work on the window's
// runner; results come back to the grid through the runner, journal records and memo
// lines through the host.
#pragma once

#include "BusTarget.h"
#include "CommandRunner.h"
#include "ControllerRecords.h"
#include "Journal.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>


// A grid row (from 1) and its record as the command found them.
struct TRowTarget {
    int Row = 0;
    TControllerData Rec;
};

// A controller a command is sent to, as its row gave it.
struct TRowController {
    TTarget Target;
    QString Sid;
};

// What the operator gave for an import.
struct TImportRequest {
    QString Server, Login, Pass;
    bool Alternative = false;  // "Альтернативное получение данных": the server's data only
    TJournal Journal;
};

// The test key as the operator set it.
struct TTestKey {
    bool IsExit = false;
    bool IsFace = false;
    QString Key;
};

class TServicePresenter {
public:
    explicit TServicePresenter(TCommandHost &host) : H(host) {}

    // show gets the rows' records as the controllers reported them.
    void ControllersInfo(TControllerDict rows, std::function<void(const TControllerDict &)> show);
    // sizeColumns fits the reader columns once a row is shown.
    void ReaderData(const QList<TRowTarget> &rows, std::function<void()> sizeColumns);
    void Reboot(const QList<TRowController> &targets, uint8_t PwrChan, const QString &done, const TJournal &journal);
    void SendKeys(const QList<TRowController> &targets, const TTestKey &key, const TJournal &journal);
    // fill shows what the import brought; an import without data leaves the grid as it was.
    void Import(const TImportRequest &request, std::function<void(const TControllerDict &)> fill);

private:
    // On the runner's thread: the reader data of one LAN-side row.
    void ShowRdrData(int row, const TControllerData &rec, const std::function<void()> &sizeColumns);
    struct TImport;
    void importFetched(const std::shared_ptr<TImport> &im);

    TCommandHost &H;
};

// The search of a site, one sequence for the window and zvcli: LAN devices by broadcast
// on every local interface or at the addresses typed, then, when asked, the controllers
// behind them and the controllers' information.
#pragma once

#include "ControllerRecords.h"

#include <QStringList>

#include <functional>

class TZvDiscoveryEngine;

struct TSiteSearch {
    // Where to look: empty broadcasts on every local interface; otherwise each address
    // (expanded ranges) is asked once, in this order.
    QStringList Addresses;
    // Also enumerate the controllers behind every LAN device that answers and read their
    // information (key statistics as the engine's EnKeyColl says).
    bool Controllers = false;
    // With Controllers: called once, from a thread of the search, when the controllers
    // of the first LAN device that answered are sought.
    std::function<void()> OnControllersSought;
};

struct TSiteSearchResult {
    // The LAN devices found, or with Controllers the controllers found, as the engine's
    // GetControllers and GetControllersInfo leave them.
    TControllerDict Found;
    // The LAN devices that answered the discovery, also with Controllers.
    TControllerDict Lans;
    // LAN devices that answered the discovery.
    int LanDevices = 0;
    // A stop ended the search early: Found holds what was done by then; controllers
    // enumerated but not yet asked lack their information.
    bool Stopped = false;
};

// Runs the search on the engine's options (FSearchWorkers: LAN devices served at once,
// by default every one that answers, up to 256, never the flashing workers' count;
// ReplyWaitMs, EnKeyColl, NeedLog). Log lines go to the engine's log callback and
// progress (LAN devices done out of those that answered so far, then 0 of 0 at the end)
// to its progress callback, both possibly from other threads. Every LAN device that
// answers goes at once to a worker of its own, while the rest of the address list is
// still asked: its enumeration, then the information of its controllers. Each device
// receives the exchanges it receives when discovery, enumeration and information run one
// after another, and the result is the same; only a controller listed behind two LAN
// devices is asked at both (its record is the later device's, as ever). A stop of the
// engine's run (RunStop) ends every wait at once.
TSiteSearchResult RunSiteSearch(TZvDiscoveryEngine &engine, const TSiteSearch &search);

// The information step of a search over the controllers of Data (GetControllersInfo):
// the controllers behind each LAN device on a worker.
void ReadControllersInfo(TZvDiscoveryEngine &engine, TControllerDict &Data);

// What a controller's record lacks of what its information query gives, as both front ends
// name it: "Контроллер IP=BUS не ответил" (no type and serial: nothing was read), with keys
// "Контроллер IP=BUS не сообщил число ключей"; empty when it lacks nothing.
QString MissingInfo(const TControllerData &rec, bool keys);

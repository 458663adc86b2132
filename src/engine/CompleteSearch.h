// A search against what a site is expected to hold (a snapshot, the server's list): the
// LAN devices the first discovery missed are asked once more at their expected addresses,
// and the discovery is repeated once, so that a lost datagram does not read as a missing
// device.
#pragma once

#include "SiteSearch.h"
#include "SiteSnapshot.h"

#include <QString>

#include <vector>

class TZvDiscoveryEngine;

struct TCompleteSearchResult {
    TSiteSearchResult Search;          // everything found, the second chances merged in
    int Expected = 0;                  // expected LAN devices
    std::vector<TSiteLan> Missing;     // expected LAN devices still not found
    int AskedAgain = 0;                // expected addresses asked once more
    bool Repeated = false;             // the discovery was repeated

    // "Найдено N из M ожидаемых", naming the missing after it.
    QString Line() const;
    // The controllers found that did not tell their information (with keys: their key
    // counts), each as MissingInfo names it, by target. What they hold is unknown, so a
    // reconciliation with any of them has not shown that nothing differs: it has failed.
    QStringList Withheld(bool keys) const;
};

// Runs the search, then, for the expected LAN devices it did not find (by MAC, by address
// where the list has none): asks each at its expected address once (only addresses a
// request may go to), and when some are still missing repeats the search's own discovery
// (the broadcast, or the addresses given) once; what answers only then is enumerated as
// the search does. Nothing more is sent after a stop.
TCompleteSearchResult RunCompleteSearch(TZvDiscoveryEngine &engine, const TSiteSearch &search,
                                        const std::vector<TSiteLan> &expected);

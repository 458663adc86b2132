// The plan of a flashing run, made before anything is sent: each controller's model and
// version read by information queries, and what the run will do with it.
#pragma once

#include "BusTarget.h"
#include "FirmwareBundle.h"
#include "FlashOutcome.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

class TZvFirmwareEngine;

// What a controller says of itself: its model name (as HwToModel gives it; the
// hardware code's text when it has none) and its firmware version.
struct TControllerIdentity {
    QString Model;
    QString Version;
};

// Reads the identity of one controller by information queries alone (version, then type);
// none when it does not answer both.
std::optional<TControllerIdentity> ReadControllerIdentity(TZvFirmwareEngine &engine, const TTarget &target);

// The identity of the reader on one RBus channel of a LAN controller: its model name
// (ReaderModelName) and firmware version; none when the channel does not answer.
std::optional<TControllerIdentity> ReadReaderIdentity(TZvFirmwareEngine &engine, const TTarget &target, int chan);

// Absent: a reader channel without a reader (its controller answers).
enum class TPlanVerdict { Flash, Skip, Unfit, NoAnswer, Absent };

// The image a run flashes: the image of a bundle chosen by model, or one file for every
// controller with the version it should bring (empty: not known).
struct TPlanImage {
    QString File;
    QByteArray Bytes;
    QString Version;
};

struct TPlanEntry {
    TTarget Target;
    int Chan = -1;    // -1: the controller, else the reader on that RBus channel
    TPlanVerdict Verdict = TPlanVerdict::NoAnswer;
    QString Model;    // empty when it did not answer
    QString Before;   // its version now
    std::optional<TPlanImage> Image;  // the image it would get or fits (Flash, Skip)
};

// What the plan does with one controller. With a bundle the controller gets the image of
// its model (none: Unfit) and, without an answer, nothing, since its model is unknown.
// Without one (bundle null) every controller fits single. onlyOutdated skips those
// that already report the image's version.
TPlanEntry PlanTarget(const TTarget &target, const std::optional<TControllerIdentity> &identity,
                      const TFirmwareBundle *bundle, const TPlanImage &single, bool onlyOutdated,
                      TFirmwareKind kind = TFirmwareKind::Controller);

// The plan of every target, in order, from one identity read each. After a stop of the
// engine's run it ends short (the caller flashes nothing then). With readers above 1 that
// many engines read at once (made from engine's options, on its run's stop and log), each
// taking the targets of one LAN device address at a time, so that no device is asked by two
// of them; the plan is the one a single engine makes.
QList<TPlanEntry> MakeFlashPlan(TZvFirmwareEngine &engine, const QList<TTarget> &targets,
                                const TFirmwareBundle *bundle, const TPlanImage &single, bool onlyOutdated,
                                int readers = 1);

// The plan of the readers on the chosen channels of every LAN controller, by target, then
// channel. A silent channel is Absent when its controller answers, NoAnswer otherwise.
// Ends short after a stop, and reads with several engines, as MakeFlashPlan.
QList<TPlanEntry> MakeReaderPlan(TZvFirmwareEngine &engine, const QList<TTarget> &targets, const QList<int> &channels,
                                 const TFirmwareBundle &bundle, bool onlyOutdated, int readers = 1);

// "прошить: A → B", "пропустить: уже B", "не подходит: модель M", "нет ответа",
// "Нет считывателя".
QString PlanText(const TPlanEntry &e);
// "flash", "skip", "unfit", "no-answer", "absent".
QString PlanVerdictName(TPlanVerdict v);
// The entry as an object: ip, bus, lan, verdict, text, model, before, version, file.
QJsonObject PlanEntryJson(const TPlanEntry &e);

struct TPlanTally {
    int Flash = 0, Skip = 0, Unfit = 0, NoAnswer = 0;
};
TPlanTally PlanTallyOf(const QList<TPlanEntry> &plan);
// "План: прошить N, пропустить S, не подходит W, нет ответа K".
QString PlanSummaryText(const TPlanTally &t);
QJsonObject PlanSummaryJson(const TPlanTally &t);

// How a target the run leaves alone ends: skipped (already at the version, no image fits
// it, no reader there), or without an answer; Text is its plan text.
TFlashOutcome PlanOutcome(const TPlanEntry &e);
// Its journal record, naming the image it would have got (none for Unfit, NoAnswer).
QJsonObject PlanJournalRecord(const TPlanEntry &e);

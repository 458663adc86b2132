// What the test service answers: the reply of each operation as the scenario file
// describes it, written from the service's side.
#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <functional>

struct SoapAnswer {
    int status = 200;
    QByteArray body;
    int delayMs = 0;
    QByteArray encoding;  // Content-Encoding of the body as sent ("deflate"); empty: none
};

// The request's operation: the local name of the Body's first element, when that
// element is in the service namespace; empty otherwise.
QString RequestOperation(const QByteArray &envelope);

// The answer to one request of the given operation and SOAPAction.
//
// Per operation the scenario holds an object with the data of the reply and optional
// misbehaviour: "fault" (a SOAP fault with that text, HTTP 500), "httpStatus" (that
// status with a plain body), "raw" (that body with 200), "noResult" (a response
// without its result element), "delayMs" (the answer is held back that long),
// "fill" ({"item": XML, "count": N}: the XML text written N times into the result after
// its data, for replies of any size; "{n}" in it is the item's number from 0), "encoding" ("deflate": the body is sent compressed),
// "claimEncoding" (that Content-Encoding for a body that is not encoded: a broken stream).
// Data: GetVariable "value" (text, null = nil, absent = no Value element);
// GetAllNets "nets" (GUID texts); GetNetServers "servers" ([{id, type}]);
// GetServerDriversFullInfo "drivers" ([{id, type, name, parent, properties: [[n, v]]}]).
// In data, a member given as null is written nil and a member left out is not written.
SoapAnswer AnswerFor(const QJsonObject &scenario, const QString &operation, const QByteArray &soapAction);

// What went wrong with the connection to the server, in the operator's language: the
// texts Qt gives are English (or whatever catalogue happens to be loaded).
#pragma once

#include <QNetworkReply>
#include <QSslError>
#include <QString>

// Why a certificate failed verification, in Russian, lower case ("сертификат
// самоподписанный"); a reason without a text of its own carries Qt's text in brackets.
QString SslErrorText(const QSslError &error);

// A transport failure in Russian, with Qt's own text in brackets after it
// ("Сервер отказал в подключении (Connection refused)").
QString NetworkErrorText(QNetworkReply::NetworkError code, const QString &detail);

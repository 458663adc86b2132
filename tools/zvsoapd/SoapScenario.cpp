/*
 * Builds the HTTP status and SOAP body for one request from a JSON scenario. RequestOperation
 * takes the operation name from a request envelope; AnswerFor checks that name against its table
 * of writers and the SOAPAction against the name, then fails the request, sends a canned body, or
 * wraps the writer's output in an envelope. The writers turn their operation's scenario object
 * into entity elements, and a marker comment left in the result lets AnswerFor splice in repeated
 * filler text before optional compression.
 */
#include "SoapScenario.h"

#include <QJsonArray>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

namespace {

// The service's own vocabulary.
const QString Env = QStringLiteral("http://schemas.xmlsoap.org/soap/envelope/");
const QString Service = QStringLiteral("http://tempuri.org");
const QString Entity = QStringLiteral("http://schemas.datacontract.org/2004/07/Brenmoor.Zorvan.DAL.Entities.Entity");
const QString Arrays = QStringLiteral("http://schemas.microsoft.com/2003/10/Serialization/Arrays");
const QString Xsi = QStringLiteral("http://www.w3.org/2001/XMLSchema-instance");

// The envelope namespace is declared with prefix s before the first element, so the elements come
// out as s:Envelope and s:Body; no XML declaration is written, and the callback supplies the
// Body's content.
QByteArray envelope(const std::function<void(QXmlStreamWriter &)> &body)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    w.writeNamespace(Env, QStringLiteral("s"));
    w.writeStartElement(Env, QStringLiteral("Envelope"));
    w.writeStartElement(Env, QStringLiteral("Body"));
    body(w);
    w.writeEndElement();
    w.writeEndElement();
    return out;
}

// The fault's child elements carry no namespace; the answer has HTTP status 500 and the given text
// as faultstring.
SoapAnswer fault(const QString &text)
{
    return {500, envelope([&](QXmlStreamWriter &w) {
                w.writeStartElement(Env, QStringLiteral("Fault"));
                w.writeTextElement(QStringLiteral("faultcode"), QStringLiteral("s:Client"));
                w.writeTextElement(QStringLiteral("faultstring"), text);
                w.writeEndElement();
            })};
}

// A member of an entity: left out when the object lacks it, nil when it is null.
void member(QXmlStreamWriter &w, const QString &name, const QJsonObject &o, const QString &key)
{
    // Booleans are written as the text true or false, every other value through
    // QJsonValue::toString.
    if (!o.contains(key))
        return;
    w.writeStartElement(Entity, name);
    const QJsonValue v = o.value(key);
    if (v.isNull())
        w.writeAttribute(Xsi, QStringLiteral("nil"), QStringLiteral("true"));
    else
        w.writeCharacters(v.isBool() ? (v.toBool() ? QStringLiteral("true") : QStringLiteral("false")) : v.toString());
    w.writeEndElement();
}

void writeVariable(QXmlStreamWriter &w, const QJsonObject &op)
{
    // The variable's name is always written as Version; only its value comes from the scenario.
    w.writeStartElement(Entity, QStringLiteral("Name"));
    w.writeCharacters(QStringLiteral("Version"));
    w.writeEndElement();
    member(w, QStringLiteral("Value"), op, QStringLiteral("value"));
}

void writeNets(QXmlStreamWriter &w, const QJsonObject &op)
{
    // Each entry of nets becomes one LNetInfo with a nil gateway and IsAttached true; an absent or
    // empty nets array gives an empty result.
    for (const QJsonValue &id : op.value("nets").toArray()) {
        w.writeStartElement(Entity, QStringLiteral("LNetInfo"));
        w.writeStartElement(Entity, QStringLiteral("GatewayUrl"));
        w.writeAttribute(Xsi, QStringLiteral("nil"), QStringLiteral("true"));
        w.writeEndElement();
        w.writeTextElement(Entity, QStringLiteral("Id"), id.toString());
        w.writeTextElement(Entity, QStringLiteral("IsAttached"), QStringLiteral("true"));
        w.writeEndElement();
    }
}

void writeServers(QXmlStreamWriter &w, const QJsonObject &op)
{
    // Id and ServerType follow the member rules, while IsAttached and Url are the same for every
    // server.
    for (const QJsonValue &sv : op.value("servers").toArray()) {
        const QJsonObject s = sv.toObject();
        w.writeStartElement(Entity, QStringLiteral("LServerInfo"));
        member(w, QStringLiteral("Id"), s, QStringLiteral("id"));
        w.writeTextElement(Entity, QStringLiteral("IsAttached"), QStringLiteral("true"));
        member(w, QStringLiteral("ServerType"), s, QStringLiteral("type"));
        w.writeTextElement(Entity, QStringLiteral("Url"), QStringLiteral("net.tcp://device-server/"));
        w.writeEndElement();
    }
}

void writeDrivers(QXmlStreamWriter &w, const QJsonObject &op)
{
    // Elements are written in one fixed order per driver; FilterTagIds always holds a single fixed
    // guid, and each property is a two-item array [name, value] written with a fixed LastUpdated.
    for (const QJsonValue &dv : op.value("drivers").toArray()) {
        const QJsonObject d = dv.toObject();
        w.writeStartElement(Entity, QStringLiteral("LDriverFullInfo"));
        member(w, QStringLiteral("DriverType"), d, QStringLiteral("type"));
        w.writeStartElement(Entity, QStringLiteral("FilterTagIds"));
        w.writeTextElement(Arrays, QStringLiteral("guid"), QStringLiteral("00000000-0000-0000-0000-000000000000"));
        w.writeEndElement();
        member(w, QStringLiteral("Id"), d, QStringLiteral("id"));
        w.writeTextElement(Entity, QStringLiteral("IsActive"), QStringLiteral("true"));
        member(w, QStringLiteral("Name"), d, QStringLiteral("name"));
        member(w, QStringLiteral("ParentId"), d, QStringLiteral("parent"));
        if (d.contains("properties")) {
            w.writeStartElement(Entity, QStringLiteral("Properties"));
            for (const QJsonValue &pv : d.value("properties").toArray()) {
                const QJsonArray p = pv.toArray();
                w.writeStartElement(Entity, QStringLiteral("LResourcePropertyValue"));
                w.writeTextElement(Entity, QStringLiteral("LastUpdated"), QStringLiteral("2026-01-01T00:00:00"));
                w.writeTextElement(Entity, QStringLiteral("PropertyName"), p.at(0).toString());
                w.writeTextElement(Entity, QStringLiteral("Value"), p.at(1).toString());
                w.writeEndElement();
            }
            w.writeEndElement();
        }
        w.writeEndElement();
    }
}

}  // namespace

// Until Body is seen, each start element resets inBody, so a Header's children never count. For
// Envelope, Header, Body, GetAllNets the result is GetAllNets; a first Body child in another
// namespace, or a document with no Body child, gives an empty name.
QString RequestOperation(const QByteArray &body)
{
    QXmlStreamReader r(body);
    bool inBody = false;
    while (!r.atEnd()) {
        if (r.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (inBody)
            return r.namespaceUri() == Service ? r.name().toString() : QString();
        inBody = r.name() == u"Body" && r.namespaceUri() == Env;
    }
    return {};
}

SoapAnswer AnswerFor(const QJsonObject &scenario, const QString &operation, const QByteArray &soapAction)
{
    using Writer = void (*)(QXmlStreamWriter &, const QJsonObject &);
    // Operations outside this table, including the empty name RequestOperation gives for an
    // unreadable request, get a fault before the SOAPAction is looked at.
    static const std::map<QString, Writer> writers = {{QStringLiteral("GetVariable"), writeVariable},
                                                      {QStringLiteral("GetAllNets"), writeNets},
                                                      {QStringLiteral("GetNetServers"), writeServers},
                                                      {QStringLiteral("GetServerDriversFullInfo"), writeDrivers}};
    const auto writer = writers.find(operation);
    if (writer == writers.end())
        return fault(QStringLiteral("Unknown operation '%1'").arg(operation));
    // The SOAPAction header must match exactly, double quotes included: the service namespace,
    // then /ILDataService/ and the operation.
    const QByteArray action = '"' + Service.toUtf8() + "/ILDataService/" + operation.toUtf8() + '"';
    if (soapAction != action)
        return fault(QStringLiteral("The SOAPAction '%1' does not match the operation").arg(QString::fromUtf8(soapAction)));

    // The misbehaviour options are tried in a fixed order, so fault wins over httpStatus, which
    // wins over raw; an operation missing from the scenario gives an empty op and so a normal
    // reply with no data.
    const QJsonObject op = scenario.value(operation).toObject();
    SoapAnswer answer;
    if (op.contains("fault"))
        answer = fault(op.value("fault").toString());
    else if (op.contains("httpStatus"))
        answer = {op.value("httpStatus").toInt(), QByteArrayLiteral("<html><body>error</body></html>")};
    else if (op.contains("raw"))
        answer = {200, op.value("raw").toString().toUtf8()};
    else
        answer = {200, envelope([&](QXmlStreamWriter &w) {
                      w.writeDefaultNamespace(Service);
                      w.writeStartElement(Service, operation + QStringLiteral("Response"));
                      if (!op.value("noResult").toBool()) {
                          w.writeNamespace(Entity, QStringLiteral("a"));
                          w.writeNamespace(Xsi, QStringLiteral("i"));
                          w.writeStartElement(Service, operation + QStringLiteral("Result"));
                          writer->second(w, op);
                          // The comment written here is the marker the filling below replaces, so
                          // the items land inside the result after the writer's data.
                          if (op.contains("fill"))
                              w.writeComment(QStringLiteral("fill"));
                          w.writeEndElement();
                      }
                      w.writeEndElement();
                  })};
    if (op.contains("fill")) {
        // The filling is written as it is given, markup and all.
        const QJsonObject fill = op.value("fill").toObject();
        const QByteArray item = fill.value("item").toString().toUtf8();
        // count is read as a number and cut to a whole one; a missing count gives no items.
        const qsizetype count = static_cast<qsizetype>(fill.value("count").toDouble());
        const QByteArray mark = "<!--fill-->";
        const qsizetype at = answer.body.indexOf(mark);
        QByteArray filling;
        // Example: item "<a:Id>{n}</a:Id>" with count 3 gives
        // "<a:Id>0</a:Id><a:Id>1</a:Id><a:Id>2</a:Id>"; only the first {n} of the item is
        // replaced, and the reserve allows up to eight bytes per item for the number.
        const qsizetype number = item.indexOf("{n}");
        if (number < 0) {
            filling = item.repeated(count);
        } else {
            // "{n}" counts the items from 0, so that each is another.
            filling.reserve(count * (item.size() + 8));
            for (qsizetype i = 0; i < count; ++i)
                filling += item.left(number) + QByteArray::number(i) + item.mid(number + 3);
        }
        // Without the marker (noResult, a fault, httpStatus, or a raw body not containing it) the
        // filling is built but not inserted.
        if (at >= 0)
            answer.body = answer.body.left(at) + filling + answer.body.mid(at + mark.size());
    }
    // Compression comes after the filling, so the filled body is what gets compressed;
    // claimEncoding is used only when encoding is not deflate.
    if (op.value("encoding").toString() == QLatin1String("deflate")) {
        // HTTP's deflate is the zlib stream, which qCompress writes after a length of its own.
        answer.body = qCompress(answer.body).mid(4);
        answer.encoding = "deflate";
    } else if (op.contains("claimEncoding")) {
        answer.encoding = op.value("claimEncoding").toString().toLatin1();
    }
    // A missing delayMs gives 0, which the caller's single-shot timer turns into a reply on the
    // next pass of the event loop.
    answer.delayMs = op.value("delayMs").toInt(0);
    return answer;
}

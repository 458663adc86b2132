/*
 * Speaks SOAP 1.1 to the server's network service: BuildRequestEnvelope writes a request, the
 * proxy posts it through its TSoapHttpClient, and the Read…Reply functions parse the answer. A
 * reply is read in one streaming pass by TReplyReader, which bounds its size and nesting depth.
 * readEnvelope walks Envelope and Body, notes a Fault and the operation's Response wrapper, and
 * hands the Result element to a callback; readMembers and readItems turn elements into the record
 * types. Unknown and repeated elements are skipped rather than refused, and the vector forms
 * collect what the callback forms hand out one item at a time.
 */
#include "LNetworkService.h"

#include "SoapHttpClient.h"

#include <QBuffer>
#include <QList>
#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>
#include <initializer_list>
#include <utility>

namespace {

// A name's position is its ServerType value: ServerTypeFromText casts the index found and
// ServerTypeText indexes by the value, so "DataServer" is value 2.
const std::array<const char *, 7> ServerTypeNames = {"DeviceServer",   "OperationCoordinator", "DataServer",
                                                      "LNetworkServer", "ResourceBroker",       "CloudDispatcher",
                                                      "ZorvanSignal"};

// Follows xsd:boolean's two true forms; the comparison is case-sensitive, so "True", "false", "0"
// and anything else read as false.
bool isTrue(QStringView v)
{
    return v == u"true" || v == u"1";
}

// Every malformed-reply error leaves as ESoapError with the same fixed prefix before the reason.
[[noreturn]] void badReply(const QString &why)
{
    throw ESoapError(QStringLiteral("Ошибка ответа сервера: ") + why);
}

QString serviceNs()
{
    return QLatin1String(lns::ServiceNs);
}

// A reply read token by token: nothing of it is kept but what a reader takes. The body
// is decoded a piece at a time through a buffer device, never as one text.
class TReplyReader {
public:
    // The size is checked before any parsing, so an oversized reply is refused whole without a
    // byte of it decoded.
    explicit TReplyReader(const QByteArray &reply)
    {
        if (reply.size() > lns::MaxReplyBytes)
            throw ESoapError(zv::msg::ReplyTooLarge(lns::MaxReplyBytes));
        FBuffer.setData(reply);
        FBuffer.open(QIODevice::ReadOnly);
        FXml.setDevice(&FBuffer);
    }

    // Moves to the next child element of the element entered last; false at that
    // element's end (or where the document ends or breaks).
    bool NextChild()
    {
        // Text, comments and other tokens between elements are passed over; returning false on an
        // end tag consumes the parent's end, so after false the reader already stands past that
        // element and the caller's loop simply stops.
        while (!FXml.atEnd()) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::StartElement)
                return true;
            if (t == QXmlStreamReader::EndElement)
                return false;
        }
        return false;
    }
    // Reads past the end of the element entered last.
    void Skip()
    {
        // Reading text with max 0 keeps nothing, since the condition out.size() < 0 is never true,
        // yet still walks every token to the matching end.
        text(0);
    }
    // The element's own text (not its children's), up to its end; at most max characters kept.
    QString Text(qsizetype max = -1) { return text(max); }

    // Of the element entered last:
    bool Is(QStringView local, QStringView ns) const { return FXml.name() == local && FXml.namespaceUri() == ns; }
    // Compares the local name only, for children written without the service namespace such as
    // faultstring.
    bool Named(QStringView local) const { return FXml.name() == local; }
    QStringView Name() const { return FXml.name(); }
    // An element is nil when its xsi:nil attribute is "true" or "1".
    bool Nil() const { return isTrue(FXml.attributes().value(QLatin1String(lns::XsiNs), QStringLiteral("nil"))); }

    // Whether the text was not well-formed XML (as far as it was read).
    bool Broken() const { return FXml.hasError(); }

private:
    // The next token; elements deeper than the bound end the reading.
    QXmlStreamReader::TokenType next()
    {
        // FDepth counts open elements over the whole document, so the bound applies to the
        // absolute depth, not to the depth within one result.
        const QXmlStreamReader::TokenType t = FXml.readNext();
        if (t == QXmlStreamReader::StartElement && ++FDepth > lns::MaxReplyDepth)
            badReply(QStringLiteral("вложенность элементов больше %1").arg(lns::MaxReplyDepth));
        if (t == QXmlStreamReader::EndElement)
            --FDepth;
        return t;
    }
    // level starts at 1 because the element's start tag has already been read; text inside nested
    // children (level above 1) is not kept. Example with max 5 and text arriving as "abc" then
    // "defg": "abc" is taken whole, then left(2) adds "de", giving "abcde".
    QString text(qsizetype max)
    {
        QString out;
        int level = 1;
        while (level > 0 && !FXml.atEnd()) {
            const QXmlStreamReader::TokenType t = next();
            if (t == QXmlStreamReader::StartElement)
                ++level;
            else if (t == QXmlStreamReader::EndElement)
                --level;
            else if (t == QXmlStreamReader::Characters && level == 1 && (max < 0 || out.size() < max))
                out += max < 0 ? FXml.text() : FXml.text().left(max - out.size());
        }
        return out;
    }

    QBuffer FBuffer;
    QXmlStreamReader FXml;
    int FDepth = 0;
};

// What reading an envelope found.
struct TReplyShape {
    bool envelope = false;           // a well-formed SOAP 1.1 envelope with a Body
    std::optional<QString> fault;    // the Body holds a Fault: its text
    bool wrapper = false;            // the Body holds the operation's response
};

// Reads a reply through. Inside the operation's response wrapper (none for an empty
// operation) its result element, when there is one, goes to `result`, which reads it
// to its end. A fault counts wherever it stands in the Body.
TReplyShape readEnvelope(const QByteArray &reply, const QString &operation,
                         const std::function<void(TReplyReader &)> &result)
{
    // Without a SOAP 1.1 Envelope as the first element, the shape stays all false and nothing else
    // is read.
    TReplyReader r(reply);
    const QString env = QLatin1String(lns::Soap11EnvNs);
    const QString service = serviceNs();
    const QString wrapper = operation + QStringLiteral("Response");
    const QString resultName = operation + QStringLiteral("Result");
    TReplyShape shape;
    if (!r.NextChild() || !r.Is(u"Envelope", env))
        return shape;
    bool body = false;
    while (r.NextChild()) {
        // Header and any Body after the first are skipped; only the first Body is searched.
        if (body || !r.Is(u"Body", env)) {
            r.Skip();
            continue;
        }
        body = true;
        while (r.NextChild()) {
            // Only the first Fault is read, and within it only the first faultstring; without one
            // the text stays "SOAP Fault".
            if (!shape.fault && r.Is(u"Fault", env)) {
                QString text = QStringLiteral("SOAP Fault");
                bool found = false;
                while (r.NextChild()) {
                    if (!found && r.Named(u"faultstring")) {
                        found = true;
                        // One character more than is shown, so the cut still shows.
                        text = r.Text(zv::msg::ServerTextMax + 1);
                    } else {
                        r.Skip();
                    }
                }
                shape.fault = text;
            } else if (!operation.isEmpty() && !shape.wrapper && r.Is(wrapper, service)) {
                shape.wrapper = true;
                bool taken = false;
                while (r.NextChild()) {
                    // Only the first result element goes to the callback; later ones and any other
                    // children of the wrapper are skipped.
                    if (!taken && r.Is(resultName, service)) {
                        taken = true;
                        result(r);
                    } else {
                        r.Skip();
                    }
                }
            } else {
                r.Skip();
            }
        }
    }
    // A document that breaks anywhere, even after a fault or the result was read, is not an
    // envelope, so its fault and wrapper are ignored by both callers.
    shape.envelope = body && !r.Broken();
    return shape;
}

// Reads the operation's result element with `result`; throws for a fault and for
// anything that is not the operation's response.
void readResult(const QByteArray &reply, const QString &operation, const std::function<void(TReplyReader &)> &result)
{
    // The checks run in this order, so a broken reply is reported as such before its fault text,
    // and a fault before a missing wrapper; items the callback already handed out during the read
    // stay handed out when one of these throws.
    const TReplyShape shape = readEnvelope(reply, operation, result);
    if (!shape.envelope)
        throw ESoapError(QStringLiteral("Ответ сервера не является конвертом SOAP 1.1"));
    if (shape.fault)
        throw ESoapError(*shape.fault);
    if (!shape.wrapper)
        throw ESoapError(QStringLiteral("В ответе сервера нет элемента ") + operation + QStringLiteral("Response"));
}

// One member a reader takes from an item: its local name and how it is read (from its
// start to its end).
using TMember = std::pair<QStringView, std::function<void()>>;

// The members of an item: each named one is read the first time it occurs; every other
// element, and a repeated one, is skipped.
void readMembers(TReplyReader &r, std::initializer_list<TMember> members)
{
    // One bit per member marks it as read, which limits a list to 64 members; for example the
    // third member sets bit value 4 (1 << 2).
    quint64 seen = 0;
    while (r.NextChild()) {
        int i = 0;
        for (const TMember &m : members) {
            if (r.Name() == m.first && !(seen & (quint64(1) << i))) {
                seen |= quint64(1) << i;
                m.second();
                break;
            }
            ++i;
        }
        // i reaches the member count only when no member matched, because a match breaks out of
        // the loop early.
        if (i == static_cast<int>(members.size()))
            r.Skip();
    }
}

// A nil element is read to its end and gives a nil text, kept apart from an empty one.
TSoapText readText(TReplyReader &r)
{
    if (r.Nil()) {
        r.Skip();
        return TSoapText::nil();
    }
    return TSoapText::of(r.Text());
}

QString readGuid(TReplyReader &r)
{
    return readText(r).value();
}

bool readBool(TReplyReader &r)
{
    // A nil or missing element gives false; surrounding whitespace is trimmed, so " true " reads
    // as true.
    const TSoapText t = readText(r);
    return t.hasValue() && isTrue(t.text.trimmed());
}

// The items of an array result named after their contract, each read by `item` and
// handed to `take`; anything else in the array is skipped.
template <typename T>
void readItems(TReplyReader &r, QStringView itemName, const std::function<T(TReplyReader &)> &item,
               const TTakeItem<T> &take)
{
    // Items are matched by local name only, whatever their namespace.
    while (r.NextChild()) {
        if (r.Named(itemName))
            take(item(r));
        else
            r.Skip();
    }
}

LResourcePropertyValue readProperty(TReplyReader &r)
{
    LResourcePropertyValue p;
    readMembers(r, {{u"PropertyName", [&] { p.PropertyName = readText(r); }},
                    {u"Value", [&] { p.Value = readText(r); }}});
    return p;
}

LNetInfo readNet(TReplyReader &r)
{
    LNetInfo n;
    readMembers(r, {{u"GatewayUrl", [&] { n.GatewayUrl = readText(r); }},
                    {u"Id", [&] { n.Id = readGuid(r); }},
                    {u"IsAttached", [&] { n.IsAttached = readBool(r); }}});
    return n;
}

LServerInfo readServer(TReplyReader &r)
{
    LServerInfo s;
    // A server type text that names no known type becomes DeviceServer through ServerTypeFromText.
    readMembers(r, {{u"Id", [&] { s.Id = readGuid(r); }},
                    {u"IdNet", [&] { s.IdNet = readGuid(r); }},
                    {u"IsAttached", [&] { s.IsAttached = readBool(r); }},
                    {u"ServerType", [&] { s.ServerType_ = ServerTypeFromText(readText(r).value().trimmed()); }},
                    {u"Url", [&] { s.Url = readText(r); }}});
    return s;
}

LDriverFullInfo readDriver(TReplyReader &r)
{
    LDriverFullInfo d;
    const TTakeItem<LResourcePropertyValue> property = [&](const LResourcePropertyValue &p) {
        d.Properties.push_back(p);
    };
    // Properties is an array read item by item into d.Properties, keeping the order in which they
    // appear.
    readMembers(r, {{u"DeviceServerId", [&] { d.DeviceServerId = readGuid(r); }},
                    {u"DriverType", [&] { d.DriverType = readText(r); }},
                    {u"Id", [&] { d.Id = readGuid(r); }},
                    {u"IsActive", [&] { d.IsActive = readBool(r); }},
                    {u"IsUnknownID", [&] { d.IsUnknownID = readBool(r); }},
                    {u"Name", [&] { d.Name_ = readText(r); }},
                    {u"ParentId", [&] { d.ParentId = readText(r); }},
                    {u"ParentPropertyName", [&] { d.ParentPropertyName = readText(r); }},
                    {u"Properties",
                     [&] { readItems<LResourcePropertyValue>(r, u"LResourcePropertyValue", readProperty, property); }}});
    return d;
}

// If the read throws, the vector built so far is discarded with the exception.
template <typename T>
std::vector<T> listOf(const QByteArray &reply, void (*read)(const QByteArray &, const TTakeItem<T> &))
{
    std::vector<T> out;
    read(reply, [&](const T &item) { out.push_back(item); });
    return out;
}

}  // namespace

// The server text is placed between the scheme and the path unchanged, so "srv:8443" keeps its
// port; the scheme is always https.
QString ServiceUrl(const QString &server)
{
    return QStringLiteral("https://") + server + QLatin1String(lns::ServicePath);
}

// The action value is wrapped in double quotes and joins the service namespace, the action path
// and the operation's UTF-8 name.
QByteArray SoapActionOf(const QString &operation)
{
    return '"' + QByteArray(lns::ServiceNs) + lns::DataServiceActionPath + operation.toUtf8() + '"';
}

// A linear search over the table; an empty or unknown name gives DeviceServer, the first entry.
ServerType ServerTypeFromText(const QString &name)
{
    for (size_t i = 0; i < ServerTypeNames.size(); ++i)
        if (name == QLatin1String(ServerTypeNames[i]))
            return static_cast<ServerType>(i);
    return ServerType::DeviceServer;
}

QString ServerTypeText(ServerType t)
{
    // at() throws std::out_of_range for a value past the table's end.
    return QLatin1String(ServerTypeNames.at(static_cast<size_t>(t)));
}

// The Header element is written even when there are no headers, and parameters follow in the order
// given. The service namespace becomes the default, so the operation and its parameters carry no
// prefix; a parameter without a value is written empty with xsi:nil="true", with the i prefix
// declared on that element.
QByteArray BuildRequestEnvelope(const std::vector<const Security *> &headers, const QString &operation,
                                const std::vector<TSoapParam> &params)
{
    QByteArray out;
    QXmlStreamWriter w(&out);
    const QString env = QLatin1String(lns::Soap11EnvNs);
    w.writeStartDocument();
    w.writeNamespace(env, QStringLiteral("s"));
    w.writeStartElement(env, QStringLiteral("Envelope"));
    w.writeStartElement(env, QStringLiteral("Header"));
    for (const Security *header : headers)
        WriteSecurityHeader(w, *header);
    w.writeEndElement();
    w.writeStartElement(env, QStringLiteral("Body"));
    w.writeDefaultNamespace(serviceNs());
    w.writeStartElement(serviceNs(), operation);
    for (const TSoapParam &p : params) {
        w.writeStartElement(serviceNs(), p.Name);
        if (p.Value) {
            w.writeCharacters(*p.Value);
        } else {
            w.writeNamespace(QLatin1String(lns::XsiNs), QStringLiteral("i"));
            w.writeAttribute(QLatin1String(lns::XsiNs), QStringLiteral("nil"), QStringLiteral("true"));
        }
        w.writeEndElement();
    }
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndElement();
    w.writeEndDocument();
    return out;
}

std::optional<QString> SoapFaultText(const QByteArray &reply)
{
    // An empty operation means no wrapper is looked for and the callback never runs; a fault
    // counts only inside a well-formed envelope.
    const TReplyShape shape = readEnvelope(reply, QString(), {});
    return shape.envelope ? shape.fault : std::nullopt;
}

std::optional<VariableInfo> ReadGetVariableReply(const QByteArray &reply)
{
    // A nil result, or a wrapper holding no result element, leaves out empty, so the variable
    // reads as absent.
    std::optional<VariableInfo> out;
    readResult(reply, QStringLiteral("GetVariable"), [&](TReplyReader &r) {
        if (r.Nil()) {
            r.Skip();
            return;
        }
        VariableInfo v;
        readMembers(r, {{u"Name", [&] { v.Name_ = readText(r); }}, {u"Value", [&] { v.Value = readText(r); }}});
        out = v;
    });
    return out;
}

void ReadGetAllNetsReply(const QByteArray &reply, const TTakeItem<LNetInfo> &take)
{
    readResult(reply, QStringLiteral("GetAllNets"),
               [&](TReplyReader &r) { readItems<LNetInfo>(r, u"LNetInfo", readNet, take); });
}

void ReadGetNetServersReply(const QByteArray &reply, const TTakeItem<LServerInfo> &take)
{
    readResult(reply, QStringLiteral("GetNetServers"),
               [&](TReplyReader &r) { readItems<LServerInfo>(r, u"LServerInfo", readServer, take); });
}

void ReadGetServerDriversFullInfoReply(const QByteArray &reply, const TTakeItem<LDriverFullInfo> &take)
{
    readResult(reply, QStringLiteral("GetServerDriversFullInfo"),
               [&](TReplyReader &r) { readItems<LDriverFullInfo>(r, u"LDriverFullInfo", readDriver, take); });
}

// The vector forms collect the items of the callback forms in arrival order.
std::vector<LNetInfo> ReadGetAllNetsReply(const QByteArray &reply)
{
    return listOf<LNetInfo>(reply, ReadGetAllNetsReply);
}

std::vector<LServerInfo> ReadGetNetServersReply(const QByteArray &reply)
{
    return listOf<LServerInfo>(reply, ReadGetNetServersReply);
}

std::vector<LDriverFullInfo> ReadGetServerDriversFullInfoReply(const QByteArray &reply)
{
    return listOf<LDriverFullInfo>(reply, ReadGetServerDriversFullInfoReply);
}

namespace {

class TNetworkServiceProxy final : public ILNetworkService {
public:
    explicit TNetworkServiceProxy(std::unique_ptr<TSoapHttpClient> client) : FClient(std::move(client)) {}

    std::optional<VariableInfo> GetVariable(const QString &name) override
    {
        return ReadGetVariableReply(call(QStringLiteral("GetVariable"), {{QStringLiteral("name"), name}}));
    }
    void GetAllNets(const TTakeItem<LNetInfo> &take) override
    {
        ReadGetAllNetsReply(call(QStringLiteral("GetAllNets"), {}), take);
    }
    void GetNetServers(const QString &id, const TTakeItem<LServerInfo> &take) override
    {
        ReadGetNetServersReply(call(QStringLiteral("GetNetServers"), {{QStringLiteral("id"), id}}), take);
    }
    void GetServerDriversFullInfo(const QString &serverID, const std::optional<QString> &workplaceModuleId,
                                  const TTakeItem<LDriverFullInfo> &take) override
    {
        // A workplaceModuleId without a value goes out as a nil element.
        ReadGetServerDriversFullInfoReply(
            call(QStringLiteral("GetServerDriversFullInfo"),
                 {{QStringLiteral("serverID"), serverID}, {QStringLiteral("workplaceModuleId"), workplaceModuleId}}),
            take);
    }

private:
    // Each call builds its envelope with the client's headers as they stand at that moment and
    // posts it with the operation's SOAPAction.
    QByteArray call(const QString &operation, const std::vector<TSoapParam> &params)
    {
        return FClient->Post(SoapActionOf(operation), BuildRequestEnvelope(FClient->Headers(), operation, params));
    }

    std::unique_ptr<TSoapHttpClient> FClient;
};

}  // namespace

// The client must be non-null; it is given Addr as its URL before the proxy takes ownership of it.
std::unique_ptr<ILNetworkService> GetNetworkServiceProxy(const QString &Addr, std::unique_ptr<TSoapHttpClient> client)
{
    client->URL = Addr;
    return std::make_unique<TNetworkServiceProxy>(std::move(client));
}

#include "LNetworkService.h"

#include "SoapHttpClient.h"

#include <QXmlStreamReader>
#include <QXmlStreamWriter>

#include <array>

namespace {

const std::array<const char *, 7> ServerTypeNames = {"DeviceServer",   "OperationCoordinator", "DataServer",
                                                      "LNetworkServer", "ResourceBroker",       "CloudDispatcher",
                                                      "ZorvanSignal"};

// An element of a reply as far as the readers need it.
struct XmlNode {
    QString ns;
    QString name;
    bool nil = false;
    QString text;
    std::vector<XmlNode> children;

    const XmlNode *child(QStringView local) const
    {
        for (const XmlNode &c : children)
            if (c.name == local)
                return &c;
        return nullptr;
    }
};

bool isTrue(QStringView v)
{
    return v == u"true" || v == u"1";
}

[[noreturn]] void badReply(const QString &why)
{
    throw ESoapError(QStringLiteral("Ошибка ответа сервера: ") + why);
}

// Reads the element the reader stands on (a StartElement) with everything inside it;
// depth counts the elements around it.
XmlNode readNode(QXmlStreamReader &r, int depth = 1)
{
    if (depth > lns::MaxReplyDepth)
        badReply(QStringLiteral("вложенность элементов больше %1").arg(lns::MaxReplyDepth));
    XmlNode n;
    n.ns = r.namespaceUri().toString();
    n.name = r.name().toString();
    n.nil = isTrue(r.attributes().value(QLatin1String(lns::XsiNs), QStringLiteral("nil")));
    while (!r.atEnd()) {
        const QXmlStreamReader::TokenType t = r.readNext();
        if (t == QXmlStreamReader::StartElement)
            n.children.push_back(readNode(r, depth + 1));
        else if (t == QXmlStreamReader::Characters)
            n.text += r.text();
        else if (t == QXmlStreamReader::EndElement)
            break;
    }
    return n;
}

QString serviceNs()
{
    return QLatin1String(lns::ServiceNs);
}

// The Body element of a SOAP 1.1 envelope, or nothing for any other text.
std::optional<XmlNode> readBody(const QByteArray &reply)
{
    if (reply.size() > lns::MaxReplyBytes)
        badReply(QStringLiteral("ответ длиннее %1 байт").arg(lns::MaxReplyBytes));
    QXmlStreamReader r(reply);
    const QString env = QLatin1String(lns::Soap11EnvNs);
    if (!r.readNextStartElement() || r.name() != u"Envelope" || r.namespaceUri() != env)
        return std::nullopt;
    const XmlNode envelope = readNode(r);
    if (r.hasError())
        return std::nullopt;
    for (const XmlNode &c : envelope.children)
        if (c.name == u"Body" && c.ns == env)
            return c;
    return std::nullopt;
}

std::optional<QString> faultOf(const XmlNode &body)
{
    for (const XmlNode &c : body.children) {
        if (c.name == u"Fault" && c.ns == QLatin1String(lns::Soap11EnvNs)) {
            const XmlNode *fs = c.child(u"faultstring");
            return fs ? fs->text : QStringLiteral("SOAP Fault");
        }
    }
    return std::nullopt;
}

// The operation's result element of a reply, or nothing when the response carries
// none. Throws for a fault and for anything that is not the operation's response.
std::optional<XmlNode> readResult(const QByteArray &reply, const QString &operation)
{
    const std::optional<XmlNode> body = readBody(reply);
    if (!body)
        throw ESoapError(QStringLiteral("Ответ сервера не является конвертом SOAP 1.1"));
    if (const std::optional<QString> fault = faultOf(*body))
        throw ESoapError(*fault);
    const QString wrapper = operation + QStringLiteral("Response");
    for (const XmlNode &c : body->children) {
        if (c.name != wrapper || c.ns != serviceNs())
            continue;
        for (const XmlNode &res : c.children)
            if (res.name == operation + QStringLiteral("Result") && res.ns == serviceNs())
                return res;
        return std::nullopt;
    }
    throw ESoapError(QStringLiteral("В ответе сервера нет элемента ") + wrapper);
}

TSoapText textOf(const XmlNode &item, QStringView member)
{
    const XmlNode *m = item.child(member);
    if (!m)
        return {};
    if (m->nil)
        return TSoapText::nil();
    return TSoapText::of(m->text);
}

QString guidOf(const XmlNode &item, QStringView member)
{
    return textOf(item, member).value();
}

bool boolOf(const XmlNode &item, QStringView member)
{
    const XmlNode *m = item.child(member);
    return m && !m->nil && isTrue(m->text.trimmed());
}

// The items of an array result named after their contract, in document order.
template <typename T, typename F>
std::vector<T> itemsOf(const std::optional<XmlNode> &result, QStringView itemName, F read)
{
    std::vector<T> out;
    if (!result)
        return out;
    for (const XmlNode &c : result->children)
        if (c.name == itemName)
            out.push_back(read(c));
    return out;
}

std::vector<LResourcePropertyValue> propertiesOf(const XmlNode &item, QStringView member)
{
    std::vector<LResourcePropertyValue> out;
    const XmlNode *arr = item.child(member);
    if (!arr)
        return out;
    for (const XmlNode &p : arr->children)
        if (p.name == u"LResourcePropertyValue")
            out.push_back({textOf(p, u"PropertyName"), textOf(p, u"Value")});
    return out;
}

}  // namespace

QString ServiceUrl(const QString &server)
{
    return QStringLiteral("https://") + server + QLatin1String(lns::ServicePath);
}

QByteArray SoapActionOf(const QString &operation)
{
    return '"' + QByteArray(lns::ServiceNs) + lns::DataServiceActionPath + operation.toUtf8() + '"';
}

ServerType ServerTypeFromText(const QString &name)
{
    for (size_t i = 0; i < ServerTypeNames.size(); ++i)
        if (name == QLatin1String(ServerTypeNames[i]))
            return static_cast<ServerType>(i);
    return ServerType::DeviceServer;
}

QString ServerTypeText(ServerType t)
{
    return QLatin1String(ServerTypeNames.at(static_cast<size_t>(t)));
}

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
    const std::optional<XmlNode> body = readBody(reply);
    return body ? faultOf(*body) : std::nullopt;
}

std::optional<VariableInfo> ReadGetVariableReply(const QByteArray &reply)
{
    const std::optional<XmlNode> res = readResult(reply, QStringLiteral("GetVariable"));
    if (!res || res->nil)
        return std::nullopt;
    return VariableInfo{textOf(*res, u"Name"), textOf(*res, u"Value")};
}

std::vector<LNetInfo> ReadGetAllNetsReply(const QByteArray &reply)
{
    return itemsOf<LNetInfo>(readResult(reply, QStringLiteral("GetAllNets")), u"LNetInfo", [](const XmlNode &n) {
        return LNetInfo{textOf(n, u"GatewayUrl"), guidOf(n, u"Id"), boolOf(n, u"IsAttached")};
    });
}

std::vector<LServerInfo> ReadGetNetServersReply(const QByteArray &reply)
{
    return itemsOf<LServerInfo>(readResult(reply, QStringLiteral("GetNetServers")), u"LServerInfo",
                                [](const XmlNode &n) {
                                    LServerInfo s;
                                    s.Id = guidOf(n, u"Id");
                                    s.IdNet = guidOf(n, u"IdNet");
                                    s.IsAttached = boolOf(n, u"IsAttached");
                                    s.ServerType_ = ServerTypeFromText(textOf(n, u"ServerType").value().trimmed());
                                    s.Url = textOf(n, u"Url");
                                    return s;
                                });
}

std::vector<LDriverFullInfo> ReadGetServerDriversFullInfoReply(const QByteArray &reply)
{
    return itemsOf<LDriverFullInfo>(
        readResult(reply, QStringLiteral("GetServerDriversFullInfo")), u"LDriverFullInfo", [](const XmlNode &n) {
            LDriverFullInfo d;
            d.DeviceServerId = guidOf(n, u"DeviceServerId");
            d.DriverType = textOf(n, u"DriverType");
            if (const XmlNode *tags = n.child(u"FilterTagIds"))
                for (const XmlNode &g : tags->children)
                    if (g.name == u"guid")
                        d.FilterTagIds.push_back(g.text);
            d.Id = guidOf(n, u"Id");
            d.IsActive = boolOf(n, u"IsActive");
            d.IsUnknownID = boolOf(n, u"IsUnknownID");
            d.Name_ = textOf(n, u"Name");
            d.ParentId = textOf(n, u"ParentId");
            d.ParentPropertyName = textOf(n, u"ParentPropertyName");
            d.Properties = propertiesOf(n, u"Properties");
            return d;
        });
}

namespace {

class TNetworkServiceProxy final : public ILNetworkService {
public:
    explicit TNetworkServiceProxy(std::unique_ptr<TSoapHttpClient> client) : FClient(std::move(client)) {}

    std::optional<VariableInfo> GetVariable(const QString &name) override
    {
        return ReadGetVariableReply(call(QStringLiteral("GetVariable"), {{QStringLiteral("name"), name}}));
    }
    std::vector<LNetInfo> GetAllNets() override
    {
        return ReadGetAllNetsReply(call(QStringLiteral("GetAllNets"), {}));
    }
    std::vector<LServerInfo> GetNetServers(const QString &id) override
    {
        return ReadGetNetServersReply(call(QStringLiteral("GetNetServers"), {{QStringLiteral("id"), id}}));
    }
    std::vector<LDriverFullInfo> GetServerDriversFullInfo(const QString &serverID,
                                                          const std::optional<QString> &workplaceModuleId) override
    {
        return ReadGetServerDriversFullInfoReply(
            call(QStringLiteral("GetServerDriversFullInfo"),
                 {{QStringLiteral("serverID"), serverID}, {QStringLiteral("workplaceModuleId"), workplaceModuleId}}));
    }

private:
    QByteArray call(const QString &operation, const std::vector<TSoapParam> &params)
    {
        return FClient->Post(SoapActionOf(operation), BuildRequestEnvelope(FClient->Headers(), operation, params));
    }

    std::unique_ptr<TSoapHttpClient> FClient;
};

}  // namespace

std::unique_ptr<ILNetworkService> GetNetworkServiceProxy(const QString &Addr, std::unique_ptr<TSoapHttpClient> client)
{
    client->URL = Addr;
    return std::make_unique<TNetworkServiceProxy>(std::move(client));
}

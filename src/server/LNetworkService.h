// The used part of the server's network service ILNetworkService: its namespaces and
// actions, the data contracts the import reads, the request envelopes and the reading
// of the replies. Building and reading are pure functions over bytes; the transport
// is SoapHttpClient.
#pragma once

#include "Messages.h"
#include "SoapSecurity.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace lns {
// The service namespace of the server's service contract (a contract that declares no
// namespace of its own gets this one); no trailing slash.
inline constexpr char ServiceNs[] = "http://tempuri.org";
// The four operations the import calls belong to the ILDataService part of the service.
inline constexpr char DataServiceActionPath[] = "/ILDataService/";
inline constexpr char EntityNs[] = "http://schemas.datacontract.org/2004/07/Brenmoor.Zorvan.DAL.Entities.Entity";
inline constexpr char DriverNs[] = "http://schemas.datacontract.org/2004/07/Brenmoor.Zorvan.DAL.Entities.Driver";
inline constexpr char SerializationNs[] = "http://schemas.microsoft.com/2003/10/Serialization/";
inline constexpr char ArraysNs[] = "http://schemas.microsoft.com/2003/10/Serialization/Arrays";
inline constexpr char Soap11EnvNs[] = "http://schemas.xmlsoap.org/soap/envelope/";
inline constexpr char XsiNs[] = "http://www.w3.org/2001/XMLSchema-instance";
// Bounds of a reply the client reads: deeper nesting is refused with "Ошибка ответа
// сервера" (the service's replies nest about ten levels deep), a longer body with
// zv::msg::ReplyTooLarge.
inline constexpr int MaxReplyDepth = 64;
inline constexpr qint64 MaxReplyBytes = 32 * 1024 * 1024;
// Service address: "https://" + server text + this path.
inline constexpr char ServicePath[] = "/LNetworkServer/LNetworkService.svc";
inline constexpr char ContentType[] = "text/xml; charset=utf-8";
}  // namespace lns

// "https://" + server + service path, the server text inserted as given.
QString ServiceUrl(const QString &server);
// The SOAPAction value of an operation, double quotes included.
QByteArray SoapActionOf(const QString &operation);

// A nillable text member: absent, nil, or present (possibly empty).
struct TSoapText {
    enum State { Absent, Nil, Present };
    State state = Absent;
    QString text;

    bool hasValue() const { return state == Present; }
    // The value, or the empty text when there is none.
    QString value() const { return hasValue() ? text : QString(); }
    static TSoapText of(const QString &t) { return {Present, t}; }
    static TSoapText nil() { return {Nil, {}}; }
};

struct VariableInfo {
    TSoapText Name_;
    TSoapText Value;
};

struct LNetInfo {
    TSoapText GatewayUrl;
    QString Id;  // GUID text, passed back exactly as received
    bool IsAttached = false;
};

enum class ServerType { DeviceServer, OperationCoordinator, DataServer, LNetworkServer, ResourceBroker, CloudDispatcher, ZorvanSignal };
// Value names in ordinal order; an unknown or absent name reads as the first.
ServerType ServerTypeFromText(const QString &name);
QString ServerTypeText(ServerType t);

struct LServerInfo {
    QString Id;
    QString IdNet;
    bool IsAttached = false;
    ServerType ServerType_ = ServerType::DeviceServer;
    TSoapText Url;
};

struct LResourcePropertyValue {
    TSoapText PropertyName;
    TSoapText Value;
};

// FilterTagIds, State and States are not read: the import uses none of them, and an
// array of tags may be as long as the reply.
struct LDriverFullInfo {
    QString DeviceServerId;
    TSoapText DriverType;
    QString Id;
    bool IsActive = false;
    bool IsUnknownID = false;
    TSoapText Name_;
    TSoapText ParentId;  // nillable GUID
    TSoapText ParentPropertyName;
    std::vector<LResourcePropertyValue> Properties;
};

// A failed service call: transport error, HTTP error, SOAP fault or unreadable reply.
// Its text may be the server's own, so it is cut to what is shown and stored.
class ESoapError : public std::runtime_error {
public:
    explicit ESoapError(const QString &text)
        : ESoapError(zv::msg::ServerText(text), 0) {}
    QString Text;

private:
    ESoapError(const QString &cut, int) : std::runtime_error(cut.toStdString()), Text(cut) {}
};

// One request parameter: a text, or no value (written as a nil element).
struct TSoapParam {
    QString Name;
    std::optional<QString> Value;
};

// A SOAP 1.1 envelope: the given headers and the operation's wrapper with its
// parameters in the service namespace.
QByteArray BuildRequestEnvelope(const std::vector<const Security *> &headers, const QString &operation,
                                const std::vector<TSoapParam> &params);

// The parts of a reply the import reads, read as a stream: only the items are kept, and
// an array result is handed to `take` one item at a time in document order. Each throws
// ESoapError for a fault and for a body that is not a SOAP 1.1 envelope with the
// operation's response; items already handed over then count for nothing.
template <typename T>
using TTakeItem = std::function<void(const T &)>;
std::optional<VariableInfo> ReadGetVariableReply(const QByteArray &reply);
void ReadGetAllNetsReply(const QByteArray &reply, const TTakeItem<LNetInfo> &take);
void ReadGetNetServersReply(const QByteArray &reply, const TTakeItem<LServerInfo> &take);
void ReadGetServerDriversFullInfoReply(const QByteArray &reply, const TTakeItem<LDriverFullInfo> &take);
// The same, every item in a list.
std::vector<LNetInfo> ReadGetAllNetsReply(const QByteArray &reply);
std::vector<LServerInfo> ReadGetNetServersReply(const QByteArray &reply);
std::vector<LDriverFullInfo> ReadGetServerDriversFullInfoReply(const QByteArray &reply);
// The fault text of a SOAP fault envelope; nothing for any other body.
std::optional<QString> SoapFaultText(const QByteArray &reply);

class TSoapHttpClient;

// The service interface as the import uses it; every call throws ESoapError on failure.
// Array results are handed over item by item as the reply is read (see above).
class ILNetworkService {
public:
    virtual ~ILNetworkService() = default;
    virtual std::optional<VariableInfo> GetVariable(const QString &name) = 0;
    virtual void GetAllNets(const TTakeItem<LNetInfo> &take) = 0;
    virtual void GetNetServers(const QString &id, const TTakeItem<LServerInfo> &take) = 0;
    virtual void GetServerDriversFullInfo(const QString &serverID, const std::optional<QString> &workplaceModuleId,
                                          const TTakeItem<LDriverFullInfo> &take) = 0;
};

// Binds the service interface to the client and points the client at Addr; the proxy
// owns the client from then on.
std::unique_ptr<ILNetworkService> GetNetworkServiceProxy(const QString &Addr, std::unique_ptr<TSoapHttpClient> client);

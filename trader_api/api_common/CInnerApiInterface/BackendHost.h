// The facade as a back-end sees it: all a back-end needs of the object that made it, and no
// more. The facade implements it and hands it to every back-end it makes (CInnerApiInterface::
// Init), so the back-ends never name the facade's types and includes run one way. A back-end
// made without one (a test's) keeps the push registrations of its connections itself and has
// no gateway login answer.
//
// The rest of what a back-end uses of the facade comes as plain values at Init: the one error
// record (written through RecordLastError), the bus (BusAdaptor) and the order-id generator;
// the connection of each node is in _gArrTcpClient, which the facade fills at login.
#pragma once

#include "api/GatewayMessages.h"
#include "infra/tcp_framework/client/TcpClientFwd.h"

namespace OXA {
namespace API {

class PushRegistry;

class BackendHost {
public:
    // The push registrations of the accounts the connection serves (the accounts logged in
    // through it, whatever their back-end); null for a connection the host did not make. Read
    // on every order-like send: it takes no lock.
    virtual PushRegistry* RegistrationsOf(const tcp_framework::client::TcpClient& client) = 0;
    // The gateway login answer the host accepted last (zeros before any): the option login
    // hands part of it on.
    virtual GatewayLoginRsp GetGatewayLoginRsp() const = 0;

protected:
    ~BackendHost() = default;
};

}  // namespace API
}  // namespace OXA

// The script classes "NetworkClient" and "NetworkServer".
#include <string>

#include "app/core/registration_hooks.h"
#include "net/session/network_node.h"
#include "net/session/node_sync.h"
#include "script/sqrat/sqrat.h"

namespace Varnok {

namespace {

// Both node classes use Sqrat's shared pool allocator, so the helpers below can be written once
// for either class.
template <class T>
using NodeClass = Sqrat::Class<T, Sqrat::SharedPoolAllocator<T>>;

template <class T>
void BindSessionMethods(NodeClass<T>& cls) {
    // The script's flag is passed through to BeginSyncInput. EndSyncInput does nothing but return
    // true. GetInputDelay casts its result to the script integer type.
    cls.Func("BeginSyncInput",
             [](T& node, Sqrat::Object device, SQInteger players, bool flag) {
                 BeginSyncInput(node, device, players, flag);
             })
        .Func("EndSyncInput", [](T&) { return true; })
        .Func("SyncInput", [](T& node) { return SyncInput(node); })
        .Func("SetLocalInputDevice", [](T& node, Sqrat::Object device) { SetLocalInputDevice(node, device); })
        .Func("GetInputDelay",
              [](T& node, SQInteger player) { return static_cast<SQInteger>(node.GetInputDelay(player)); });
}

template <class T>
void BindChildMethods(NodeClass<T>& cls) {
    // All three methods turn the script's child index into a link with NetworkNode::ChildLinkOf.
    // The unreliable send returns nothing, the reliable one returns its result, and the async one
    // hands the closure to SendWithReply.
    cls.Func("SendToChild",
             [](T& node, SQInteger index, Sqrat::Object table) {
                 node.SendUnreliable(NetworkNode::ChildLinkOf(index), table);
             })
        .Func("SendToChildSync",
              [](T& node, SQInteger index, Sqrat::Object table) {
                  return node.SendReliable(NetworkNode::ChildLinkOf(index), table);
              })
        .Func("SendToChildAsync", [](T& node, SQInteger index, Sqrat::Object table, Sqrat::Object closure) {
            node.SendWithReply(NetworkNode::ChildLinkOf(index), table, closure);
        });
}

template <class T>
void BindStreamingMethods(NodeClass<T>& cls) {
    cls.Func("BeginStreaming", [](T& node) { return BeginStreaming(node); })
        .Func("EndStreaming", [](T& node) { EndStreaming(node); });
}

template <class T>
void BindChildVariables(NodeClass<T>& cls) {
    // These members bind NetworkNode fields directly, so scripts read and assign the node's own
    // tables, device, recorder and callbacks. Both classes share this set.
    cls.Var("table_this", &NetworkNode::table_this)
        .Var("table_child", &NetworkNode::table_child)
        .Var("device", &NetworkNode::device)
        .Var("recorder", &NetworkNode::recorder)
        .Var("ConnectRequest", &NetworkNode::connectRequest)
        .Var("DisconnectChild", &NetworkNode::disconnectChild)
        .Var("ReceiveFromChild", &NetworkNode::receiveFromChild);
}

// GetChildDelay body shared by both classes; it converts the delay to SQInteger.
SQInteger ChildDelay(NetworkNode& node, SQInteger index) {
    return static_cast<SQInteger>(node.GetChildDelay(index));
}

}  // namespace

void RegisterNetworkServer(Sqrat::Table& table) {
    NodeClass<NetworkServer> cls(table.GetVM(), "NetworkServer");
    // The server adds Init and GetChildDelay to the shared groups. Bind then publishes the class
    // in the table under the same name.
    cls.Func("Init", [](NetworkServer& node, SQInteger port,
                        SQInteger children) { return node.Init(port, children); })
        .Func("GetChildDelay", [](NetworkServer& node, SQInteger index) { return ChildDelay(node, index); });
    BindSessionMethods(cls);
    BindChildMethods(cls);
    BindStreamingMethods(cls);
    BindChildVariables(cls);
    table.Bind("NetworkServer", cls);
}

void RegisterNetworkClient(Sqrat::Table& table) {
    NodeClass<NetworkClient> cls(table.GetVM(), "NetworkClient");
    // The client also gets Connect, Reconnect, the connect state and the parent delay.
    cls.Func("Init", [](NetworkClient& node, SQInteger port,
                        SQInteger children) { return node.Init(port, children); })
        .Func("Connect", [](NetworkClient& node, std::string host, SQInteger port,
                            Sqrat::Object request) { return node.Connect(host, port, request); })
        .Func("Reconnect", [](NetworkClient& node) { node.Reconnect(); })
        .Func("GetConnectState",
              [](NetworkClient& node) { return static_cast<SQInteger>(node.GetConnectState()); })
        .Func("GetParentDelay",
              [](NetworkClient& node) { return static_cast<SQInteger>(node.GetParentDelay()); })
        .Func("GetChildDelay", [](NetworkClient& node, SQInteger index) { return ChildDelay(node, index); });
    BindSessionMethods(cls);
    BindChildMethods(cls);
    // Parent sends mirror the child sends but use kParentLink in place of a child link.
    cls.Func("SendToParent",
             [](NetworkClient& node, Sqrat::Object table) { node.SendUnreliable(kParentLink, table); })
        .Func("SendToParentSync",
              [](NetworkClient& node, Sqrat::Object table) { return node.SendReliable(kParentLink, table); })
        .Func("SendToParentAsync", [](NetworkClient& node, Sqrat::Object table, Sqrat::Object closure) {
            node.SendWithReply(kParentLink, table, closure);
        });
    BindStreamingMethods(cls);
    // Streaming play exists only on the client.
    cls.Func("BeginStreamingPlay",
             [](NetworkClient& node, Sqrat::Object start, Sqrat::Object done) {
                 return BeginStreamingPlay(node, start, done);
             })
        .Func("StreamingPlay", [](NetworkClient& node) { return StreamingPlay(node); });
    cls.Var("table_parent", &NetworkNode::table_parent);
    BindChildVariables(cls);
    // The parent-side callbacks exist only on the client, alongside table_parent.
    cls.Var("ConnectComplete", &NetworkNode::connectComplete)
        .Var("ConnectReject", &NetworkNode::connectReject)
        .Var("DisconnectParent", &NetworkNode::disconnectParent)
        .Var("ReceiveFromParent", &NetworkNode::receiveFromParent);
    table.Bind("NetworkClient", cls);
}

void InstallNetworkClasses() {
    // This only records the two registration functions against their ClassStep entries; neither
    // one runs here.
    SetClassRegistration(ClassStep::NetworkServer, RegisterNetworkServer);
    SetClassRegistration(ClassStep::NetworkClient, RegisterNetworkClient);
}

}  // namespace Varnok

// Network nodes with lockstep input and streaming, the input classes registered, on fake
// transports wired to each other by the test: what a node sends on a link reaches the node at the
// other end of that link when the test relays it.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/input_sound/input_classes.h"
#include "net/session/node_sync.h"
#include "net/session/tests/node_fixture.h"

namespace NetTest {

class SyncFixture : public NodeFixture {
protected:
    explicit SyncFixture(bool realTransports = false) : NodeFixture(realTransports) {}

    void SetUp() override {
        Varnok::InstallInputClasses();
        Varnok::InstallNetworkSync();
        NodeFixture::SetUp();
        // A game step of a lockstep node or a spectator: every stepped frame logs every player's
        // device state as "x,y,b0" items.
        Run("function Play(node, log) { local n = 0;"
            "  while (node.SyncInput()) { ++n; local f = \"\";"
            "    foreach (d in node.device) { d.Update(); f += d.x + \",\" + d.y + \",\" + d.b0 + \";\"; }"
            "    log.push(f); }"
            "  return n; }"
            "function Watch(node, log) { local n = 0;"
            "  while (node.StreamingPlay()) { ++n; local f = \"\";"
            "    foreach (d in node.device) { d.Update(); f += d.x + \",\" + d.y + \",\" + d.b0 + \";\"; }"
            "    log.push(f); }"
            "  return n; }");
    }
    void TearDown() override {
        NodeFixture::TearDown();
        Varnok::SetNetworkSync(nullptr);
        Varnok::SetClassRegistration(Varnok::ClassStep::Input, {});
    }

    // The transport "Init" made for the n-th node (in order of "Init").
    FakeTransport& Fake(std::size_t n) { return *fakes_.at(n); }
    // Wires link `aLink` of transport a to link `bLink` of transport b, both ways.
    void Wire(std::size_t a, int aLink, std::size_t b, int bLink) {
        routes_[{a, aLink}] = {b, bLink};
        routes_[{b, bLink}] = {a, aLink};
    }
    // Delivers everything sent so far along the wires, until nothing more is sent; messages on
    // links without a wire are lost. `keep` may drop a message (false).
    template <class Keep>
    int Relay(Keep keep) {
        int delivered = 0;
        for (bool more = true; more;) {
            more = false;
            for (std::size_t n = 0; n < fakes_.size(); ++n) {
                auto sent = fakes_[n]->Sends();
                fakes_[n]->ClearSends();
                for (const auto& s : sent) {
                    const auto route = routes_.find({n, s.link});
                    if (route == routes_.end() || !keep(n, s)) continue;
                    fakes_[route->second.first]->Deliver(route->second.second, s.bytes);
                    ++delivered;
                    more = true;
                }
            }
        }
        return delivered;
    }
    int Relay() {
        return Relay([](std::size_t, const FakeTransport::Sent&) { return true; });
    }
    // One update step, then everything relayed.
    void Step() {
        Steps(1);
        Relay();
    }
    // A root variable's native object.
    template <class T>
    T& Native(const std::string& expression) {
        Run("__native <- " + expression + ";");
        return *Sqrat::RootTable(v_).GetSlot("__native").Cast<T*>();
    }

    std::map<std::pair<std::size_t, int>, std::pair<std::size_t, int>> routes_;
};

}  // namespace NetTest

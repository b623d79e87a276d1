// A transport event sink for fuzz targets: every index names a real slot (of four) and every
// data span is readable to its end (ASan checks the reads).
#pragma once

#include <cstdint>
#include <cstdlib>

#include "net/transport/iudp.h"

namespace ZQ4::FuzzSupport {

class CheckingCallback : public IUDPReceiveCallback {
public:
    void OnConnectRequest(std::uint32_t childIndex, std::uint32_t, const std::uint8_t* data, std::uint32_t length) override {
        Check(childIndex, data, length);
    }
    void OnDisconnectChild(std::uint32_t childIndex) override { Check(childIndex, nullptr, 0); }
    void OnReceiveFromChild(std::uint32_t childIndex, const std::uint8_t* data, std::uint32_t length) override {
        Check(childIndex, data, length);
    }
    void OnConnectComplete(std::uint32_t, std::uint32_t, const std::uint8_t* data, std::uint32_t length) override {
        Check(0, data, length);
    }
    void OnConnectReject(std::uint32_t, const std::uint8_t* data, std::uint32_t length) override { Check(0, data, length); }
    void OnDisconnectParent() override {}
    void OnReceiveFromParent(const std::uint8_t* data, std::uint32_t length) override { Check(0, data, length); }

private:
    static void Check(std::uint32_t index, const std::uint8_t* data, std::uint32_t length) {
        if (index >= 4 || length > 65535) std::abort();
        volatile std::uint8_t sink = 0;
        for (std::uint32_t i = 0; i < length; ++i) sink = sink + data[i];
    }
};

}  // namespace ZQ4::FuzzSupport

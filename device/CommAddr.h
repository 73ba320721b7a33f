// The address by which the device library reaches a value in a drive: the
// communication index and subindex of a parameter, and optionally another
// node. How these map onto Modbus objects is in docs/device-protocol.md.
#pragma once

#include <cstdint>

// Kept an aggregate so that a zero-filled parameter record stays all zero; use
// None()/ForIpa() for a meaningful empty address.
struct CCommAddr {
    int32_t index;
    int32_t subindex; // string length when flag has kString
    int16_t node; // -1: the link's own node
    uint8_t flag;

    // flag bits
    static constexpr uint8_t kNodeRelative = 0x01; // node is added to the link's own node
    static constexpr uint8_t kString = 0x08; // a string of `subindex` characters

    static constexpr CCommAddr None() { return { -1, 0, -1, 0 }; }
    // The address every parameter has until a protocol gives it another.
    static constexpr CCommAddr ForIpa(int32_t ipa) { return { ipa, 0, -1, 0 }; }
    bool operator==(const CCommAddr& o) const
    {
        return index == o.index && subindex == o.subindex && node == o.node && flag == o.flag;
    }
    bool operator!=(const CCommAddr& o) const { return !(*this == o); }
};

#pragma once

// The bytes of the module's state file; no file access here.
//
//   block 0, 4096 bytes, written once:  "KZEMSTAT", format version, slot size, the
//                                       identity (keys, certificate, PIN digest), SHA-256
//   slot A at 4096, slot B after it:    save number, length, the changing state
//                                       (lifecycle, PIN tries, counters, period, months),
//                                       SHA-256 over the identity's digest and all before
//
// A save overwrites the slot that does not hold the current state, so a crash at any byte
// of it leaves the other slot whole: opening takes the whole slot with the higher save
// number. Every value read from a file is checked for its length and range.

#include "core/bytes.h"
#include "core/result.h"
#include "module_state.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kasse {

inline constexpr std::size_t kStateBlock = 4096;
// The largest slot: 255 months with all six containers take about 49,500 bytes.
inline constexpr std::size_t kMaxStateSlot = 16 * kStateBlock;
inline constexpr std::uint16_t kStateFormatVersion = 1;

// Where the two slots lie and what ties them to the identity block.
struct StateLayout
{
    std::size_t slotSize = kStateBlock;
    Bytes identityDigest;

    std::size_t SlotOffset(int slot) const { return kStateBlock + static_cast<std::size_t>(slot) * slotSize; }
    std::size_t FileSize() const { return kStateBlock + 2 * slotSize; }
};

// The identity block (kStateBlock bytes) of a state; fails when the identity does not fit.
[[nodiscard]] Result<Bytes> EncodeIdentityBlock(const ModuleState& state, std::size_t slotSize);

// The same identity block for another slot size.
[[nodiscard]] Result<Bytes> WithSlotSize(const Bytes& identityBlock, std::size_t slotSize);

// One slot's bytes for a state (counters, period, months), ready to be written at its offset.
[[nodiscard]] Result<Bytes> EncodeStateSlot(const ModuleState& state, std::uint64_t saveNumber,
                                            const Bytes& identityDigest);

// The smallest slot size (whole blocks, doubling from one) that holds `bytes`; 0 when none can.
std::size_t StateSlotSizeFor(std::size_t bytes, std::size_t current = kStateBlock);

// A whole file: the identity block and both slots holding the state, save numbers 0 (A) and
// 1 (B). `identityBlock` comes from EncodeIdentityBlock with the same slot size.
[[nodiscard]] Result<Bytes> EncodeStateFile(const Bytes& identityBlock, std::size_t slotSize,
                                            const ModuleState& state);

struct DecodedState
{
    StateLayout layout;
    int slot = 0; // the slot that holds the current state
    std::uint64_t saveNumber = 0;
    Bytes identityBlock;
};

// True when the bytes start like a state file of this format (any version).
bool HasStateFileMagic(const Bytes& head);

// Reads a whole file into `state`; the failure says what is wrong with it.
[[nodiscard]] Result<DecodedState> DecodeStateFile(const Bytes& file, ModuleState& state);

} // namespace kasse

// The module's state file as it is read at opening: any bytes either decode into a state
// or are refused. A state that decodes must encode back into the very bytes of its slot,
// so that reading and writing cannot drift apart.
//
// An input starting with 'P' is the changing state alone: it is put into a slot with the
// right check sums behind a fixed identity block, so that the fuzzer reaches the state's
// parser instead of stopping at the check sums. Any other input is a whole file.

#include "core/digest.h"
#include "module/module_crypto.h"
#include "module/state_format.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

namespace {

using kasse::Bytes;

struct Frame
{
    Bytes identityBlock;
    Bytes identityDigest;
};

const Frame& FixedFrame()
{
    static const Frame frame = [] {
        kasse::ModuleState identity;
        identity.tpId = "FUZZ";
        identity.chipSerial = Bytes(kasse::kChipSerialLength, 1);
        identity.privateKey = Bytes(40, 2);
        identity.certificate = Bytes(300, 3);
        identity.pinSalt = Bytes(16, 4);
        identity.pinDigest = Bytes(32, 5);
        Frame f;
        f.identityBlock = kasse::EncodeIdentityBlock(identity, kasse::kStateBlock).value();
        const Bytes file = kasse::EncodeStateFile(f.identityBlock, kasse::kStateBlock, identity).value();
        kasse::ModuleState read;
        f.identityDigest = kasse::DecodeStateFile(file, read).value().layout.identityDigest;
        return f;
    }();
    return frame;
}

// A whole file whose slot A holds the payload with its check sum; slot B stays empty.
Bytes Framed(const std::uint8_t* payload, std::size_t size)
{
    const Frame& frame = FixedFrame();
    Bytes slot = {0, 0, 0, 0, 0, 0, 0, 1};
    for (int shift = 24; shift >= 0; shift -= 8)
        slot.push_back(static_cast<std::uint8_t>(size >> shift));
    slot.insert(slot.end(), payload, payload + size);
    Bytes checked = frame.identityDigest;
    checked.insert(checked.end(), slot.begin(), slot.end());
    const Bytes digest = kasse::Sha256(checked);
    slot.insert(slot.end(), digest.begin(), digest.end());
    Bytes file = frame.identityBlock;
    file.insert(file.end(), slot.begin(), slot.end());
    file.resize(3 * kasse::kStateBlock, 0);
    return file;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    constexpr std::size_t kLargestPayload = kasse::kStateBlock - 12 - 32;
    if (size > 0 && data[0] == 'P' && size - 1 > kLargestPayload)
        return 0;
    const Bytes file = size > 0 && data[0] == 'P' ? Framed(data + 1, size - 1) : Bytes(data, data + size);
    kasse::ModuleState state;
    const kasse::Result<kasse::DecodedState> decoded = kasse::DecodeStateFile(file, state);
    if (!decoded)
        return 0;
    const kasse::Result<Bytes> slot =
        kasse::EncodeStateSlot(state, decoded->saveNumber, decoded->layout.identityDigest);
    const std::size_t at = decoded->layout.SlotOffset(decoded->slot);
    if (!slot || slot->size() > decoded->layout.slotSize ||
        !std::equal(slot->begin(), slot->end(), file.begin() + static_cast<std::ptrdiff_t>(at)))
        std::abort();
    return 0;
}

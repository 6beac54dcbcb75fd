// The module's answer to TRANSACTION, and the VERIFY SIGNATURE command built from it.

#include "transaction/signing_exchange.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const kasse::Bytes response(data, data + size);
    const kasse::TransactionResponse parsed = kasse::ParseTransactionResponse(response);
    if (!parsed.signature.empty() && parsed.signature.size() != kasse::kSignatureLength)
        std::abort();

    const kasse::TransactionRequest request;
    if (const auto command = kasse::BuildVerifyCommand(request, response);
        command && command->size() > 65535 + 9)
        std::abort();
    return 0;
}

#pragma once

// The item-list digest computed by the module ("Hashen auf ZEM"). When the module
// cannot give it, the workstation computes SHA-1 and says so on the function monitor:
// the digest of an earlier sale must never be signed again.

#include "core/digest.h"
#include "core/funk_monitor.h"
#include "module_connection.h"

namespace kasse {

class ModuleDigester final : public ItemListDigester
{
public:
    ModuleDigester(ModuleConnection& connection, FunkMonSink& monitor);

    Result<Bytes> Digest(const Bytes& itemList) override;

private:
    ModuleConnection& m_connection;
    FunkMonSink& m_monitor;
    Sha1Digester m_fallback;
};

} // namespace kasse

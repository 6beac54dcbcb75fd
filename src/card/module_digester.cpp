#include "module_digester.h"

namespace kasse {

ModuleDigester::ModuleDigester(ModuleConnection& connection, FunkMonSink& monitor)
    : m_connection(connection), m_monitor(monitor)
{
}

Result<Bytes> ModuleDigester::Digest(const Bytes& itemList)
{
    Bytes digest;
    const int rc = m_connection.HashOnModule(itemList, digest);
    if (rc == 0 && digest.size() == kDigestLength)
        return digest;
    m_monitor.FunkMonLine(
        rc == 1 ? "\tZEM besch\xE4"
                  "ftigt: Hashwert mit SHA-1 auf der Kasse berechnet"
                : "\tHash auf dem ZEM fehlgeschlagen: Hashwert mit SHA-1 auf der Kasse berechnet");
    return m_fallback.Digest(itemList);
}

} // namespace kasse

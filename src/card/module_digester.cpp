/*
 * Takes the digest of an item list from the module, or computes it with the fallback when the
 * module is busy or fails, and reports that on the monitor.
 */
#include "module_digester.h"

namespace kasse {

ModuleDigester::ModuleDigester(ModuleConnection& connection, FunkMonSink& monitor)
    : m_connection(connection), m_monitor(monitor)
{
}

Result<Bytes> ModuleDigester::Digest(const Bytes& itemList)
{
    // A busy connection sends nothing; it is told apart on the monitor.
    const bool busy = m_connection.CardBusy();
    if (!busy) {
        auto digest = m_connection.HashOnModule(itemList);
        // HashOnModule does not check the length, so an answer of another size is treated as a
        // failure here.
        if (digest && digest->size() == kDigestLength)
            return std::move(digest).value();
    }
    m_monitor.FunkMonLine(
        busy ? "\tZEM besch\xE4"
               "ftigt: Hashwert mit SHA-1 auf der Kasse berechnet"
             : "\tHash auf dem ZEM fehlgeschlagen: Hashwert mit SHA-1 auf der Kasse berechnet");
    return m_fallback.Digest(itemList);
}

} // namespace kasse

#include "funk_monitor.h"

namespace kasse {

void FunkMonLog::FunkMonLine(std::string_view text)
{
    if (!m_text.empty())
        Add("\r\n");
    Add(text);
}

void FunkMonLog::FunkMonAppend(std::string_view text)
{
    Add(text);
}

void FunkMonLog::Clear()
{
    m_text.clear();
    if (m_observer)
        m_observer({});
}

void FunkMonLog::Add(std::string_view piece)
{
    m_text.append(piece);
    if (m_observer)
        m_observer(piece);
}

} // namespace kasse

/*
 * Reads single columns of a text row, treating a column past the row's end like NULL.
 */
#include "sql_connection.h"

#include <charconv>

namespace kasse {

std::optional<std::int64_t> SqlInt(const SqlRow& row, std::size_t column)
{
    if (column >= row.size() || !row[column])
        return std::nullopt;
    const std::string& text = *row[column];
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The whole text must be the number: "12" gives 12, while "12a" and an empty text give none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string SqlText(const SqlRow& row, std::size_t column)
{
    return column < row.size() && row[column] ? *row[column] : std::string();
}

} // namespace kasse

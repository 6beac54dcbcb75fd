#pragma once

// The GNU forms of long options, for the programs' own option loops: "--name=value" is
// handed on as "--name" "value" (an option that takes no value refuses one), and "--"
// ends the options: what follows it comes back as operands, never read as an option.

#include "result.h"

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kasse {

class GnuArguments
{
public:
    // VALUED: the long options that take a value (their next argument is that value).
    static Result<GnuArguments> Parse(int argc, char** argv, std::initializer_list<std::string_view> valued);

    // The program's name and the options, in the form the loops know.
    int Argc() const { return static_cast<int>(m_pointers.size()) - 1; }
    char** Argv() const { return m_pointers.data(); }
    const std::vector<std::string>& Operands() const { return m_operands; }

    GnuArguments(GnuArguments&& other) noexcept;
    GnuArguments& operator=(GnuArguments&&) = delete;

private:
    GnuArguments() = default;
    void Point();

    std::vector<std::string> m_arguments;
    mutable std::vector<char*> m_pointers; // into m_arguments, ending in a null pointer
    std::vector<std::string> m_operands;
};

} // namespace kasse

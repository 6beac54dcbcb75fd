/*
 * Copies the command line into strings of its own, with each option and its value as separate
 * entries, and sets the operands after "--" apart. Once the list is complete, a pointer array in
 * the shape of argv is built over those strings.
 */
#include "command_line.h"

#include <algorithm>

namespace kasse {

Result<GnuArguments> GnuArguments::Parse(int argc, char** argv,
                                         std::initializer_list<std::string_view> valued)
{
    using R = Result<GnuArguments>;
    const auto takesValue = [&](std::string_view name) {
        return std::find(valued.begin(), valued.end(), name) != valued.end();
    };
    GnuArguments out;
    if (argc > 0)
        out.m_arguments.emplace_back(argv[0]);
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--") {
            // The "--" itself goes into neither list.
            out.m_operands.assign(argv + i + 1, argv + argc);
            break;
        }
        const std::size_t equals = arg.find('=');
        if (arg.size() > 2 && arg.substr(0, 2) == "--" && equals != std::string_view::npos) {
            const std::string_view name = arg.substr(0, equals);
            if (!takesValue(name))
                return R::Failure("option '" + std::string(name) + "' takes no value");
            out.m_arguments.emplace_back(name);
            // Only the first "=" splits: "--a=b=c" gives "--a" and "b=c", and "--a=" gives an
            // empty value.
            out.m_arguments.emplace_back(arg.substr(equals + 1));
            continue;
        }
        out.m_arguments.emplace_back(arg);
        // The value stands as it is, even when it looks like an option.
        if (takesValue(arg) && i + 1 < argc)
            out.m_arguments.emplace_back(argv[++i]);
    }
    // Pointing waits until the list is full, since a growing vector moves its strings and would
    // leave earlier pointers dangling.
    out.Point();
    return out;
}

GnuArguments::GnuArguments(GnuArguments&& other) noexcept
    : m_arguments(std::move(other.m_arguments)), m_operands(std::move(other.m_operands))
{
    // The pointers are not among the moved members, so they are built again over the strings this
    // object now owns.
    Point();
}

void GnuArguments::Point()
{
    m_pointers.clear();
    for (std::string& argument : m_arguments)
        m_pointers.push_back(argument.data());
    m_pointers.push_back(nullptr);
}

} // namespace kasse

#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kasse {

// A failure as the window tells it in the operator's language: the number of its text in
// the language file (message_texts.h) and the values for %1, %2, ... (Windows-1252). The
// English message stands where there is none.
struct LocalText
{
    int number = 0;
    std::vector<std::string> args;
};

// A value or a message that says why there is none. The libraries report every
// failure this way; nothing they do on outside input throws.
template <typename T>
class [[nodiscard]] Result
{
public:
    Result(T value) : m_value(std::move(value)) {} // NOLINT(google-explicit-constructor)

    static Result Failure(std::string message, LocalText local = {})
    {
        Result r;
        r.m_error = std::move(message);
        r.m_local = std::move(local);
        return r;
    }

    // Passes on another operation's failure (a Result of any type, or a Status) with its
    // language text, so that the operator reads it translated wherever it ends up.
    template <typename Failed>
    static Result FailureOf(const Failed& failed)
    {
        return Failure(failed.error(), failed.local());
    }

    bool ok() const { return m_value.has_value(); }
    explicit operator bool() const { return ok(); }

    const T& value() const& { return *m_value; }
    T& value() & { return *m_value; }
    T&& value() && { return std::move(*m_value); }
    const T& operator*() const& { return *m_value; }
    const T* operator->() const { return &*m_value; }

    const std::string& error() const { return m_error; }
    const LocalText& local() const { return m_local; }

private:
    Result() = default;

    std::optional<T> m_value;
    std::string m_error;
    LocalText m_local;
};

// Success or a message, for operations that return nothing else.
class [[nodiscard]] Status
{
public:
    Status() = default;

    static Status Failure(std::string message, LocalText local = {})
    {
        Status s;
        s.m_failed = true;
        s.m_error = std::move(message);
        s.m_local = std::move(local);
        return s;
    }

    // As Result::FailureOf: another operation's failure with its language text.
    template <typename Failed>
    static Status FailureOf(const Failed& failed)
    {
        return Failure(failed.error(), failed.local());
    }

    template <typename T>
    static Status FromResult(const Result<T>& result)
    {
        return result.ok() ? Status() : Failure(result.error(), result.local());
    }

    bool ok() const { return !m_failed; }
    explicit operator bool() const { return ok(); }
    const std::string& error() const { return m_error; }
    const LocalText& local() const { return m_local; }

private:
    bool m_failed = false;
    std::string m_error;
    LocalText m_local;
};

} // namespace kasse
